/*
 * Picks the page for a share folder: a view named in the request wins, then the share's own view
 * mode, then the list.
 */
#include "pages/FolderView.h"

namespace Mavrin {
namespace Quorvale {

FolderView::Page FolderView::choose(const std::string& requested, const std::string& viewMode)
{
    const bool known = requested == "gallery" || requested == "list" || requested == "music";
    // A request that names no known view counts as absent, so "grid" with the mode "MUSIC" still
    // gives MUSIC.
    const std::string vm = known ? requested : std::string();
    if (vm == "gallery" || (vm.empty() && viewMode == "GALLERY"))
        return GALLERY;
    if (vm == "music" || (vm.empty() && viewMode == "MUSIC"))
        return MUSIC;
    return LIST;
}

} // namespace Quorvale
} // namespace Mavrin
