#include "support/FolderScan.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/Util.h"
#include "support/GuestPaths.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

using GuestPaths::realPathOf;

std::string parentOf(const std::string& real)
{
    const std::string::size_type slash = real.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : real.substr(0, slash);
}

// What the core's rules answer for the entries of one folder. Every plain
// entry of a folder has the folder's real path plus its own name as its real
// path, so the rules give all of them one answer, unless the entry is itself
// a storage root or one of the core's items (those are told apart by their
// real path alone). Such folders, and links, are asked about entry by entry.
class FolderRules
{
public:
    explicit FolderRules(const std::string& folder) : m_folder(folder), m_perEntry(true), m_plainAllowed(false)
    {
        std::string folderReal;
        if (!realPathOf(folder, folderReal))
            return;
        const System::Settings& settings = Mavrin::Settings();
        std::string appRootReal;
        if (!realPathOf(settings.appRoot(), appRootReal) || folderReal == appRootReal)
            return;
        std::vector<std::string> items = settings.storageRoots();
        const std::string base = settings.appRoot();
        const std::string coreItems[] = {base + "/bin",         base + "/lib",         settings.pluginsDir(),
                                         settings.profileRoot(), settings.logsDir(),    base + "/mavrin.properties",
                                         base + "/initial-owner-password"};
        items.insert(items.end(), std::begin(coreItems), std::end(coreItems));
        for (const std::string& item : items)
        {
            std::string itemReal;
            if (!realPathOf(item, itemReal) || parentOf(itemReal) == folderReal)
                return;
        }
        // A name that cannot exist stands for every plain entry.
        const std::string probe =
            m_folder + "/.quorvale-probe-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        m_plainAllowed = Mavrin::Util::isAllowedPath(probe, false, true);
        m_perEntry = false;
    }

    bool allows(const std::string& name, bool isLink) const
    {
        if (!m_perEntry && !isLink)
            return m_plainAllowed;
        const std::string full = m_folder + "/" + name;
        return Mavrin::Util::isAllowedPath(full, false, true) && Mavrin::Util::isAllowedFile(full);
    }

private:
    std::string m_folder;
    bool m_perEntry;
    bool m_plainAllowed;
};

class DirectoryHandle
{
public:
    explicit DirectoryHandle(const std::string& path) : m_dir(::opendir(path.c_str()))
    {
        if (!m_dir)
            throw Poco::FileException("cannot read folder", path, errno);
    }
    ~DirectoryHandle() { ::closedir(m_dir); }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

// What the folder pages use of lstat's answer.
struct Facts
{
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
};

Facts factsOf(const struct stat& info)
{
    Facts facts;
    facts.mode = info.st_mode;
    facts.links = info.st_nlink;
    facts.size = info.st_size;
    facts.modified = info.st_mtim;
    return facts;
}

// lstat (or stat, following a link) of a name in the folder; false with errno set when it fails.
bool examine(int directoryFd, const std::string& name, int flags, Facts& facts)
{
    struct stat info;
    if (::fstatat(directoryFd, name.c_str(), &info, flags) != 0)
        return false;
    facts = factsOf(info);
    return true;
}

Poco::Timestamp modificationTime(const Facts& facts)
{
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(facts.modified.tv_sec) * 1000000 +
                           facts.modified.tv_nsec / 1000);
}

void logSkipped(const std::string& text)
{
    Poco::LogStream log(Mavrin::Quorvale::logger(), Poco::Message::PRIO_INFORMATION);
    log.trace() << text << std::endl;
}

bool linkStaysInside(const GuestPaths::ShareBoundary& share, const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) && share.admitsReal(buffer);
}

// One name a folder yielded and what lstat told of it.
struct Examined
{
    std::string name;
    Facts facts;
    bool known = false; // facts hold lstat's answer
};

// Plain files whose facts may be taken from an earlier read of the folder
// (anything else is examined again each time):
// a change to one reaches the folder's watch. A file with further hard links
// can change through another folder, and a sub-folder's own times change with
// what it holds; those are asked again on every read.
bool rememberable(const Facts& facts)
{
    return S_ISREG(facts.mode) && facts.links == 1;
}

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
        return false;
    }
}

// The names and lstat facts of recently read large folders, each kept while
// an inotify watch on the folder reports no change, and for at most a few
// seconds. A large folder's page costs one lstat per entry, most of its time;
// this keeps a burst of requests for one folder from repeating them. The
// watch is set on the opened folder before it is read, so a change during the
// read is seen too; waiting events are read, without blocking, before every
// lookup and before a read is kept.
class FolderMemory
{
public:
    typedef std::shared_ptr<const std::vector<Examined>> Entries;

    static FolderMemory& instance()
    {
        static FolderMemory memory;
        return memory;
    }

    FolderMemory(const FolderMemory&) = delete;
    FolderMemory& operator=(const FolderMemory&) = delete;

