/*
 * Turns the errno of a failed file operation into the HTTP status to answer with; callers pick the
 * status for missing and oversized files.
 */
#include "net/ErrnoStatus.h"

#include <cerrno>

namespace Mavrin {
namespace Net {

int statusForErrno(int error, int missing, int tooLarge)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return missing;
    case EACCES:
    case EPERM:
    case EROFS:
        return 403;
    case EEXIST:
    case ENOTEMPTY:
        return 409;
    case ENOSPC:
    case EDQUOT:
        return 507;
    case EFBIG:
        return tooLarge;
    default:
        return 500;
    }
}

} // namespace Net
} // namespace Mavrin
