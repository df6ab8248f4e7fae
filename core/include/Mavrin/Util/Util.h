#ifndef MAVRIN_UTIL_UTIL_H
#define MAVRIN_UTIL_UTIL_H

#include <string>
#include <vector>

#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Util {

// Text rules.
// Removes control characters (bytes below 0x20 and 0x7F), "/" and "\" and
// trims blanks at both ends; with allowSeparators true the two separators are
// kept. A clean name comes back unchanged; bytes above 0x7F (UTF-8) are kept.
std::string sanitizeString(const std::string& text, bool allowSeparators);
// Removes leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string trim(const std::string& text);
// True for a non-empty text of ASCII letters and blanks only.
bool isAlphaSpace(const std::string& text);
// True for one plain address "local@domain.tld" (at most 254 bytes): no
// blanks, control characters, quotes or angle brackets, so that the text
// can go into a mail header as it is.
bool isEmailID(const std::string& text);
// True for a non-empty run of decimal digits, optionally after one "-" or "+".
bool isNumeric(const std::string& text);
// Bytes of the well-formed UTF-8 sequence (RFC 3629: no overlong form, no
// surrogate, at most U+10FFFF) that begins at text[at]; 0 when none begins
// there. at must lie inside text.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at);
// True when the whole text is well-formed UTF-8 ("" included).
bool isUtf8(const std::string& text);

// Name rules.
// One path component: not empty, not "." or "..", no "/", "\" or NUL byte.
bool isPathComponent(const std::string& name);
// A name given to a new or renamed item (by the file manager and WebDAV):
// one path component without control characters (below 0x20, and 0x7F),
// which uploads drop too and which break listings, logs and the terminal of
// whoever reads them.
bool isNewItemName(const std::string& name);

// The name rule of every guest's and client's way in (share pages, WebDAV,
// uploads, forwarded file operations). A name beginning with "." is hidden:
// no such route lists, serves, makes, renames or removes it.
enum NameVerdict
{
    NAME_ACCEPTED,
    NAME_HIDDEN,  // answered 404 for an item that should exist, 403 for a new name
    NAME_INVALID, // answered 400
};
// True when a part of the path, "/" or "\" separated, begins with ".".
bool hasHiddenPart(const std::string& path);
// A name given to a new or renamed item: hidden, else accepted only when it
// is isNewItemName, UTF-8 and at most 255 bytes (the longest a file system
// takes).
NameVerdict judgeNewName(const std::string& name);
// Every part of a relative path of folders to be made, judged as a new name
// ("" parts, from doubled or trailing "/", are skipped; "\" is no separator
// here and refuses the part). The first refused part decides.
NameVerdict judgeNewPath(const std::string& path);

// Path rules. Paths are POSIX paths; "native form" means "/" separators only.
// Native form: "\" turned into "/", repeated separators folded into one.
std::string convertPathToNative(const std::string& path);
// A path sent by the web interface (form values arrive decoded) to the
// native path it names: native form; no further decoding, so a name that
// holds "%" stays as it is.
std::string translatePath(const std::string& path);
// The path ending in exactly one "/"; "" stays "".
std::string addEndingSeparator(const std::string& path);
// "dir/name" to name and folder (folder without trailing separator, "/" for
// an item of the file-system root, "" when the path has no separator);
// trailing separators are ignored, so "/a/b/" gives "b" and "/a".
void splitFolder(const std::string& path, std::string& name, std::string& folder);
// The path rule. True when the path is absolute and its real path (symbolic
// links resolved, also for the part that does not exist yet) lies inside one
// of the StorageRoots settings, compared component by component, and not
// inside the core's own folders and files (APPROOT/bin, lib, plugins,
// profile, logs, mavrin.properties, initial-owner-password), even when a
// storage root is configured around them. forWrite also needs the nearest
// existing folder to be writable, and refuses the app root and the folders
// above it (so that no write can rename or remove a core folder as one of
// their entries). withRoots false drops the storage-root test; the core's
// own files stay refused.
bool isAllowedPath(const std::string& path, bool forWrite, bool withRoots);
// The path rule for storage (isAllowedPath(entry, false, true)) over the
// entries of one folder at once: every entry's real path is the folder's own
// plus its name, so the rule answers all of them alike but for the storage
// roots and core items that lie directly in the folder. Symbolic links are
// not covered: their targets must be asked one by one.
struct FolderEntriesVerdict
{
    // The answer for an entry not named in otherwise.
    bool allowed = false;
    // The entries answered the other way.
    std::vector<std::string> otherwise;

