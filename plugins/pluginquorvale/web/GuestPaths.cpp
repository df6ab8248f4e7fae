/*
 * Judges whether a guest's path stays inside a share folder by comparing whole path components
 * rather than text prefixes. The helper components drops empty and "." parts, lets each ".."
 * remove the previous part, and flags that a climb happened. liesInside refuses any path that
 * climbs but resolves the folder's climbs, and climbs reports only the flag.
 */
#include "web/GuestPaths.h"

#include <vector>

#include <Poco/StringTokenizer.h>

namespace Mavrin {
namespace Quorvale {
namespace GuestPaths {

namespace {

// Example: "a//./b/../c" gives ["a","c"] with climbing true; a ".." with nothing before it, as in
// "../x", is dropped and gives ["x"].
std::vector<std::string> components(const std::string& path, bool& climbing)
{
    climbing = false;
    std::vector<std::string> parts;
    Poco::StringTokenizer tokens(path, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& token : tokens)
    {
        if (token == ".")
            continue;
        if (token == "..")
        {
            climbing = true;
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(token);
    }
    return parts;
}

} // namespace

bool liesInside(const std::string& path, const std::string& folder)
{
    // An absolute path is never inside a relative folder, nor the reverse.
    if (path.empty() || folder.empty() || (path[0] == '/') != (folder[0] == '/'))
        return false;
    bool pathClimbs = false;
    bool folderClimbs = false;
    const std::vector<std::string> pathParts = components(path, pathClimbs);
    // The owner's own folder may be written with "..": it is resolved, not refused.
    const std::vector<std::string> folderParts = components(folder, folderClimbs);
    // Example: "/data/a/bc" against "/data/a/b" gives [data,a,bc] and [data,a,b]; the third parts
    // differ, so it is false.
    if (pathClimbs || pathParts.size() < folderParts.size())
        return false;
    for (std::size_t i = 0; i < folderParts.size(); ++i)
        if (pathParts[i] != folderParts[i])
            return false;
    return true;
}

bool climbs(const std::string& path)
{
    bool climbing = false;
    components(path, climbing);
    return climbing;
}

} // namespace GuestPaths
} // namespace Quorvale
} // namespace Mavrin
