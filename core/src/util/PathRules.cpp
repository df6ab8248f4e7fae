#include <algorithm>
#include <cerrno>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/OpenedPath.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Util {

namespace {

typedef std::vector<std::string> Components;

// Links followed before a path counts as a loop (the kernel's own limit).
const int MAX_LINKS = 40;

Components splitComponents(const std::string& path)
{
    Components parts;
    std::string::size_type begin = 0;
    while (begin <= path.size())
    {
        std::string::size_type end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        if (end > begin)
            parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

std::string joinComponents(const Components& parts)
{
    if (parts.empty())
        return "/";
    std::string path;
    for (const std::string& part : parts)
        path += "/" + part;
    return path;
}

bool isUsablePath(const std::string& path)
{
    return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

// The real path of an absolute path, as components. Existing parts are
// resolved like realpath(3); a missing tail is taken as written (with "."
// and ".." applied), since nothing there can be a link yet. False for a link
// loop or a part that cannot be examined (which is then never allowed).
bool resolveRealPath(const std::string& path, Components& resolved)
{
    resolved.clear();
    if (!isUsablePath(path))
        return false;
    Components initial = splitComponents(path);
    std::deque<std::string> pending(std::make_move_iterator(initial.begin()), std::make_move_iterator(initial.end()));
    // The joined form of resolved, kept along with it rather than joined again for each part.
    std::string candidate;
    candidate.reserve(path.size());
    int links = 0;
    while (!pending.empty())
    {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".")
            continue;
        if (part == "..")
        {
            // resolved is already free of links, so its lexical parent is its real parent.
            if (!resolved.empty())
            {
                candidate.resize(candidate.size() - resolved.back().size() - 1);
                resolved.pop_back();
            }
            continue;
        }
        candidate += '/';
        candidate += part;
        resolved.push_back(std::move(part));
        struct stat info;
        if (::lstat(candidate.c_str(), &info) != 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return false;
        }
        if (!S_ISLNK(info.st_mode))
            continue;
        if (++links > MAX_LINKS)
            return false;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(candidate.c_str(), target, sizeof(target) - 1);
        if (length <= 0)
            return false;
        const std::string linkText(target, static_cast<size_t>(length));
        candidate.resize(candidate.size() - resolved.back().size() - 1);
        resolved.pop_back();
        if (linkText[0] == '/')
        {
            resolved.clear();
            candidate.clear();
        }
        Components linkParts = splitComponents(linkText);
        pending.insert(pending.begin(), std::make_move_iterator(linkParts.begin()),
                       std::make_move_iterator(linkParts.end()));
    }
    return true;
}

// The path with "." and ".." applied as text.
Components lexicalComponents(const std::string& path)
{
    Components result;
    for (const std::string& part : splitComponents(path))
    {
        if (part == ".")
            continue;
        if (part == "..")
        {
            if (!result.empty())
                result.pop_back();
            continue;
        }
        result.push_back(part);
    }
    return result;
}

bool startsWith(const Components& path, const Components& prefix)
{
    if (prefix.size() > path.size())
        return false;
    for (Components::size_type i = 0; i < prefix.size(); ++i)
        if (path[i] != prefix[i])
            return false;
    return true;
}

// The real paths the rule compares against, resolved once per settings
// generation instead of on every call.
struct FixedPaths
{
    unsigned long generation = 0;
    bool appRootResolved = false;
    bool coreItemsResolved = false; // false: one could not be examined, nothing is allowed
    Components appRoot;
    std::vector<Components> coreItems;
    std::vector<Components> storageRoots; // those that could be resolved
};

std::shared_ptr<const FixedPaths> resolveFixedPaths(unsigned long generation)
{
    std::shared_ptr<FixedPaths> fixed = std::make_shared<FixedPaths>();
    fixed->generation = generation;
    const System::Settings& settings = Mavrin::Settings();
    fixed->appRootResolved = resolveRealPath(settings.appRoot(), fixed->appRoot);
    if (fixed->appRootResolved)
    {
        const std::string base = joinComponents(fixed->appRoot);
        const std::string items[] = {base + "/bin",           base + "/lib",
                                     settings.pluginsDir(),   settings.profileRoot(),
                                     settings.logsDir(),      base + "/mavrin.properties",
                                     base + "/initial-owner-password"};
        fixed->coreItemsResolved = true;
        for (const std::string& item : items)
        {
            Components itemParts;
            if (!resolveRealPath(item, itemParts))
                fixed->coreItemsResolved = false;
            fixed->coreItems.push_back(itemParts);
        }
    }
    for (const std::string& root : settings.storageRoots())
    {
        Components rootParts;
        if (resolveRealPath(root, rootParts))
            fixed->storageRoots.push_back(rootParts);
    }
    return fixed;
}

std::shared_ptr<const FixedPaths> fixedPaths()
{
    static std::mutex mutex;
    static std::shared_ptr<const FixedPaths> cached;
    // Read before the settings themselves: a change during the resolution
    // leaves the result older than the settings, so the next call redoes it.
    const unsigned long generation = Mavrin::Settings().generation();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A resolution that failed is tried again: the failure may have passed.
        if (cached && cached->generation == generation && cached->appRootResolved && cached->coreItemsResolved)
            return cached;
    }
    std::shared_ptr<const FixedPaths> fresh = resolveFixedPaths(generation);
    std::lock_guard<std::mutex> lock(mutex);
    cached = fresh;
    return fresh;
}

bool insideStorageRoot(const Components& real, const FixedPaths& fixed)
{
    for (const Components& root : fixed.storageRoots)
        if (startsWith(real, root))
            return true;
    return false;
}

// True when the path is one of the core's own items or lies inside one.
bool insideCoreItems(const Components& real, const FixedPaths& fixed)
{
    // A core item that cannot be examined is kept out of reach entirely.
    if (!fixed.coreItemsResolved)
        return true;
    for (const Components& item : fixed.coreItems)
        if (startsWith(real, item))
            return true;
    return false;
}

bool nearestFolderWritable(Components real)
{
    while (true)
    {
        const std::string candidate = joinComponents(real);
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return ::access(candidate.c_str(), W_OK) == 0;
        if (real.empty())
            return false;
        real.pop_back();
    }
}

void changeMode(const std::string& path, mode_t mode)
{
    if (::chmod(path.c_str(), mode) != 0)
        throw Poco::FileException("Cannot set permissions", path, errno);
}

void applyPermissions(const std::string& path, bool walk)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        throw Poco::FileNotFoundException(path, errno);
    if (S_ISLNK(info.st_mode))
        return;
    if (S_ISREG(info.st_mode))
    {
        changeMode(path, 0664);
        return;
    }
    if (!S_ISDIR(info.st_mode))
        return;
    changeMode(path, 0775);
    if (!walk)
        return;
    DIR* folder = ::opendir(path.c_str());
    if (!folder)
        throw Poco::FileException("Cannot read folder", path, errno);
    std::vector<std::string> children;
    while (struct dirent* entry = ::readdir(folder))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            children.push_back(path + "/" + name);
    }
    ::closedir(folder);
    for (const std::string& child : children)
        applyPermissions(child, true);
}

} // namespace