    bool allows(const std::string& name) const;
};
// The verdict for the folder's entries, from its real path. A folder whose
// real path cannot be resolved allows nothing.
FolderEntriesVerdict folderEntriesVerdict(const std::string& folder);
// True for an existing regular file or folder that is not reached through a
// symbolic link leading outside the roots (a link is judged by its target,
// which must itself be allowed); FIFOs, device files and sockets are refused.
bool isAllowedFile(const std::string& path);
// isAllowedFile(path) && isAllowedPath(path, false, true) in one step: the
// item is opened without being read and the rule judges the real path the
// kernel resolved (the path is walked only where the kernel cannot tell).
bool isAllowedStoredFile(const std::string& path);
// The same rule for the item fd was opened on from path: what the rule
// judges is what the descriptor reads, even if the path changes meanwhile.
bool isAllowedOpenedFile(int fd, const std::string& path);
// Applies the device's permissions to a new or renamed item (folders 0775,
// files 0664; isFolderTree also walks a folder's contents). Symbolic links
// are left alone. Throws Poco::FileException when the item cannot be changed.
void setCustomPermissions(const std::string& path, bool isFolderTree);

// Sizes and times.
// "0 bytes", "1 byte", "12 bytes", then 1024-based "1.50 KB", "3 MB", "2 GB",
// "TB", "PB" with the given number of decimals (0 to 6).
std::string readableFileSize(long long bytes, int decimals);
// A stored UTC date "YYYY-MM-DD HH:MM:SS" as local time in the same form;
// a text that does not parse comes back unchanged.
std::string localTimeStrFromUTCStr(const std::string& utc);
// A time as "Today 10:15", "Yesterday 09:00" or "Mar 3, 2012", in local time.
std::string localNiceTimeStrFromUTCTime(const Poco::Timestamp& utc);
// The same against a given current time (for tests).
std::string localNiceTimeStrFromUTCTime(const Poco::Timestamp& utc, const Poco::Timestamp& now);

// Addresses.
// The PublicBaseURL setting without a trailing "/"; by default
// "http://HOST:PORT" of HTTPBindAddress and HttpPort (an any-address bind
// names the private address, else 127.0.0.1).
std::string getPublicBaseURL();
// The first site-local IPv4 address of this machine, "" when none.
std::string getPrivateIPAddress();
// The same; false (address untouched) when there is none.
bool getPrivateIPAddress(std::string& address);

// Listings of the core's own formats (for guests' file browsing). Hidden
// entries (names beginning with ".") and entries that fail the path rule or
// isAllowedFile are never listed; texts are XML-escaped.
//
// getFileListXML: "<entries><meta><parentpath>P</parentpath>
// <totalrecords>N</totalrecords></meta>" then one "<entry><name>..</name>
// <path>full path</path><dirpath>folder</dirpath><type>dir|file</type>
// <ext>ext|n/a</ext><size>bytes</size><modified>UTC sortable</modified>
// <isroot>0</isroot></entry>" per item, folders first, each group by name
// case-blind; then "</entries>". dirpath is a folder's own path, a file's
// containing folder. filter "audio" or "pictures" keeps folders and files of
// that kind; "usbdrives" keeps only folders that are mount points; any other
// filter keeps everything. search keeps names holding it, case-blind.
// totalrecords counts every match; start (offset, below 0 read as 0) and
// limit (below 1: no limit) pick the page. A path that is no allowed folder
// gives "<filelistfail></filelistfail>".
std::string getFileListXML(const std::string& path, int start, int limit, const std::string& filter,
                           const std::string& search);
// "<directories>" then one "<directory><name>..</name><path>..</path>
// <dirpath>..</dirpath><isroot>0</isroot></directory>" per sub-folder, by
// name case-blind, then "</directories>"; "<directories></directories>" for
// a path that is no allowed folder.
std::string getDirectoryListXML(const std::string& path);

} // namespace Util
} // namespace Mavrin

#endif
