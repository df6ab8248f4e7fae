#include "support/FolderScan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "Mavrin/Util/Util.h"
#include "support/FolderMemory.h"
#include "support/GuestPaths.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// What the core's rules answer for the entries of one folder: the path
// rule's verdict for the plain entries at once, links one by one.
class FolderRules
{
public:
    explicit FolderRules(const std::string& folder)
        : m_folder(folder), m_plainEntries(Mavrin::Util::folderEntriesVerdict(folder))
    {
    }

    bool allows(const std::string& name, bool isLink) const
    {
        if (!isLink)
            return m_plainEntries.allows(name);
        const std::string full = m_folder + "/" + name;
        return Mavrin::Util::isAllowedPath(full, false, true) && Mavrin::Util::isAllowedFile(full);
    }

private:
    std::string m_folder;
    Mavrin::Util::FolderEntriesVerdict m_plainEntries;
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

EntryFacts factsOf(const struct stat& info)
{
    EntryFacts facts;
    facts.mode = info.st_mode;
    facts.links = info.st_nlink;
    facts.size = info.st_size;
    facts.modified = info.st_mtim;
    return facts;
}

// lstat (or stat, following a link) of a name in the folder; false with errno set when it fails.
bool examine(int directoryFd, const std::string& name, int flags, EntryFacts& facts)
{
    struct stat info;
    if (::fstatat(directoryFd, name.c_str(), &info, flags) != 0)
        return false;
    facts = factsOf(info);
    return true;
}

Poco::Timestamp modificationTime(const EntryFacts& facts)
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

// Plain files whose facts may be taken from an earlier read of the folder
// (anything else is examined again each time):
// a change to one reaches the folder's watch. A file with further hard links
// can change through another folder, and a sub-folder's own times change with
// what it holds; those are asked again on every read.
bool rememberable(const EntryFacts& facts)
{
    return S_ISREG(facts.mode) && facts.links == 1;
}

} // namespace

bool FolderScan::guestSees(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.find('\\') == std::string::npos;
}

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
        std::shared_ptr<std::vector<ExaminedEntry>> read = std::make_shared<std::vector<ExaminedEntry>>(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            ExaminedEntry& entry = (*read)[i];
            entry.name = std::move(names[i]);
            entry.known = examine(directoryFd, entry.name, AT_SYMLINK_NOFOLLOW, entry.facts);
        }
        entries = read;
        memory.remember(native, directoryFd, watch, entries);
    }

    for (const ExaminedEntry& examined : *entries)
    {
        const std::string& name = examined.name;
        EntryFacts facts = examined.facts;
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
        entry.hidden = !guestSees(name);
        entry.size = static_cast<unsigned long long>(facts.size);
        entry.modified = modificationTime(facts);
        visit(entry);
    }
}

} // namespace Quorvale
} // namespace Mavrin
