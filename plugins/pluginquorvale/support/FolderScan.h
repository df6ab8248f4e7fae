#ifndef MAVRIN_QUORVALE_FOLDERSCAN_H
#define MAVRIN_QUORVALE_FOLDERSCAN_H

#include <functional>
#include <string>

#include <Poco/Timestamp.h>

#include "support/GuestPaths.h"

namespace Mavrin {
namespace Quorvale {

// One entry of a shared folder as the folder pages see it. For a symbolic
// link the facts are those of its target.
struct FolderEntry
{
    std::string name;
    bool directory = false;
    bool regularFile = false;
    bool hidden = false; // a name no guest is shown (guestSees)
    unsigned long long size = 0;
    Poco::Timestamp modified;
};

// Reads a folder once, in the order the directory yields its entries, and
// hands on every entry that the core's path rule (isAllowedPath, not for
// writing, within the storage roots) and file rule (isAllowedFile) allow.
// A plain entry costs one lstat: the core's path rule judges all of the
// folder's entries at once (folderEntriesVerdict). Symbolic links go
// through the core's rules one by one, and must lead to a real path inside the
// share: a link out of it is not handed on, and a folder outside the share
// visits nothing. An entry that vanishes or cannot be examined is logged at
// trace priority on "Quorvalepro" and skipped.
// A large folder on a local file system is remembered for at most two
// seconds while an inotify watch on it reports no change: its names and the
// lstat facts of its plain files with a single link come from there, every
// other entry is examined again, and the rules are applied afresh.
class FolderScan
{
public:
    typedef std::function<void(const FolderEntry&)> Visitor;

    // Throws Poco::FileException when the folder cannot be opened; an empty
    // folder text visits nothing.
    static void scan(const std::string& folder, const GuestPaths::ShareBoundary& share, const Visitor& visit);

    // The name rule of all a guest is shown of a share (its pages and its
    // archives): no hidden name (one that begins with ".") and no name that
    // holds "\" (the core's path rule reads it as "/": it could be shown but
    // never opened).
    static bool guestSees(const std::string& name);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