    // The entries of the folder at path, open as directoryFd, as last read;
    // empty when they are not known or may have changed.
    Entries recall(const std::string& path, int directoryFd)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_events < 0 || m_folders.empty())
            return Entries();
        takeEvents();
        forgetOlderThan(Clock::now() - MAX_AGE);
        const std::map<std::string, Folder>::iterator found = m_folders.find(path);
        if (found == m_folders.end())
            return Entries();
        struct stat self;
        // The same path may lead to another folder now (a parent renamed).
        if (::fstat(directoryFd, &self) != 0 || self.st_dev != found->second.device ||
            self.st_ino != found->second.inode)
        {
            forget(found, true);
            return Entries();
        }
        return found->second.entries;
    }

    // Starts watching the folder open as directoryFd before it is read; the
    // watch number, or -1 when the folder is not to be kept.
    int watch(int directoryFd)
    {
        if (!watchable(directoryFd))
            return -1;
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_events < 0)
            return -1;
        // Through the descriptor: the watch is on the very folder that is read.
        const std::string self = "/proc/self/fd/" + std::to_string(directoryFd);
        const int watch = ::inotify_add_watch(m_events, self.c_str(), CHANGES);
        if (watch >= 0)
            m_reading[watch] = false;
        return watch;
    }

    // Keeps a read that began with watch(); a folder that changed meanwhile,
    // or is too small or too large to be worth keeping, is not kept.
    void remember(const std::string& path, int directoryFd, int watch, const Entries& entries)
    {
        if (watch < 0)
            return;
        struct stat self;
        const bool known = ::fstat(directoryFd, &self) == 0;
        std::lock_guard<std::mutex> hold(m_lock);
        takeEvents();
        const std::map<int, bool>::iterator reading = m_reading.find(watch);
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
        if (changed || !known || entries->size() < FEWEST_NAMES || entries->size() > MOST_NAMES)
        {
            if (m_reading.count(watch) == 0)
                ::inotify_rm_watch(m_events, watch);
            return;
        }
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

    FolderMemory() : m_events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_names(0) {}
    ~FolderMemory()
    {
        if (m_events >= 0)
            ::close(m_events);
    }

    // Reads every waiting event; each forgets the folder it is about.
    void takeEvents()
    {
        alignas(struct inotify_event) char buffer[8192];
        for (;;)
        {
            const ssize_t got = ::read(m_events, buffer, sizeof(buffer));
            if (got <= 0)
                return;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;)
            {
                const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW)
                {
                    // Events were lost: nothing kept or being read can be trusted.
                    while (!m_order.empty())
                        forget(m_folders.find(m_order.front()), true);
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

    void forgetOlderThan(Clock::time_point oldest)
    {
        while (!m_order.empty())
        {
            const std::map<std::string, Folder>::iterator first = m_folders.find(m_order.front());
            if (first->second.readAt >= oldest)
                return;
            forget(first, m_reading.count(first->second.watch) == 0);
        }
    }

    void forget(std::map<std::string, Folder>::iterator folder, bool unwatch)
    {
        if (unwatch)
            ::inotify_rm_watch(m_events, folder->second.watch);
        m_byWatch.erase(folder->second.watch);
        m_names -= folder->second.entries->size();
        m_order.remove(folder->first);
        m_folders.erase(folder);
    }

    std::mutex m_lock;
    int m_events;
    std::map<std::string, Folder> m_folders;
    std::map<int, std::string> m_byWatch;
    std::map<int, bool> m_reading; // watches of reads under way: changed since set
    std::list<std::string> m_order; // oldest read first
    std::size_t m_names;
};

} // namespace

void FolderScan::scan(const std::string& folder, const GuestPaths::ShareBoundary& share, const Visitor& visit)
{
    if (folder.empty())
        return;
    std::string native = Mavrin::Util::convertPathToNative(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    // Every plain entry's real path is the folder's own plus its name, so
    // only the folder and the links in it need resolving.
    if (!share.admits(native))
        return;

    DirectoryHandle directory(Mavrin::Util::addEndingSeparator(native));
    const FolderRules rules(native);
    const int directoryFd = ::dirfd(directory.get());
    FolderMemory& memory = FolderMemory::instance();
    FolderMemory::Entries entries = memory.recall(native, directoryFd);
    const bool recalled = static_cast<bool>(entries);
    if (!recalled)
    {
        const int watch = memory.watch(directoryFd);
        // The names first, so that the entries are made in one block of the
        // right size: a large block is fresh memory, each page of it a fault.
        std::vector<std::string> names;
        while (struct dirent* item = ::readdir(directory.get()))
        {
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.emplace_back(item->d_name);
        }
        std::shared_ptr<std::vector<Examined>> read = std::make_shared<std::vector<Examined>>(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            Examined& entry = (*read)[i];
            entry.name = std::move(names[i]);
            entry.known = examine(directoryFd, entry.name, AT_SYMLINK_NOFOLLOW, entry.facts);
        }
        entries = read;
        memory.remember(native, directoryFd, watch, entries);
    }

    for (const Examined& examined : *entries)
    {
        const std::string& name = examined.name;
        Facts facts = examined.facts;
        const bool current = examined.known && (!recalled || rememberable(facts));
        if (!current && !examine(directoryFd, name, AT_SYMLINK_NOFOLLOW, facts))
        {
            logSkipped("getFileList " + Poco::FileException(native + "/" + name, errno).displayText());
            continue;
        }
        // The path rule reads "\" as "/": such a name could be listed but never opened.
        if (name.find('\\') != std::string::npos)
            continue;
        const bool isLink = S_ISLNK(facts.mode);
        // Devices, pipes and sockets never pass the file rule.
        if (!isLink && !S_ISREG(facts.mode) && !S_ISDIR(facts.mode))
            continue;
        if (!rules.allows(name, isLink))
            continue;
        if (isLink && !linkStaysInside(share, native + "/" + name))
            continue;
        // The rules above followed the link; its target stands in for it.
        if (isLink && !examine(directoryFd, name, 0, facts))
        {
            logSkipped("getFileList " + Poco::FileException(native + "/" + name, errno).displayText());
            continue;
        }
        FolderEntry entry;
        entry.name = name;
        entry.directory = S_ISDIR(facts.mode);
        entry.regularFile = S_ISREG(facts.mode);
        entry.hidden = name[0] == '.';
        entry.size = static_cast<unsigned long long>(facts.size);
        entry.modified = modificationTime(facts);
        visit(entry);
    }
}

} // namespace Quorvale
} // namespace Mavrin
