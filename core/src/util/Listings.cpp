/*
 * Builds XML listings of one folder: a paged, filtered and searched list of files and folders, or
 * a list of its subfolders only. Both public entry points turn the path into a native folder name
 * and check it with the path rules and stat. They then gather its visible entries through
 * readFolder, which applies the path rules, an optional extra rule and a sort that puts folders
 * first. A folder that fails a check, or whose reading throws a Poco exception, yields an empty
 * root element instead of an error.
 */
#include <algorithm>
#include <vector>

#include <sys/stat.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Util/FilteredListings.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Util {

namespace {

// One entry as stat saw it while reading: size is zero for folders, and isMountPoint marks a
// folder on another device than the listed one.
struct ListedItem
{
    std::string name;
    std::string path;
    bool isFolder;
    bool isMountPoint;
    long long size;
    Poco::Timestamp modified;
};

// Folders first, then by name ignoring ASCII case; byte order breaks ties so the order is total.
bool listedBefore(const ListedItem& a, const ListedItem& b)
{
    if (a.isFolder != b.isFolder)
        return a.isFolder;
    const int blind = Poco::icompare(a.name, b.name);
    if (blind != 0)
        return blind < 0;
    // Only names equal ignoring case reach here, e.g. "A" and "a", where byte order puts "A"
    // first.
    return a.name < b.name;
}

std::string withoutTrailingSeparator(const std::string& path)
{
    std::string folder = convertPathToNative(path);
    // convertPathToNative already collapses repeated slashes, so this removes at most the final
    // one, e.g. "/media/usb/" becomes "/media/usb", while a lone "/" is kept so the root stays
    // listable.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool isListableFolder(const std::string& folder, struct stat& info)
{
    // The short circuit means stat runs only after both path rules pass; info is filled for the
    // caller, which needs st_dev.
    return isAllowedPath(folder, false, true) && isAllowedFile(folder) && ::stat(folder.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

// The entries of folder that anyone may see: not hidden, inside the roots, no special files.
std::vector<ListedItem> readFolder(const std::string& folder, dev_t folderDevice, const ListedEntryRule& keep)
{
    std::vector<ListedItem> items;
    // Keeps the root from producing "//name" entries.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    Poco::DirectoryIterator end;
    for (Poco::DirectoryIterator it(folder); it != end; ++it)
    {
        const std::string name = it.name();
        // Skips hidden names, and with them "." and "..".
        if (name.empty() || name[0] == '.')
            continue;
        const std::string full = prefix + name;
        // An empty keep function adds no rule; a set one can still drop entries the path rules
        // allow.
        if (!isAllowedPath(full, false, true) || !isAllowedFile(full) || (keep && !keep(full)))
            continue;
        struct stat info;
        // stat follows links, so a link to a folder is listed as a folder; entries that vanish or
        // cannot be examined are dropped.
        if (::stat(full.c_str(), &info) != 0)
            continue;
        ListedItem item;
        item.name = name;
        item.path = full;
        item.isFolder = S_ISDIR(info.st_mode);
        item.isMountPoint = item.isFolder && info.st_dev != folderDevice;
        item.size = item.isFolder ? 0 : static_cast<long long>(info.st_size);
        item.modified = Poco::Timestamp::fromEpochTime(info.st_mtime);
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(), listedBefore);
    return items;
}

bool passesFilter(const ListedItem& item, const std::string& filter)
{
    if (filter == "usbdrives")
        return item.isMountPoint;
    // Every filter except "usbdrives" keeps all folders, and an unknown or empty filter keeps
    // everything.
    if (item.isFolder)
        return true;
    if (filter == "audio")
        return HTTP::getHTTPContentType(item.name).compare(0, 6, "audio/") == 0;
    if (filter == "pictures")
        return HTTP::getHTTPContentType(item.name).compare(0, 6, "image/") == 0;
    return true;
}

std::string extensionOf(const ListedItem& item)
{
    const std::string::size_type dot = item.name.rfind('.');
    // Examples: "song.mp3" gives "mp3", while ".profile", "archive." and "README" give "n/a".
    if (item.isFolder || dot == std::string::npos || dot == 0 || dot + 1 == item.name.size())
        return "n/a";
    return item.name.substr(dot + 1);
}

} // namespace

std::string getFileListXML(const std::string& path, int start, int limit, const std::string& filter,
                           const std::string& search)
{
    return getFileListXML(path, start, limit, filter, search, ListedEntryRule());
}

std::string getFileListXML(const std::string& path, int start, int limit, const std::string& filter,
                           const std::string& search, const ListedEntryRule& keep)
{
    const std::string folder = withoutTrailingSeparator(path);
    std::vector<ListedItem> items;
    try
    {
        struct stat info;
        if (!isListableFolder(folder, info))
            return "<filelistfail></filelistfail>";
        items = readFolder(folder, info.st_dev, keep);
    }
    catch (const Poco::Exception&)
    {
        return "<filelistfail></filelistfail>";
    }

    // The search is a case-insensitive substring match; an empty search keeps every filtered
    // entry.
    const std::string needle = Poco::toLower(search);
    std::vector<const ListedItem*> matches;
    for (const ListedItem& item : items)
        if (passesFilter(item, filter) && (needle.empty() || Poco::toLower(item.name).find(needle) != std::string::npos))
            matches.push_back(&item);

    std::string name;
    std::string parent;
    splitFolder(folder, name, parent);

    // totalrecords counts every match before paging, so clients can page through it.
    std::string xml = "<entries><meta><parentpath>" + xmlEscape(parent) + "</parentpath><totalrecords>" +
                      Poco::NumberFormatter::format(matches.size()) + "</totalrecords></meta>";
    const size_t first = start > 0 ? static_cast<size_t>(start) : 0;
    // A negative start counts as zero, and a limit of zero or less means all the rest. For 25
    // matches, start 10 and limit 10 emit entries 10 to 19; start 30 emits none.
    const size_t last = limit > 0 ? std::min(matches.size(), first + static_cast<size_t>(limit)) : matches.size();
    for (size_t i = first; i < last; ++i)
    {
        const ListedItem& item = *matches[i];
        // dirpath is the entry itself for a folder and the listed folder for a file.
        xml += "<entry><name>" + xmlEscape(item.name) + "</name><path>" + xmlEscape(item.path) + "</path><dirpath>" +
               xmlEscape(item.isFolder ? item.path : folder) + "</dirpath><type>" + (item.isFolder ? "dir" : "file") +
               "</type><ext>" + xmlEscape(extensionOf(item)) + "</ext><size>" + Poco::NumberFormatter::format(item.size) +
               "</size><modified>" +
               Poco::DateTimeFormatter::format(item.modified, Poco::DateTimeFormat::SORTABLE_FORMAT) +
               "</modified><isroot>0</isroot></entry>";
    }
    return xml + "</entries>";
}

std::string getDirectoryListXML(const std::string& path)
{
    return getDirectoryListXML(path, ListedEntryRule());
}

std::string getDirectoryListXML(const std::string& path, const ListedEntryRule& keep)
{
    const std::string folder = withoutTrailingSeparator(path);
    std::vector<ListedItem> items;
    try
    {
        struct stat info;
        if (!isListableFolder(folder, info))
            return "<directories></directories>";
        items = readFolder(folder, info.st_dev, keep);
    }
    catch (const Poco::Exception&)
    {
        return "<directories></directories>";
    }
    std::string xml = "<directories>";
    for (const ListedItem& item : items)
    {
        // The keep rule has already run on files too; they are only left out of the output here.
        if (!item.isFolder)
            continue;
        const std::string escapedPath = xmlEscape(item.path);
        xml += "<directory><name>" + xmlEscape(item.name) + "</name><path>" + escapedPath + "</path><dirpath>" +
               escapedPath + "</dirpath><isroot>0</isroot></directory>";
    }
    return xml + "</directories>";
}

} // namespace Util
} // namespace Mavrin
