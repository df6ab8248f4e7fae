#ifndef MAVRIN_UTIL_WRITELOCKS_H
#define MAVRIN_UTIL_WRITELOCKS_H

#include <string>

namespace Mavrin {
namespace Data {
class Message;
}
namespace Util {

// The WebDAV write locks as the routes that carry no lock token see them
// (page uploads, the file manager's operations): such a route may not change
// what another principal has locked, where a WebDAV request without the
// lock's token would be answered 423.
namespace WriteLocks {

// How far a change of a path reaches.
enum Reach
{
    // The item is made, replaced, renamed or removed: a lock on it, a
    // Depth-infinity lock on a folder above it, or a lock on the folder that
    // holds it (whose members change).
    ITEM,
    // As ITEM, and every lock below it: a folder removed, renamed or moved, or
    // a tree made in its place.
    TREE,
    // Members are added to the folder: a lock on the folder itself or a
    // Depth-infinity lock above it.
    INTO,
};

// The name a lock remembers its taker by, for a request: "owner" for the
// owner, "guest:<name>" for a logged-in guest (a share page's writer, a
// signed upload address's guest, a guest of the file manager), empty for
// anybody else. A WebDAV request on a share takes its locks under the same
// names.
std::string principalOf(const Mavrin::Data::Message& request);

// True when a change of path (native) of that reach would touch a lock that
// principal did not take. Paths are compared as they resolve, links and
// doubled separators included. An empty principal holds no lock.
bool lockedAgainst(const std::string& path, Reach reach, const std::string& principal);

} // namespace WriteLocks
} // namespace Util
} // namespace Mavrin

#endif
