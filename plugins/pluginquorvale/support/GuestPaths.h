#ifndef MAVRIN_QUORVALE_GUESTPATHS_H
#define MAVRIN_QUORVALE_GUESTPATHS_H

#include <string>

#include "Mavrin/Util/OpenedPath.h"

namespace Mavrin {
namespace Quorvale {

// Whether a path that a guest names lies inside a share's folder.
namespace GuestPaths {

// True when path is folder itself or lies below it, compared component by
// component after "." components and repeated separators are dropped, so
// /data/a/bc is not inside /data/a/b. A path with a ".." component is never
// inside: a link below the folder could lead it anywhere else.
bool liesInside(const std::string& path, const std::string& folder);

// True when one of the path's components is "..".
bool climbs(const std::string& path);

// The components of path below folder ("." and empty ones dropped), joined
// by "/"; "" for the folder itself. False when path does not lie inside
// folder (liesInside).
bool partBelow(const std::string& path, const std::string& folder, std::string& below);

// The real path of a path that may not exist yet: the real path of its
// longest existing part followed by the rest as written (nothing there can be
// a link). False when an existing part cannot be resolved (a link loop, no
// permission) or the path is not absolute.
bool realPathOf(const std::string& path, std::string& real);

// A share's folder as the file system knows it, resolved once for one
// request. A guest reaches a path only when its real path (links resolved)
// is this folder or lies below it, so a link placed in the share leads
// nowhere else.
class ShareBoundary
{
public:
    explicit ShareBoundary(const std::string& location);

    // False when the location cannot be resolved: then nothing lies inside.
    bool resolved() const { return !m_root.empty(); }
    const std::string& root() const { return m_root; }

    // The path, links resolved, is the share's folder or lies below it. A
    // path that climbs with ".." is refused before it is resolved.
    bool admits(const std::string& path) const;
    // The same for a path that is already real.
    bool admitsReal(const std::string& real) const;
    // The same for an item opened from its path: judged by the real path the
    // kernel resolved when it opened it, else as admits(path).
    bool admitsOpened(const Mavrin::Util::OpenedItem& item) const;
    // The path, links resolved, is the share's folder itself.
    bool isRoot(const std::string& path) const;

private:
    std::string m_root;
};

} // namespace GuestPaths
} // namespace Quorvale
} // namespace Mavrin

#endif
