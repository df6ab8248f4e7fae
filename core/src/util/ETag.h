#ifndef MAVRIN_UTIL_ETAG_H
#define MAVRIN_UTIL_ETAG_H

#include <string>

#include <sys/stat.h>

namespace Mavrin {
namespace Util {

// The strong entity tag of a file as GET and WebDAV send it, quotes included:
// inode, size and modification time (nanoseconds), so any rewrite changes it.
std::string strongETag(const struct stat& info);

} // namespace Util
} // namespace Mavrin

#endif
