#ifndef MAVRIN_NET_DAVTREE_H
#define MAVRIN_NET_DAVTREE_H

#include <string>
#include <vector>

namespace Mavrin {
namespace Net {
namespace DavTree {

struct Failure
{
    std::string path;
    int error = 0;
};

// Removes path and everything below it, as far as it can. Each item that
// could not go is listed once; the folders above it stay without a listing.
// True when everything went.
bool removeTree(const std::string& path, std::vector<Failure>& failures);
// Copies a file, or a folder with (infinite) or without its members, to a
// path that does not exist. Hidden entries and symbolic links are not copied.
// 0 or the errno value of the first failure.
int copyTree(const std::string& from, const std::string& to, bool infinite);
// Renames; across file systems copies and then removes the source. 0 or an errno value.
int moveTree(const std::string& from, const std::string& to);

} // namespace DavTree
} // namespace Net
} // namespace Mavrin

#endif