std::string convertPathToNative(const std::string& path)
{
    std::string native;
    native.reserve(path.size());
    for (char c : path)
    {
        const char separator = (c == '\\') ? '/' : c;
        if (separator == '/' && !native.empty() && native.back() == '/')
            continue;
        native.push_back(separator);
    }
    return native;
}

std::string translatePath(const std::string& path)
{
    return convertPathToNative(path);
}

std::string addEndingSeparator(const std::string& path)
{
    if (path.empty())
        return path;
    std::string::size_type end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    return path.substr(0, end) + "/";
}

void splitFolder(const std::string& path, std::string& name, std::string& folder)
{
    std::string::size_type end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const std::string trimmed = path.substr(0, end);
    const std::string::size_type slash = trimmed.rfind('/');
    if (slash == std::string::npos)
    {
        name = trimmed;
        folder.clear();
        return;
    }
    name = trimmed.substr(slash + 1);
    std::string::size_type folderEnd = slash;
    while (folderEnd > 0 && trimmed[folderEnd - 1] == '/')
        --folderEnd;
    folder = folderEnd == 0 ? std::string("/") : trimmed.substr(0, folderEnd);
}

namespace {

// The path rule for a path already resolved to real components, against one
// resolution of the fixed paths.
bool isAllowedRealPath(const Components& real, bool forWrite, bool withRoots, const FixedPaths& fixed)
{
    if (!fixed.appRootResolved)
        return false;
    if (insideCoreItems(real, fixed))
        return false;
    if (withRoots && !insideStorageRoot(real, fixed))
        return false;
    if (forWrite)
    {
        // Writing in the app root or above it could rename or remove a core folder as one of its entries.
        if (startsWith(fixed.appRoot, real))
            return false;
        if (!nearestFolderWritable(real))
            return false;
    }
    return true;
}

bool isAllowedRealPath(const Components& real, bool forWrite, bool withRoots)
{
    return isAllowedRealPath(real, forWrite, withRoots, *fixedPaths());
}

// The storage rule for an entry of the folder that is none of the fixed
// paths itself: only a fixed path around the folder decides.
bool allowsOtherEntries(const Components& folder, const FixedPaths& fixed)
{
    if (!fixed.appRootResolved || insideCoreItems(folder, fixed))
        return false;
    return insideStorageRoot(folder, fixed);
}

// The fixed paths that are entries of the folder.
void addEntriesOf(const Components& folder, const std::vector<Components>& paths, std::vector<std::string>& names)
{
    for (const Components& path : paths)
        if (path.size() == folder.size() + 1 && startsWith(path, folder))
            names.push_back(path.back());
}

// The file rule up to the link question: an existing regular file or folder
// whose real path resolves; real receives that path.
bool isExaminableFile(const std::string& path, Components& real)
{
    if (!isUsablePath(path))
        return false;
    struct stat target;
    if (::stat(path.c_str(), &target) != 0)
        return false;
    if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode))
        return false;
    return resolveRealPath(path, real);
}

} // namespace

