#include "shares/SharedFolderSize.h"

#include <set>
#include <utility>

#include <sys/stat.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

namespace Mavrin {
namespace Quorvale {

namespace {

typedef std::set<std::pair<dev_t, ino_t>> FileIds;

long long folderSize(const std::string& folder, FileIds& seen)
{
    long long total = 0;
    const Poco::DirectoryIterator end;
    for (Poco::DirectoryIterator entry(folder); entry != end; ++entry)
    {
        try
        {
            if (Poco::File(entry->path()).isHidden())
                continue;
            const std::string path = folder + "/" + entry.name();
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0)
                continue;
            if (S_ISLNK(info.st_mode))
            {
                // Only a link's file counts: a link to a folder could lead
                // back above itself and make the walk endless.
                if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
            }
            if (S_ISDIR(info.st_mode))
            {
                // A folder mounted twice would be walked twice.
                if (seen.insert(std::make_pair(info.st_dev, info.st_ino)).second)
                    total += folderSize(path, seen);
            }
            else if (S_ISREG(info.st_mode))
            {
                if (seen.insert(std::make_pair(info.st_dev, info.st_ino)).second)
                    total += static_cast<long long>(info.st_size);
            }
        }
        catch (...)
        {
            // An entry that vanished or cannot be read counts nothing.
        }
    }
    return total;
}

} // namespace

long long getSharedFolderSize(std::string folder)
{
    FileIds seen;
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0)
        seen.insert(std::make_pair(info.st_dev, info.st_ino));
    return folderSize(folder, seen);
}

} // namespace Quorvale
} // namespace Mavrin
