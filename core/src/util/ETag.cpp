/*
 * Builds a strong ETag from a stat record as three hex numbers: inode, size and modification time
 * in nanoseconds.
 */
#include "util/ETag.h"

#include <cstdio>

namespace Mavrin {
namespace Util {

std::string strongETag(const struct stat& info)
{
    const unsigned long long nanos = static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ULL +
                                     static_cast<unsigned long long>(info.st_mtim.tv_nsec);
    char text[80];
    // Inode 255, size 16 and mtime 1 s give "ff-10-3b9aca00" in quotes.
    std::snprintf(text, sizeof(text), "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(info.st_ino),
                  static_cast<unsigned long long>(info.st_size), nanos);
    return text;
}

} // namespace Util
} // namespace Mavrin
