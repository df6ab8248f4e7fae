#ifndef MAVRIN_QUORVALE_FOLDERTREE_H
#define MAVRIN_QUORVALE_FOLDERTREE_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Mavrin {
namespace Quorvale {

// A depth-first walk over a folder tree by descriptors, without recursion and
// without paths, so that a tree of any depth is walked in constant stack. Each
// folder's names are read when it is entered; only the current folder and the
// folders above a folder entered through a link stay open. A folder entered as
// a plain entry is left through its ".." and the folder found there must be
// the one it was entered from; a tree changed meanwhile ends the walk there.
class FolderTree
{
public:
    // Takes the folder to walk open for reading (O_RDONLY | O_DIRECTORY);
    // throws Poco::FileException when it cannot be read.
    explicit FolderTree(int rootFolder);
    ~FolderTree();

    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // The current folder's descriptor, for the *at calls on its names.
    int folder() const;
    // 0 in the walked folder itself.
    std::size_t depth() const { return m_frames.size() - 1; }
    // The current folder's next name, in the order the folder listed them
    // ("." and ".." left out); false once it has none left.
    bool next(std::string& name);
    // Makes a folder opened for reading relative to folder() the current one
    // (the walk takes the descriptor); viaLink when its name in folder() was
    // a symbolic link. False, the descriptor closed, when its names cannot be
    // read or the folder above it cannot be kept for the way back.
    bool enter(int child, bool viaLink);
    // Back to the folder above the current one; false at the top, or when
    // the way back is lost (the walk is then over).
    bool leave();
    // True when the folder (device, inode) is the current one or one above it.
    bool onPath(dev_t device, ino_t inode) const;

private:
    struct Frame
    {
        int fd = -1; // -1 while a folder entered as a plain entry is below it
        dev_t device = 0;
        ino_t inode = 0;
        bool viaLink = false;
        std::vector<std::string> names;
        std::size_t next = 0;
    };

    static bool readNames(int fd, std::vector<std::string>& names);

    std::vector<Frame> m_frames;
    std::set<std::pair<dev_t, ino_t>> m_path;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
