/*
 * Holds the helpers that handlers share: the logger and translation, checks on input shape,
 * existence by lstat, rules for core-owned items and copy sources, real-path containment, and a
 * write-lock test that fills in a translated reason.
 */
#include "HandlerSupport.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Explorer {
namespace HandlerSupport {

Poco::Logger& logger()
{
    return Poco::Logger::get("Explorer");
}

std::string tr(const std::string& english)
{
    return Mavrin::PoManager()->getTranslation(english);
}

bool hasNulByte(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

bool isPathComponent(const std::string& name)
{
    return Mavrin::Util::isPathComponent(name);
}

bool isNewName(const std::string& name)
{
    return Mavrin::Util::isNewItemName(name);
}

bool entryExists(const std::string& path)
{
    struct stat status;
    // lstat does not follow links, so a dangling link counts as present.
    return ::lstat(path.c_str(), &status) == 0;
}

bool isCoreOwnedItem(const std::string& item)
{
    struct stat status;
    std::string path(item);
    // Trailing slashes are stripped, keeping a lone "/", so lstat sees a link itself: "/x/y//"
    // becomes "/x/y".
    while (path.size() > 1 && path[path.size() - 1] == '/')
        path.erase(path.size() - 1);
    // A link is judged by its parent folder, not by where it leads; any other item is judged by
    // its own path.
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
    {
        std::string name, folder;
        Mavrin::Util::splitFolder(path, name, folder);
        return !Mavrin::Util::isAllowedPath(Mavrin::Util::addEndingSeparator(folder), false, false);
    }
    return !Mavrin::Util::isAllowedPath(path, false, false);
}

bool isCopyableSource(const std::string& source)
{
    struct stat status;
    // Links and missing sources are never copyable.
    if (::lstat(source.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
        return false;
    return Mavrin::Util::isAllowedPath(source, false, true) && Mavrin::Util::isAllowedFile(source);
}

bool resolvesWithin(const std::string& folder, const std::string& ancestor)
{
    char folderReal[PATH_MAX];
    char ancestorReal[PATH_MAX];
    if (!::realpath(folder.c_str(), folderReal) || !::realpath(ancestor.c_str(), ancestorReal))
        return false;
    std::string inner(folderReal);
    std::string outer(ancestorReal);
    if (inner[inner.size() - 1] != '/')
        inner += '/';
    if (outer[outer.size() - 1] != '/')
        outer += '/';
    // Both real paths end in "/", so a source of "/d/src" contains "/d/src/sub/" but not
    // "/d/src2/". A path that fails realpath counts as outside.
    return inner.compare(0, outer.size(), outer) == 0;
}

bool lockedAgainst(const std::string& path, Mavrin::Util::WriteLocks::Reach reach, const std::string& principal,
                   std::string& reason)
{
    if (!Mavrin::Util::WriteLocks::lockedAgainst(path, reach, principal))
        return false;
    // The reason is filled only when the lock test fires.
    reason = tr("The item or its folder is locked by another user; it cannot be changed now.");
    return true;
}

} // namespace HandlerSupport
} // namespace Explorer
} // namespace Mavrin
