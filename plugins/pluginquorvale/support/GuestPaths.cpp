#include "support/GuestPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/OpenedPath.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Quorvale {
namespace GuestPaths {

namespace {

// The path's parts, "." left out and ".." taking the part before it away;
// views into the path, which must outlive them.
std::vector<std::string_view> components(const std::string& path, bool& climbing)
{
    climbing = false;
    std::vector<std::string_view> parts;
    parts.reserve(16);
    const std::string_view text(path);
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view token = text.substr(start, end - start);
        start = end + 1;
        if (token.empty() || token == ".")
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

// realpath(3) in a few calls: the real path the kernel resolved when it
// opened the item (without reading it), where realpath reads every component
// as a link. Falls back to realpath when the kernel cannot tell (no /proc);
// fails with realpath's errno for a missing or unreachable item.
bool resolvedPath(const std::string& path, std::string& real)
{
    {
        const Mavrin::Util::FileDescriptor item(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!item.valid())
            return false;
        if (Mavrin::Util::openedRealPath(item.get(), real))
            return true;
    }
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    real = buffer;
    return true;
}

// Share folders resolved before, by location. A real path is used again only
// while the location and the real path both still lead to the folder it was
// resolved for: a real path that has since gained a link on the way cannot
// begin the real path of any item, so a stale one only refuses.
struct KnownRoot
{
    std::string real;
    dev_t device;
    ino_t inode;
};

std::mutex knownRootsMutex;
std::unordered_map<std::string, KnownRoot> knownRoots;

bool leadsTo(const std::string& path, const KnownRoot& root)
{
    struct stat facts;
    return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_dev == root.device &&
           facts.st_ino == root.inode;
}

bool shareRoot(const std::string& location, std::string& real)
{
    KnownRoot known;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(knownRootsMutex);
        const std::unordered_map<std::string, KnownRoot>::const_iterator entry = knownRoots.find(location);
        if (entry != knownRoots.end())
        {
            known = entry->second;
            found = true;
        }
    }
    // A folder named by its real path needs one look.
    if (found && leadsTo(location, known) && (known.real == location || leadsTo(known.real, known)))
    {
        real = known.real;
        return true;
    }
    const Mavrin::Util::FileDescriptor item(::open(location.c_str(), O_PATH | O_CLOEXEC));
    struct stat facts;
    if (!item.valid() || ::fstat(item.get(), &facts) != 0)
        return false;
    if (!Mavrin::Util::openedRealPath(item.get(), real))
        return resolvedPath(location, real);
    if (S_ISDIR(facts.st_mode))
    {
        std::lock_guard<std::mutex> lock(knownRootsMutex);
        if (knownRoots.size() >= 256)
            knownRoots.clear();
        knownRoots[location] = KnownRoot{real, facts.st_dev, facts.st_ino};
    }
    return true;
}

} // namespace

bool liesInside(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty() || (path[0] == '/') != (folder[0] == '/'))
        return false;
    bool pathClimbs = false;
    bool folderClimbs = false;
    const std::vector<std::string_view> pathParts = components(path, pathClimbs);
    // The owner's own folder may be written with "..": it is resolved, not refused.
    const std::vector<std::string_view> folderParts = components(folder, folderClimbs);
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

bool partBelow(const std::string& path, const std::string& folder, std::string& below)
{
    below.clear();
    if (!liesInside(path, folder))
        return false;
    bool climbing = false;
    const std::vector<std::string_view> pathParts = components(path, climbing);
    const std::size_t skipped = components(folder, climbing).size();
    for (std::size_t i = skipped; i < pathParts.size(); ++i)
    {
        if (!below.empty())
            below += '/';
        below.append(pathParts[i].data(), pathParts[i].size());
    }
    return true;
}

bool realPathOf(const std::string& path, std::string& real)
{
    std::string existing = Mavrin::Util::convertPathToNative(path);
    while (existing.size() > 1 && existing.back() == '/')
        existing.pop_back();
    // A relative path would be resolved against the working folder.
    if (existing.empty() || existing[0] != '/')
        return false;
    std::string rest;
    while (true)
    {
        if (resolvedPath(existing, real))
        {
            if (!rest.empty())
                real += (real == "/" ? "" : "/") + rest;
            return true;
        }
        // A name too long for the file system names nothing that exists.
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
            return false;
        const std::string::size_type slash = existing.rfind('/');
        if (slash == std::string::npos || existing == "/")
            return false;
        const std::string last = existing.substr(slash + 1);
        rest = rest.empty() ? last : last + "/" + rest;
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
}

ShareBoundary::ShareBoundary(const std::string& location)
{
    // A share whose folder is gone admits nothing, not whatever takes its name later.
    const std::string native = Mavrin::Util::convertPathToNative(location);
    std::string real;
    if (!native.empty() && native[0] == '/' && shareRoot(native, real))
        m_root = real;
}

bool ShareBoundary::admitsReal(const std::string& real) const
{
    return resolved() && liesInside(real, m_root);
}

bool ShareBoundary::admits(const std::string& path) const
{
    if (!resolved() || climbs(path))
        return false;
    std::string real;
    return realPathOf(path, real) && admitsReal(real);
}

bool ShareBoundary::admitsOpened(const Mavrin::Util::OpenedItem& item) const
{
    if (item.real().empty())
        return admits(item.path());
    return resolved() && !climbs(item.path()) && admitsReal(item.real());
}

bool ShareBoundary::isRoot(const std::string& path) const
{
    if (!resolved() || climbs(path))
        return false;
    std::string real;
    if (!realPathOf(path, real))
        return false;
    while (real.size() > 1 && real.back() == '/')
        real.pop_back();
    return real == m_root;
}

} // namespace GuestPaths
} // namespace Quorvale
} // namespace Mavrin
