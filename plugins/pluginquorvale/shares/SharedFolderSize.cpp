#include "shares/SharedFolderSize.h"

#include <cerrno>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <Poco/Exception.h>

#include "support/FolderTree.h"

namespace Mavrin {
namespace Quorvale {

long long getSharedFolderSize(std::string folder)
{
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        throw Poco::FileException("cannot read folder", folder, errno);
    FolderTree tree(root);
    // A file reached twice (hard link, link to a counted file) counts once,
    // and a folder mounted twice is walked once.
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat info;
    if (::fstat(tree.folder(), &info) == 0)
        seen.insert(std::make_pair(info.st_dev, info.st_ino));

    long long total = 0;
    std::string name;
    for (;;)
    {
        if (!tree.next(name))
        {
            if (!tree.leave())
                break;
            continue;
        }
        if (name[0] == '.')
            continue;
        // An entry that vanished or cannot be read counts nothing.
        if (::fstatat(tree.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(info.st_mode))
        {
            // Only a link's file counts: a link to a folder could lead back
            // above itself and make the walk endless.
            if (::fstatat(tree.folder(), name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        if (S_ISDIR(info.st_mode))
        {
            if (!seen.insert(std::make_pair(info.st_dev, info.st_ino)).second)
                continue;
            const int child =
                ::openat(tree.folder(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            tree.enter(child, false);
        }
        else if (S_ISREG(info.st_mode))
        {
            if (seen.insert(std::make_pair(info.st_dev, info.st_ino)).second)
                total += static_cast<long long>(info.st_size);
        }
    }
    return total;
}

} // namespace Quorvale
} // namespace Mavrin
