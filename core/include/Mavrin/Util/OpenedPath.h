#ifndef MAVRIN_UTIL_OPENEDPATH_H
#define MAVRIN_UTIL_OPENEDPATH_H

#include <string>

namespace Mavrin {
namespace Util {

// The real path of the item an open descriptor stands for, as the kernel
// resolved it when it was opened (links followed, nothing read): the one
// answer that cannot change between a check and the use of the descriptor.
// False, real untouched, when the kernel cannot tell (no /proc), names no
// reachable path, or the item was removed since (its old path proves
// nothing).
bool openedRealPath(int fd, std::string& real);

} // namespace Util
} // namespace Mavrin

#endif