bool openedRealPath(int fd, std::string& real)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof(target)) || target[0] != '/')
        return false;
    std::string text(target, static_cast<size_t>(length));
    // A removed item is named with this mark.
    static const std::string removed = " (deleted)";
    if (text.size() >= removed.size() && text.compare(text.size() - removed.size(), removed.size(), removed) == 0)
        return false;
    real.swap(text);
    return true;
}

bool isAllowedPath(const std::string& path, bool forWrite, bool withRoots)
{
    Components real;
    if (!resolveRealPath(convertPathToNative(path), real))
        return false;
    return isAllowedRealPath(real, forWrite, withRoots);
}

bool FolderEntriesVerdict::allows(const std::string& name) const
{
    for (const std::string& other : otherwise)
        if (other == name)
            return !allowed;
    return allowed;
}

FolderEntriesVerdict folderEntriesVerdict(const std::string& folder)
{
    FolderEntriesVerdict verdict;
    Components real;
    // The entries' paths would fail at the same part of the folder's own.
    if (!resolveRealPath(convertPathToNative(folder), real))
        return verdict;
    const std::shared_ptr<const FixedPaths> fixed = fixedPaths();
    verdict.allowed = allowsOtherEntries(real, *fixed);
    std::vector<std::string> names;
    addEntriesOf(real, fixed->coreItems, names);
    addEntriesOf(real, fixed->storageRoots, names);
    for (const std::string& name : names)
    {
        Components entry = real;
        entry.push_back(name);
        const bool allowed = isAllowedRealPath(entry, false, true, *fixed);
        if (allowed != verdict.allowed &&
            std::find(verdict.otherwise.begin(), verdict.otherwise.end(), name) == verdict.otherwise.end())
            verdict.otherwise.push_back(name);
    }
    return verdict;
}

bool isAllowedFile(const std::string& path)
{
    Components real;
    if (!isExaminableFile(path, real))
        return false;
    // Only an item reached through a link can lead anywhere its path does not say.
    if (real != lexicalComponents(path))
        return isAllowedPath(path, false, true);
    return true;
}

namespace {

// The stored-file rule for an opened item from its status and, when the
// kernel told, its real path (else empty).
bool isAllowedOpenedItem(const struct stat& info, const std::string& opened, const std::string& path)
{
    if (!isUsablePath(path) || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)))
        return false;
    if (!opened.empty())
        return isAllowedRealPath(splitComponents(opened), false, true);
    Components real;
    // Without the kernel's answer the path is walked, which both rules then share.
    if (convertPathToNative(path) != path)
        return isAllowedFile(path) && isAllowedPath(path, false, true);
    if (!isExaminableFile(path, real))
        return false;
    return isAllowedRealPath(real, false, true);
}

} // namespace

OpenedItem::OpenedItem(const std::string& path) : m_path(path), m_info()
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return;
    m_item.reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!m_item.valid())
        return;
    if (::fstat(m_item.get(), &m_info) != 0)
    {
        m_item.reset();
        return;
    }
    openedRealPath(m_item.get(), m_real);
}

bool OpenedItem::isAllowedStoredFile() const
{
    return opened() && isAllowedOpenedItem(m_info, m_real, m_path);
}

bool isAllowedStoredFile(const std::string& path)
{
    return isUsablePath(path) && OpenedItem(path).isAllowedStoredFile();
}

bool isAllowedOpenedFile(int fd, const std::string& path)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return false;
    std::string opened;
    openedRealPath(fd, opened);
    return isAllowedOpenedItem(info, opened, path);
}

void setCustomPermissions(const std::string& path, bool isFolderTree)
{
    applyPermissions(path, isFolderTree);
}

} // namespace Util
} // namespace Mavrin
