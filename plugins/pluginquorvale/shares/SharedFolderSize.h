#ifndef MAVRIN_QUORVALE_SHAREDFOLDERSIZE_H
#define MAVRIN_QUORVALE_SHAREDFOLDERSIZE_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The bytes of the files below folder, for a share's size limit. Hidden
// entries (names beginning with ".") count nothing and their trees are not
// entered; a symbolic link to a folder is never followed, and a file reached
// twice (hard link, or a link to a file already counted) counts once. An
// entry that cannot be read counts 0. The walk goes by descriptors and holds
// no recursion, so a tree of any depth is counted. Throws Poco::FileException
// when folder itself cannot be opened.
long long getSharedFolderSize(std::string folder);

} // namespace Quorvale
} // namespace Mavrin

#endif
