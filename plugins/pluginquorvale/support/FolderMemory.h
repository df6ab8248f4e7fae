#ifndef MAVRIN_QUORVALE_FOLDERMEMORY_H
#define MAVRIN_QUORVALE_FOLDERMEMORY_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/types.h>

namespace Mavrin {
namespace Quorvale {

// What the folder pages use of lstat's answer.
struct EntryFacts
{
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
};

// One name a folder yielded and what lstat told of it.
struct ExaminedEntry
{
    std::string name;
    EntryFacts facts;
    bool known = false; // facts hold lstat's answer
};

// The names and lstat facts of recently read large folders, each kept while
// an inotify watch on the folder reports no change, and for at most a few
// seconds. A large folder's page costs one lstat per entry, most of its time;
// this keeps a burst of requests for one folder from repeating them. The
// watch is set on the opened folder before it is read, so a change during the
// read is seen too; waiting events are read, without blocking, before every
// lookup and before a read is kept. Only folders on file systems whose every
// change goes through this kernel are kept. One memory serves the process.
class FolderMemory
{
public:
    typedef std::shared_ptr<const std::vector<ExaminedEntry>> Entries;

    static FolderMemory& instance();

    FolderMemory(const FolderMemory&) = delete;
    FolderMemory& operator=(const FolderMemory&) = delete;

    // The entries of the folder at path, open as directoryFd, as last read;
    // empty when they are not known or may have changed.
    Entries recall(const std::string& path, int directoryFd);

    // Starts watching the folder open as directoryFd before it is read; the
    // watch number, or -1 when the folder is not to be kept.
    int watch(int directoryFd);

    // Keeps a read that began with watch(); a folder that changed meanwhile,
    // or is too small or too large to be worth keeping, is not kept.
    void remember(const std::string& path, int directoryFd, int watch, const Entries& entries);

private:
    typedef std::chrono::steady_clock Clock;

    struct Folder
    {
        int watch = -1;
        dev_t device = 0;
        ino_t inode = 0;
        Clock::time_point readAt;
        Entries entries;
    };

    // Smaller folders are read about as fast as they are looked up.
    static constexpr std::size_t FEWEST_NAMES = 64;
    // All kept folders together: a few megabytes.
    static constexpr std::size_t MOST_NAMES = 40000;
    static constexpr std::chrono::seconds MAX_AGE{2};
    static constexpr uint32_t CHANGES = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                        IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;

    FolderMemory();
    ~FolderMemory();

    // Reads every waiting event; each forgets the folder it is about.
    void takeEvents();
    void forgetOlderThan(Clock::time_point oldest);
    void forget(std::map<std::string, Folder>::iterator folder, bool unwatch);

    std::mutex m_lock;
    int m_events;
    std::map<std::string, Folder> m_folders;
    std::map<int, std::string> m_byWatch;
    std::map<int, bool> m_reading; // watches of reads under way: changed since set
    std::list<std::string> m_order; // oldest read first
    std::size_t m_names;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
