#include "support/FolderScan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

Poco::Timestamp modificationTime(const struct stat& info)
{
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(info.st_mtim.tv_sec) * 1000000 +
                           info.st_mtim.tv_nsec / 1000);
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
    errno = 0;
    while (struct dirent* item = ::readdir(directory.get()))
    {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        if (::fstatat(directoryFd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            logSkipped("getFileList " + Poco::FileException(native + "/" + name, errno).displayText());
            continue;
        }
        const bool isLink = S_ISLNK(info.st_mode);
        // Devices, pipes and sockets never pass the file rule.
        if (!isLink && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            continue;
        if (!rules.allows(name, isLink))
            continue;
        if (isLink && !linkStaysInside(share, native + "/" + name))
            continue;
        // The rules above followed the link; its target stands in for it.
        if (isLink && ::fstatat(directoryFd, item->d_name, &info, 0) != 0)
        {
            logSkipped("getFileList " + Poco::FileException(native + "/" + name, errno).displayText());
            continue;
        }
        FolderEntry entry;
        entry.name = name;
        entry.directory = S_ISDIR(info.st_mode);
        entry.regularFile = S_ISREG(info.st_mode);
        entry.hidden = name[0] == '.';
        entry.size = static_cast<unsigned long long>(info.st_size);
        entry.modified = modificationTime(info);
        visit(entry);
    }
}

} // namespace Quorvale
} // namespace Mavrin
