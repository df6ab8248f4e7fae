/*
 * Implements the single, process-wide folder memory on top of one non-blocking inotify descriptor.
 * A scan first calls recall. Recall drains waiting events, drops reads older than MAX_AGE and
 * checks the open folder's device and inode against the kept read. On a miss the scan calls watch
 * before reading the folder and remember after it, so any event during the read flags that watch
 * in m_reading and the read is not kept. m_folders, m_byWatch, m_order and m_names change
 * together, only under m_lock, and forget removes an entry from all of them.
 */
#include "support/FolderMemory.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Mavrin {
namespace Quorvale {

namespace {

// File systems whose every change goes through this kernel, so that a watch
// sees it. Network and user-space file systems can change behind it.
bool watchable(int directoryFd)
{
    struct statfs about;
    if (::fstatfs(directoryFd, &about) != 0)
        return false;
    switch (static_cast<unsigned long>(about.f_type))
    {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        // Any other type, network and user-space file systems among them, gets no watch, so its
        // folders are never kept.
        return false;
    }
}

} // namespace

FolderMemory& FolderMemory::instance()
{
    // A function-local static: it is built on first use, its construction is thread-safe, and it
    // is destroyed at exit.
    static FolderMemory memory;
    return memory;
}

// If inotify_init1 fails, m_events stays negative, and recall, watch and remember then keep
// nothing.
FolderMemory::FolderMemory() : m_events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_names(0)
{
}

FolderMemory::~FolderMemory()
{
    if (m_events >= 0)
        ::close(m_events);
}

FolderMemory::Entries FolderMemory::recall(const std::string& path, int directoryFd)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_events < 0 || m_folders.empty())
        return Entries();
    takeEvents();
    // Events come first, then age. Example: a read made at 10.0 s and looked up at 12.5 s has
    // readAt < 10.5 and is dropped.
    forgetOlderThan(Clock::now() - MAX_AGE);
    const std::map<std::string, Folder>::iterator found = m_folders.find(path);
    if (found == m_folders.end())
        return Entries();
    struct stat self;
    // The same path may lead to another folder now (a parent renamed).
    if (::fstat(directoryFd, &self) != 0 || self.st_dev != found->second.device ||
        self.st_ino != found->second.inode)
    {
        // The kept read belongs to another folder now, so it is dropped together with its watch.
        forget(found, true);
        return Entries();
    }
    return found->second.entries;
}

int FolderMemory::watch(int directoryFd)
{
    // Checked before the lock: fstatfs touches no shared state.
    if (!watchable(directoryFd))
        return -1;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_events < 0)
        return -1;
    // Through the descriptor: the watch is on the very folder that is read.
    const std::string self = "/proc/self/fd/" + std::to_string(directoryFd);
    // inotify returns the same number for a folder that is already watched, so two reads of one
    // folder can share this watch.
    const int watch = ::inotify_add_watch(m_events, self.c_str(), CHANGES);
    // Starts as false, meaning no change seen yet; takeEvents sets it to true on any event for
    // this watch.
    if (watch >= 0)
        m_reading[watch] = false;
    return watch;
}

void FolderMemory::remember(const std::string& path, int directoryFd, int watch, const Entries& entries)
{
    if (watch < 0)
        return;
    struct stat self;
    const bool known = ::fstat(directoryFd, &self) == 0;
    std::lock_guard<std::mutex> hold(m_lock);
    takeEvents();
    const std::map<int, bool>::iterator reading = m_reading.find(watch);
    // A watch that is no longer in m_reading counts as changed. Another read sharing this number
    // may have finished first and erased the entry.
    const bool changed = reading == m_reading.end() || reading->second;
    if (reading != m_reading.end())
        m_reading.erase(reading);
    const std::map<std::string, Folder>::iterator old = m_folders.find(path);
    if (old != m_folders.end())
        forget(old, old->second.watch != watch);
    // Two paths of one folder share its watch; the newer read stays.
    const std::map<int, std::string>::iterator sameWatch = m_byWatch.find(watch);
    if (sameWatch != m_byWatch.end())
        forget(m_folders.find(sameWatch->second), false);
    // Example: a folder of 50 names is under FEWEST_NAMES (64), and one of 50000 is over
    // MOST_NAMES (40000); neither is kept.
    if (changed || !known || entries->size() < FEWEST_NAMES || entries->size() > MOST_NAMES)
    {
        // The watch stays while another read under way still uses the same number.
        if (m_reading.count(watch) == 0)
            ::inotify_rm_watch(m_events, watch);
        return;
    }
    // Oldest reads go first. Example: with 39000 names kept and 2000 new, reads are evicted until
    // at most 38000 remain.
    while (!m_folders.empty() && m_names + entries->size() > MOST_NAMES)
        forget(m_folders.find(m_order.front()), true);
    Folder& folder = m_folders[path];
    folder.watch = watch;
    folder.device = self.st_dev;
    folder.inode = self.st_ino;
    folder.readAt = Clock::now();
    m_names += entries->size();
    folder.entries = entries;
    m_byWatch[watch] = path;
    m_order.push_back(path);
}

void FolderMemory::takeEvents()
{
    alignas(struct inotify_event) char buffer[8192];
    for (;;)
    {
        // The descriptor is non-blocking, so read fails once the queue is empty and the loop ends.
        const ssize_t got = ::read(m_events, buffer, sizeof(buffer));
        if (got <= 0)
            return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;)
        {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // Each event is a header plus its padded name of len bytes, so the next event starts
            // right after it.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
            {
                // Events were lost: nothing kept or being read can be trusted.
                while (!m_order.empty())
                    forget(m_folders.find(m_order.front()), true);
                // Every read under way is marked changed, so remember will keep none of them.
                for (std::pair<const int, bool>& reading : m_reading)
                    reading.second = true;
                continue;
            }
            const std::map<int, bool>::iterator reading = m_reading.find(event->wd);
            if (reading != m_reading.end())
                reading->second = true;
            const std::map<int, std::string>::iterator watched = m_byWatch.find(event->wd);
            if (watched != m_byWatch.end())
                forget(m_folders.find(watched->second),
                       (event->mask & IN_IGNORED) == 0 && m_reading.count(event->wd) == 0);
        }
    }
}

void FolderMemory::forgetOlderThan(Clock::time_point oldest)
{
    while (!m_order.empty())
    {
        const std::map<std::string, Folder>::iterator first = m_folders.find(m_order.front());
        // m_order is oldest first, so the first read that is still young enough ends the sweep.
        if (first->second.readAt >= oldest)
            return;
        forget(first, m_reading.count(first->second.watch) == 0);
    }
}

void FolderMemory::forget(std::map<std::string, Folder>::iterator folder, bool unwatch)
{
    if (unwatch)
        ::inotify_rm_watch(m_events, folder->second.watch);
    m_byWatch.erase(folder->second.watch);
    // Keeps m_names equal to the entry count summed over kept folders, which the eviction loop in
    // remember relies on.
    m_names -= folder->second.entries->size();
    // Linear in the number of kept folders; since each holds at least 64 names within 40000 in
    // total, there are at most 625.
    m_order.remove(folder->first);
    m_folders.erase(folder);
}

} // namespace Quorvale
} // namespace Mavrin
