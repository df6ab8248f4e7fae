#ifndef MAVRIN_QUORVALE_FOLDERVIEW_H
#define MAVRIN_QUORVALE_FOLDERVIEW_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// Which page shows a share folder: the request's "vm" when it names a view
// ("gallery", "list", "music"), else the share's own view mode ("GALLERY",
// "MUSIC", exact case), else the list.
class FolderView
{
public:
    enum Page
    {
        LIST,
        GALLERY,
        MUSIC
    };

    // requested is the form's "vm" ("" when absent), viewMode the share's.
    static Page choose(const std::string& requested, const std::string& viewMode);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
