/*
 * Recursive file tree helpers: remove a path and everything below it, copy a file or folder to a
 * new path, and move by rename with a copy-and-remove fallback across file systems. All three work
 * from lstat, so symbolic links are never followed. entries() supplies a folder's names for the
 * recursive steps.
 */
#include "net/DavTree.h"

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Mavrin/Util/FolderCopyActivity.h"

namespace Mavrin {
namespace Net {
namespace DavTree {

namespace {

// Returns the folder's names other than "." and ".."; when opendir fails, the list is empty and
// error holds errno.
std::vector<std::string> entries(const std::string& folder, int& error)
{
    std::vector<std::string> names;
    error = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
    {
        error = errno;
        return names;
    }
    while (struct dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

bool removeTree(const std::string& path, std::vector<Failure>& failures)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
    {
        // A path that is already gone counts as removed.
        if (errno == ENOENT)
            return true;
        failures.push_back(Failure{path, errno});
        return false;
    }
    // A link is unlinked itself, never what it points to.
    if (!S_ISDIR(info.st_mode))
    {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        failures.push_back(Failure{path, errno});
        return false;
    }
    int error = 0;
    const std::vector<std::string> names = entries(path, error);
    if (error != 0)
    {
        failures.push_back(Failure{path, error});
        return false;
    }
    bool all = true;
    // Every child is tried even after one fails, because removeTree is evaluated before the &&
    // with all.
    for (const std::string& name : names)
        all = removeTree(path + "/" + name, failures) && all;
    // A folder with a child left in it is kept and is not listed itself; only the child's failure
    // is.
    if (!all)
        return false;
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT)
        return true;
    failures.push_back(Failure{path, errno});
    return false;
}

int copyTree(const std::string& from, const std::string& to, bool infinite)
{
    struct stat info;
    if (::lstat(from.c_str(), &info) != 0)
        return errno;
    if (S_ISREG(info.st_mode))
        return Mavrin::Util::copyFileExclusive(from, to);
    // Symbolic links and special files at the top are refused with EPERM.
    if (!S_ISDIR(info.st_mode))
        return EPERM;
    // mkdir fails with EEXIST when to already exists, so a copy never merges into an existing
    // folder.
    if (::mkdir(to.c_str(), 0775) != 0)
        return errno;
    if (!infinite)
        return 0;
    int error = 0;
    const std::vector<std::string> names = entries(from, error);
    if (error != 0)
        return error;
    for (const std::string& name : names)
    {
        // Members whose names start with "." and members that are neither files nor folders are
        // skipped without error.
        if (name[0] == '.')
            continue;
        struct stat child;
        const std::string source = from + "/" + name;
        if (::lstat(source.c_str(), &child) != 0 || !(S_ISREG(child.st_mode) || S_ISDIR(child.st_mode)))
            continue;
        error = copyTree(source, to + "/" + name, true);
        // The first failure stops the copy, and what was copied so far stays in place.
        if (error != 0)
            return error;
    }
    return 0;
}

int moveTree(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    // Only a cross-device rename falls back to copying; other errors are returned as they are.
    if (errno != EXDEV)
        return errno;
    int error = copyTree(from, to, true);
    if (error != 0)
    {
        std::vector<Failure> ignored;
        // The partial copy is removed and its own failures are ignored, so the source stays the
        // only copy.
        removeTree(to, ignored);
        return error;
    }
    std::vector<Failure> failures;
    // If the source cannot be fully removed, the errno of the first item that could not go is
    // returned, while the copy at to remains.
    return removeTree(from, failures) ? 0 : failures.front().error;
}

} // namespace DavTree
} // namespace Net
} // namespace Mavrin
