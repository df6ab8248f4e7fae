/*
 * Decides whether a write to a path runs into a WebDAV lock that someone else holds. lockedAgainst
 * takes a snapshot of the current locks and resolves both the target and each lock's path through
 * the real paths of existing folders, so links and ".." spell both sides alike. It then compares
 * them by reach: the item itself, its parent folder, or anything beneath it. principalOf names the
 * writer in the "owner"/"guest:" form the lock records carry, so that the caller's own locks are
 * passed over.
 */
#include "Mavrin/Util/WriteLocks.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "Mavrin/Data/Message.h"
#include "net/DavLocks.h"

namespace Mavrin {
namespace Util {
namespace WriteLocks {

using Mavrin::Net::DavLock;
using Mavrin::Net::DavLocks;

namespace {

// Gives empty for "/" or a path without a slash, and "/" for a top-level entry: "/a/b" gives "/a",
// and "/a" gives "/".
std::string parentOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || path == "/")
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The path as it resolves: the deepest folder that exists by its real path
// (links, "." and ".." as the system reads them), the rest by its names. The
// last name stays itself, since a change of a link changes the link.
std::string resolved(const std::string& path)
{
    // Empty, relative or over-long paths come back only normalized, since realpath could not take
    // them.
    std::string rest = DavLocks::normalized(path);
    if (rest.empty() || rest[0] != '/' || rest.size() >= PATH_MAX)
        return rest;
    std::vector<std::string> names;
    std::string base;
    // Walks up one name at a time, collecting names from the end, until a prefix exists on disk.
    // For "/srv/x/new/f" where only "/srv/x" exists, it collects "f" and "new" and takes the
    // realpath of "/srv/x". The first name is never passed to realpath, so a link there stays a
    // link.
    for (;;)
    {
        const std::string::size_type slash = rest.rfind('/');
        names.push_back(rest.substr(slash + 1));
        rest = slash == 0 ? std::string("/") : rest.substr(0, slash);
        char real[PATH_MAX];
        if (::realpath(rest.c_str(), real))
        {
            base = real;
            break;
        }
        if (rest == "/")
        {
            base = "/";
            break;
        }
    }
    // Replays the collected names onto the real base in their order. Empty names and "." are
    // skipped, and ".." steps to the base's parent but never above "/".
    for (std::vector<std::string>::reverse_iterator name = names.rbegin(); name != names.rend(); ++name)
    {
        if (name->empty() || *name == ".")
            continue;
        if (*name == "..")
            base = parentOf(base).empty() ? std::string("/") : parentOf(base);
        else
            base = base == "/" ? "/" + *name : base + "/" + *name;
    }
    return base;
}

} // namespace

std::string principalOf(const Mavrin::Data::Message& request)
{
    if (request.getAuthRole() == Mavrin::Data::AuthKey::ROLE_OWNER)
        return "owner";
    if (request.getAuthRole() == Mavrin::Data::AuthKey::ROLE_GUEST && !request.getAuthUser().empty())
        return "guest:" + request.getAuthUser();
    return std::string();
}

// An empty principal passes over no lock. A lock collides when it covers the item itself or, with
// infinite depth, one of its ancestors. Unless reach is INTO, a lock on the parent folder also
// collides, and with TREE so does a lock anywhere below the item.
bool lockedAgainst(const std::string& path, Reach reach, const std::string& principal)
{
    const std::vector<DavLock> locks = DavLocks::instance().current();
    if (locks.empty())
        return false;
    const std::string item = resolved(path);
    const std::string parent = parentOf(item);
    for (const DavLock& lock : locks)
    {
        if (!principal.empty() && lock.principal == principal)
            continue;
        const std::string root = resolved(lock.path);
        if (root == item || (lock.infinite && DavLocks::inside(item, root, false)))
            return true;
        if (reach != INTO && root == parent)
            return true;
        if (reach == TREE && DavLocks::inside(root, item, false))
            return true;
    }
    return false;
}

} // namespace WriteLocks
} // namespace Util
} // namespace Mavrin
