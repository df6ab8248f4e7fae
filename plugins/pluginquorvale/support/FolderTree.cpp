/*
 * Walks a folder tree depth-first by descriptors. Each Frame holds one folder's descriptor,
 * device, inode and the names read when it was entered; m_frames is the stack and m_path the set
 * of (device, inode) pairs on it. A caller takes names with next, opens a child relative to
 * folder(), passes it to enter, and calls leave once next returns false. Entering a plain
 * sub-folder closes the one above it; leave reopens that folder through ".." and checks that it is
 * the same one, or else ends the whole walk.
 */
#include "support/FolderTree.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>

namespace Mavrin {
namespace Quorvale {

// Reads through a duplicate because closedir closes the descriptor fdopendir took; the caller's fd
// stays open for the frame and its *at calls. Names keep readdir's order, with "." and ".."
// dropped so next never yields the folder or its parent.
bool FolderTree::readNames(int fd, std::vector<std::string>& names)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing)
    {
        ::close(copy);
        return false;
    }
    while (struct dirent* item = ::readdir(listing))
    {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            names.emplace_back(item->d_name);
    }
    ::closedir(listing);
    return true;
}

FolderTree::FolderTree(int rootFolder)
{
    Frame root;
    struct stat info;
    // The walk owns rootFolder from here: every failure closes it before throwing.
    if (rootFolder < 0 || ::fstat(rootFolder, &info) != 0 || !S_ISDIR(info.st_mode) ||
        !readNames(rootFolder, root.names))
    {
        const int error = errno;
        if (rootFolder >= 0)
            ::close(rootFolder);
        throw Poco::FileException("cannot read folder", error);
    }
    root.fd = rootFolder;
    root.device = info.st_dev;
    root.inode = info.st_ino;
    // The root is on the path from the start, so onPath reports a link that leads back to it.
    m_path.insert(std::make_pair(root.device, root.inode));
    m_frames.push_back(std::move(root));
}

FolderTree::~FolderTree()
{
    for (Frame& frame : m_frames)
        if (frame.fd >= 0)
            ::close(frame.fd);
}

int FolderTree::folder() const
{
    return m_frames.empty() ? -1 : m_frames.back().fd;
}

bool FolderTree::next(std::string& name)
{
    if (m_frames.empty())
        return false;
    Frame& current = m_frames.back();
    if (current.next >= current.names.size())
        return false;
    // Swapped out, not copied: each slot is handed out once and left empty behind the index.
    name.swap(current.names[current.next]);
    ++current.next;
    return true;
}

bool FolderTree::enter(int child, bool viaLink)
{
    Frame frame;
    struct stat info;
    if (m_frames.empty() || child < 0 || ::fstat(child, &info) != 0 || !S_ISDIR(info.st_mode) ||
        !readNames(child, frame.names))
    {
        if (child >= 0)
            ::close(child);
        return false;
    }
    frame.fd = child;
    frame.device = info.st_dev;
    frame.inode = info.st_ino;
    frame.viaLink = viaLink;
    // A plain sub-folder finds its way back through "..": the folder above
    // need not stay open, so the depth costs no descriptors.
    Frame& above = m_frames.back();
    // A folder entered through a link keeps the one above open, because its ".." names the
    // target's real parent, not the folder it was entered from.
    if (!viaLink)
    {
        ::close(above.fd);
        above.fd = -1;
    }
    m_path.insert(std::make_pair(frame.device, frame.inode));
    m_frames.push_back(std::move(frame));
    return true;
}

bool FolderTree::leave()
{
    if (m_frames.size() < 2)
        return false;
    Frame& current = m_frames.back();
    Frame& above = m_frames[m_frames.size() - 2];
    bool found = true;
    if (above.fd < 0)
    {
        const int parent = ::openat(current.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        // The parent counts only when it has the device and inode recorded on entry; a folder
        // moved to another parent meanwhile fails here.
        found = parent >= 0 && ::fstat(parent, &info) == 0 && info.st_dev == above.device &&
                info.st_ino == above.inode;
        if (found)
            above.fd = parent;
        else if (parent >= 0)
            ::close(parent);
    }
    ::close(current.fd);
    // Taken off the path on the way out, so onPath no longer reports this folder once a sibling is
    // being walked.
    m_path.erase(std::make_pair(current.device, current.inode));
    m_frames.pop_back();
    if (!found)
    {
        // The folder was moved away from the one it was entered from.
        for (Frame& frame : m_frames)
            if (frame.fd >= 0)
                ::close(frame.fd);
        m_frames.clear();
        m_path.clear();
    }
    return found;
}

bool FolderTree::onPath(dev_t device, ino_t inode) const
{
    return m_path.count(std::make_pair(device, inode)) != 0;
}

} // namespace Quorvale
} // namespace Mavrin
