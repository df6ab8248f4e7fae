#ifndef MAVRIN_TESTS_FOLDERENTRIES_H
#define MAVRIN_TESTS_FOLDERENTRIES_H

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>

namespace Mavrin {
namespace Test {

// The names in a folder, hidden ones included, sorted; empty when it cannot be read.
inline std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Test
} // namespace Mavrin

#endif
