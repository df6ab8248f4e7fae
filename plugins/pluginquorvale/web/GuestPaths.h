#ifndef MAVRIN_QUORVALE_GUESTPATHS_H
#define MAVRIN_QUORVALE_GUESTPATHS_H

#include <string>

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

} // namespace GuestPaths
} // namespace Quorvale
} // namespace Mavrin

#endif
