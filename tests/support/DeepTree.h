#ifndef MAVRIN_TESTS_DEEPTREE_H
#define MAVRIN_TESTS_DEEPTREE_H

#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mavrin {
namespace Test {

// Folder trees deeper than any path can name (PATH_MAX), made, measured and
// removed through descriptors only, never by path and never by recursion.
namespace DeepTree {

const int FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// folder/top/d/d/.../d: top, then depth - 1 folders "d" below it, the deepest
// holding the file leafName with leaf. False when it could not be made.
inline bool make(const std::string& folder, const std::string& top, int depth, const std::string& leaf,
                 const std::string& leafName = "leaf.txt")
{
    int fd = ::open(folder.c_str(), FOLDER);
    for (int level = 0; fd >= 0 && level < depth; ++level)
    {
        const char* name = level == 0 ? top.c_str() : "d";
        const int next = ::mkdirat(fd, name, 0755) == 0 ? ::openat(fd, name, FOLDER) : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    const int file = ::openat(fd, leafName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = file >= 0 && ::write(file, leaf.data(), leaf.size()) == static_cast<ssize_t>(leaf.size());
    if (file >= 0)
        ::close(file);
    ::close(fd);
    return written;
}

// The number of nested "d" folders below folder/top plus one, and the content
// of the deepest "leaf.txt"; 0 when folder/top is no folder.
inline int depth(const std::string& folder, const std::string& top, std::string* leaf = nullptr)
{
    const int parent = ::open(folder.c_str(), FOLDER);
    int fd = parent < 0 ? -1 : ::openat(parent, top.c_str(), FOLDER);
    if (parent >= 0)
        ::close(parent);
    int levels = 0;
    while (fd >= 0)
    {
        ++levels;
        const int next = ::openat(fd, "d", FOLDER);
        if (next < 0)
            break;
        ::close(fd);
        fd = next;
    }
    if (fd >= 0 && leaf)
    {
        leaf->clear();
        const int file = ::openat(fd, "leaf.txt", O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        ssize_t got = 0;
        while (file >= 0 && (got = ::read(file, buffer, sizeof(buffer))) > 0)
            leaf->append(buffer, static_cast<size_t>(got));
        if (file >= 0)
            ::close(file);
    }
    if (fd >= 0)
        ::close(fd);
    return levels;
}

// Removes folder/top and everything below it: down to a folder without
// sub-folders, its files removed, then up through ".." removing it.
inline void remove(const std::string& folder, const std::string& top)
{
    const int parent = ::open(folder.c_str(), FOLDER);
    if (parent < 0)
        return;
    int fd = ::openat(parent, top.c_str(), FOLDER);
    std::vector<std::string> names;
    while (fd >= 0)
    {
        std::string sub;
        const int copy = ::dup(fd);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (dir)
        {
            ::rewinddir(dir);
            while (struct dirent* entry = ::readdir(dir))
            {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat info;
                if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
                    sub = name;
                else
                    ::unlinkat(fd, name.c_str(), 0);
            }
            ::closedir(dir);
        }
        if (!sub.empty())
        {
            const int next = ::openat(fd, sub.c_str(), FOLDER);
            if (next >= 0)
            {
                names.push_back(sub);
                ::close(fd);
                fd = next;
                continue;
            }
        }
        if (names.empty())
        {
            ::close(fd);
            break;
        }
        const int up = ::openat(fd, "..", FOLDER);
        ::close(fd);
        fd = up;
        if (fd >= 0)
            ::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
    }
    ::unlinkat(parent, top.c_str(), AT_REMOVEDIR);
    ::close(parent);
}

} // namespace DeepTree
} // namespace Test
} // namespace Mavrin

#endif
