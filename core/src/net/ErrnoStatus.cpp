#include "net/ErrnoStatus.h"

#include <cerrno>

namespace Mavrin {
namespace Net {

int statusForErrno(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return 404;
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
    default:
        return 500;
    }
}

} // namespace Net
} // namespace Mavrin
