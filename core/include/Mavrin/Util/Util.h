#ifndef MAVRIN_UTIL_UTIL_H
#define MAVRIN_UTIL_UTIL_H

#include <string>

#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Util {

// Text rules.
// Removes control characters, "/" and "\" and trims blanks; with
// allowSeparators true the two separators are kept.
std::string sanitizeString(const std::string& text, bool allowSeparators);
std::string trim(const std::string& text);
bool isAlphaSpace(const std::string& text);
bool isEmailID(const std::string& text);
bool isNumeric(const std::string& text);

// Path rules.
// Native form: "\" turned into "/", repeated separators folded.
std::string convertPathToNative(const std::string& path);
// A request path of the web interface to a native path (decoded, native form).
std::string translatePath(const std::string& path);
// The path ending in exactly one "/".
std::string addEndingSeparator(const std::string& path);
// "dir/name" to name and folder (folder without trailing separator).
void splitFolder(const std::string& path, std::string& name, std::string& folder);
// True when the real path (links resolved, also for the missing part) lies
// inside a storage root, component by component, and not inside the core's
// own folders and files. forWrite also needs a writable folder; withRoots
// false drops the storage-root test (the core's own files stay refused).
bool isAllowedPath(const std::string& path, bool forWrite, bool withRoots);
// Refuses special files (FIFO, device, socket) and links leading outside the roots.
bool isAllowedFile(const std::string& path);
// Applies the device's permissions to a new or renamed item
// (folders 0775, files 0664; isFolderTree also walks a folder's contents).
void setCustomPermissions(const std::string& path, bool isFolderTree);

// Sizes and times.
// "0 bytes", "1 byte", "12 bytes", "1.50 KB", "3 MB", ... with the given decimals.
std::string readableFileSize(long long bytes, int decimals);
// A stored UTC date "YYYY-MM-DD HH:MM:SS" as local time text.
std::string localTimeStrFromUTCStr(const std::string& utc);
// A time as "Today 10:15", "Yesterday 09:00" or "Mar 3, 2012".
std::string localNiceTimeStrFromUTCTime(const Poco::Timestamp& utc);

// Addresses.
std::string getPublicBaseURL();
// The first site-local IPv4 address of this machine, "" when none.
std::string getPrivateIPAddress();

// Listings of the core's own formats (for guests' file browsing).
std::string getFileListXML(const std::string& path, int start, int limit, const std::string& filter,
                           const std::string& search);
std::string getDirectoryListXML(const std::string& path);

} // namespace Util
} // namespace Mavrin

#endif
