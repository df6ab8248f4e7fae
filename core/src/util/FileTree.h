#ifndef MAVRIN_UTIL_FILETREE_H
#define MAVRIN_UTIL_FILETREE_H

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Mavrin/Util/FolderCopyActivity.h"

namespace Mavrin {
namespace Util {
namespace FileTree {

// Every walk below holds one open folder per side and no recursion: a tree
// of any depth (also one whose paths exceed PATH_MAX) is walked by names
// relative to those folders, climbing back through ".." only when it is
// still the folder it came from.

struct Failure
{
    std::string path;
    int error = 0;
};

// Removes path and everything below it, as far as it can. Each item that
// could not go is listed once; the folders above it stay without a listing.
// True when everything went.
bool removeTree(const std::string& path, std::vector<Failure>& failures);
// Copies a file, or a folder with (infinite) or without its members, to to.
// A file is written under a hidden temporary name beside to, synced and
// then renamed to to, over an existing file when replace; an existing folder
// at to (replace) goes first. A folder copy replaces an existing to by
// removing it first; a folder copy that fails removes what it made. Hidden
// entries and symbolic links are not copied. 0 or the errno value of the
// first failure (EEXIST when to exists and replace is false).
int copyTree(const std::string& from, const std::string& to, bool infinite, bool replace = false);
// Renames; across file systems copies and then removes the source. 0 or an errno value.
int moveTree(const std::string& from, const std::string& to);

// How copyMembers treats the members of a folder.
struct CopyRules
{
    bool hidden = false; // entries whose name begins with "." are copied too
    bool merge = false;  // an existing folder receives what it misses; an existing file is skipped
    mode_t fileMode = 0664;
    mode_t folderMode = 0775;
    bool exactModes = false; // the modes are set as given, not lessened by the umask
    std::function<bool()> stopped;
    // Asked for each member (a file or folder named name in the folder at
    // path) before it is copied; false skips it.
    std::function<bool(const std::string& folder, const std::string& name)> admit;
    // Told of each member skipped because its target exists (merge).
    std::function<void(const std::string& target)> skipped;
};

struct CopyReport
{
    int files = 0;
    int error = 0;            // 0, ECANCELED when stopped, or an errno value
    std::string failedPath;   // the item the error is about
};

// Copies the members of the folder open as fromFd (at path fromPath) into the
// folder open as toFd (at toPath), depth first; symbolic links and special
// files are never copied. Stops at the first failure. Returns report.error.
int copyMembers(int fromFd, const std::string& fromPath, int toFd, const std::string& toPath, const CopyRules& rules,
                CopyReport& report);

// Copies the regular file fromFolderFd/fromName into toFolderFd/toName
// through a hidden temporary beside the target, synced before it takes the
// name: over an existing file when replace, else only while the name is free
// (EEXIST). toFolder is the target folder's path (for the start-up cleanup).
// 0, ECANCELED when stopped, or an errno value, whose step goes to failedAt
// when given.
int copyFileAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toFolder,
               const std::string& toName, bool replace, const CopyRules& rules,
               Mavrin::Util::FileCopyStep* failedAt = nullptr);

} // namespace FileTree
} // namespace Util
} // namespace Mavrin

#endif
