#ifndef MAVRIN_UTIL_OPENEDPATH_H
#define MAVRIN_UTIL_OPENEDPATH_H

#include <string>

#include <sys/stat.h>

#include "Mavrin/Util/FileDescriptor.h"

namespace Mavrin {
namespace Util {

// The real path of the item an open descriptor stands for, as the kernel
// resolved it when it was opened (links followed, nothing read): the one
// answer that cannot change between a check and the use of the descriptor.
// False, real untouched, when the kernel cannot tell (no /proc), names no
// reachable path, or the item was removed since (its old path proves
// nothing).
bool openedRealPath(int fd, std::string& real);

// A stored item opened once without being read, so that the rules of one
// request judge the same item from the same facts: its status (links
// followed) and the real path the kernel resolved.
class OpenedItem
{
public:
    explicit OpenedItem(const std::string& path);

    bool opened() const { return m_item.valid(); }
    const std::string& path() const { return m_path; }
    // Valid only when opened.
    const struct stat& info() const { return m_info; }
    // Empty when the kernel cannot tell.
    const std::string& real() const { return m_real; }
    // isAllowedStoredFile(path) for this item.
    bool isAllowedStoredFile() const;

private:
    std::string m_path;
    FileDescriptor m_item;
    struct stat m_info;
    std::string m_real;
};

} // namespace Util
} // namespace Mavrin

#endif
