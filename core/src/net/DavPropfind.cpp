// PROPFIND and PROPPATCH of the WebDAV handler: the live properties, the
// dead ones the store keeps, and a folder's listing written out in slices.
#include "net/DavHandlerParts.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <Poco/String.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"
#include "net/DavProperties.h"
#include "net/FrontContext.h"
#include "util/ETag.h"

namespace Mavrin {
namespace Net {
namespace Dav {

using Mavrin::Data::Message;
using DavXml::PropName;

namespace {

// Formats in UTC: a time of 0 becomes "1970-01-01T00:00:00Z".
void appendIsoDate(std::string& out, time_t when)
{
    struct tm parts;
    gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    out += text;
}

// The order must match LIVE_NAMES, because each enumerator's value is the index of its element
// name; NOT_LIVE equals the number of names, 11.
enum LiveProperty
{
    CREATIONDATE,
    DISPLAYNAME,
    GETCONTENTLENGTH,
    GETCONTENTTYPE,
    GETETAG,
    GETLASTMODIFIED,
    LOCKDISCOVERY,
    RESOURCETYPE,
    SUPPORTEDLOCK,
    QUOTA_AVAILABLE,
    QUOTA_USED,
    NOT_LIVE
};

const char* const LIVE_NAMES[] = {"creationdate",   "displayname",   "getcontentlength", "getcontenttype",
                                  "getetag",        "getlastmodified", "lockdiscovery",  "resourcetype",
                                  "supportedlock",  "quota-available-bytes", "quota-used-bytes"};

// Only names in the DAV namespace can be live; any other name, and any unknown DAV name, is a dead
// property for the store.
LiveProperty liveProperty(const PropName& name)
{
    if (name.ns != DAV_NS)
        return NOT_LIVE;
    for (int i = 0; i < NOT_LIVE; ++i)
        if (name.name == LIVE_NAMES[i])
            return static_cast<LiveProperty>(i);
    return NOT_LIVE;
}

// One resource as PROPFIND reports it.
struct Entry
{
    // Native file system path, used for stat, statvfs, the store and the lock lookup.
    std::string path;
    std::string href; // encoded
    std::string displayName;
    // Filled by stat or lstat; for a followed link it describes the target.
    struct stat info;
};

// Appends the live property's element; false when the resource has no such value.
bool appendLive(std::string& out, LiveProperty which, const Entry& entry, bool nameOnly)
{
    // With nameOnly (PROPNAME) only empty elements are written, but folders still leave out length
    // and type, as they do when values are written.
    const bool folder = S_ISDIR(entry.info.st_mode);
    if (nameOnly)
    {
        if (folder && (which == GETCONTENTLENGTH || which == GETCONTENTTYPE))
            return false;
        out += "<D:";
        out += LIVE_NAMES[which];
        out += "/>";
        return true;
    }
    switch (which)
    {
    case CREATIONDATE:
        out += "<D:creationdate>";
        // Reports the earlier of st_ctime and st_mtime.
        appendIsoDate(out, entry.info.st_ctime < entry.info.st_mtime ? entry.info.st_ctime : entry.info.st_mtime);
        out += "</D:creationdate>";
        return true;
    case DISPLAYNAME:
        out += "<D:displayname>";
        Mavrin::Util::appendXmlTextRepaired(out, entry.displayName);
        out += "</D:displayname>";
        return true;
    case GETCONTENTLENGTH:
        if (folder)
            return false;
        out += "<D:getcontentlength>" + std::to_string(static_cast<long long>(entry.info.st_size)) +
               "</D:getcontentlength>";
        return true;
    case GETCONTENTTYPE:
        if (folder)
            return false;
        out += "<D:getcontenttype>";
        // The type is looked up from the display name, not from the file's content.
        Mavrin::Util::appendXmlText(out, Mavrin::Util::HTTP::getHTTPContentType(entry.displayName));
        out += "</D:getcontenttype>";
        return true;
    case GETETAG:
        out += "<D:getetag>";
        Mavrin::Util::appendXmlText(out, Mavrin::Util::strongETag(entry.info));
        out += "</D:getetag>";
        return true;
    case GETLASTMODIFIED:
        out += "<D:getlastmodified>";
        Mavrin::Util::HTTP::appendHttpDate(out, static_cast<long long>(entry.info.st_mtime));
        out += "</D:getlastmodified>";
        return true;
    // Lists the locks that DavLocks reports as covering the path.
    case LOCKDISCOVERY: out += lockDiscovery(DavLocks::instance().covering(entry.path)); return true;
    case RESOURCETYPE:
        out += folder ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
        return true;
    case SUPPORTEDLOCK: out += SUPPORTED_LOCK; return true;
    case QUOTA_AVAILABLE:
    case QUOTA_USED:
    {
        // The plug-in's answer names no size limit: the file system's figures stand for it.
        struct statvfs space;
        // When statvfs fails the property is left out, so a PROP request reports it under 404.
        if (::statvfs(entry.path.c_str(), &space) != 0)
            return false;
        // Block counts are in f_frsize units, with f_bsize used when that is zero. With a unit of
        // 4096, f_bavail 1000 gives 4096000 bytes available; f_blocks 5000 and f_bfree 1200 give
        // 3800 × 4096 = 15564800 bytes used.
        const unsigned long long unit = space.f_frsize ? space.f_frsize : space.f_bsize;
        const unsigned long long value =
            which == QUOTA_AVAILABLE ? space.f_bavail * unit : (space.f_blocks - space.f_bfree) * unit;
        const std::string name = LIVE_NAMES[which];
        out += "<D:" + name + ">" + std::to_string(value) + "</D:" + name + ">";
        return true;
    }
    default: return false;
    }
}

// One propstat block: the properties, then a status line of "HTTP/1.1", the code and
// reason(status).
void appendPropstat(std::string& out, const std::string& props, int status)
{
    out += "<D:propstat><D:prop>";
    out += props;
    out += "</D:prop><D:status>HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += reason(status);
    out += "</D:status></D:propstat>";
}

void appendEntry(std::string& out, const Entry& entry, const DavXml::Propfind& request,
                 const DavProperties::Values& dead)
{
    out += "<D:response><D:href>";
    Mavrin::Util::appendXmlText(out, entry.href);
    out += "</D:href>";
    // For an explicit prop list each name goes into one of two groups. Empty groups are left out,
    // so a response carries a 200 block, a 404 block or both.
    if (request.kind == DavXml::Propfind::PROP)
    {
        std::string found;
        std::string missing;
        for (const PropName& name : request.props)
        {
            const LiveProperty live = liveProperty(name);
            if (live != NOT_LIVE)
            {
                // A live name the resource has no value for, such as getcontentlength on a folder,
                // is reported as missing.
                if (!appendLive(found, live, entry, false))
                    missing += DavXml::emptyTag(name);
                continue;
            }
            // Names absent from the store are missing. Stored values are XML content serialized at
            // PROPPATCH time and are inserted unescaped.
            DavProperties::Values::const_iterator value = dead.find(name);
            if (value == dead.end())
                missing += DavXml::emptyTag(name);
            else
                found += DavXml::openTag(name) + value->second + DavXml::closeTag(name);
        }
        if (!found.empty())
            appendPropstat(out, found, 200);
        if (!missing.empty())
            appendPropstat(out, missing, 404);
    }
    else
    {
        // ALLPROP and PROPNAME share this branch; names switches the output to empty elements.
        const bool names = request.kind == DavXml::Propfind::PROPNAME;
        std::string found;
        for (int i = 0; i < NOT_LIVE; ++i)
        {
            const LiveProperty live = static_cast<LiveProperty>(i);
            // The quota properties appear only when named in props. parsePropfind fills props only
            // from an allprop's DAV:include, so a PROPNAME answer never lists them.
            bool wanted = live != QUOTA_AVAILABLE && live != QUOTA_USED;
            for (const PropName& name : request.props)
                wanted = wanted || liveProperty(name) == live;
            if (wanted)
                appendLive(found, live, entry, names);
        }
        for (const auto& value : dead)
            found += names ? DavXml::emptyTag(value.first)
                           : DavXml::openTag(value.first) + value.second + DavXml::closeTag(value.first);
        // This branch always writes a single 200 block, since no property is reported as missing
        // in these modes.
        appendPropstat(out, found, 200);
    }
    out += "</D:response>";
}

// Whether a folder's entries need the full path rule each: only when the app
// root lies below it could one of them be a core folder.
bool membersNeedPathRule(const std::string& folder)
{
    // realpath resolves links and ".." in both paths, so the containment test compares real
    // locations; if either call fails, the stricter rule is chosen.
    char realFolder[PATH_MAX];
    char realApp[PATH_MAX];
    if (!::realpath(folder.c_str(), realFolder) || !::realpath(Mavrin::Settings().appRoot().c_str(), realApp))
        return true;
    return DavLocks::inside(realApp, realFolder, true);
}

// A folder member as PROPFIND lists it; false for hidden names, what the path
// rule refuses and special files.
bool memberEntry(const std::string& folder, const std::string& base, bool strict, const char* name, Entry& entry)
{
    // The share's path rule reads "\" as "/": such a name would be listed but never reachable.
    if (name[0] == '.' || std::strchr(name, '\\'))
        return false;
    // Names starting with "." and names holding a backslash have been rejected above.
    entry.displayName = name;
    // Avoids a double slash at the root: "/" and "x" give "/x".
    entry.path = folder == "/" ? "/" + entry.displayName : folder + "/" + entry.displayName;
    // lstat comes first, so a link is noticed rather than silently followed.
    if (::lstat(entry.path.c_str(), &entry.info) != 0)
        return false;
    // Links, and every member when strict is set, must pass the path and file checks and are then
    // stat'ed again so info describes the target; a dangling link fails here and is skipped.
    if (S_ISLNK(entry.info.st_mode) || strict)
    {
        if (!Mavrin::Util::isAllowedPath(entry.path, false, true) || !Mavrin::Util::isAllowedFile(entry.path) ||
            ::stat(entry.path.c_str(), &entry.info) != 0)
            return false;
    }
    // Devices, sockets, pipes and other special files are not listed.
    if (!S_ISREG(entry.info.st_mode) && !S_ISDIR(entry.info.st_mode))
        return false;
    // base ends in "/", so the href is the folder's href plus the encoded name, with "/" added for
    // folders.
    entry.href = base;
    appendEncoded(entry.href, entry.displayName);
    if (S_ISDIR(entry.info.st_mode))
        entry.href += '/';
    return true;
}

// A Depth 1 answer, written out while the folder is read: the folder itself,
// then its members a slice at a time, so that no folder's answer is whole in
// memory.
class MembersStream : public ReplyStream
{
public:
    MembersStream(const Entry& self, const DavXml::Propfind& request, bool withDead)
        : m_self(self), m_request(request), m_withDead(withDead)
    {
    }
    ~MembersStream() override
    {
        if (m_dir)
            ::closedir(m_dir);
    }

    // Called again and again until it returns false, each call appending to out. The first call
    // writes the multistatus opening and the folder's own response. Later calls add members until
    // out holds at least SLICE bytes, and the last call closes the multistatus.
    bool next(std::string& out) override
    {
        // 256 KiB. The size is checked before each member, so a slice can run one response past
        // it.
        static const std::size_t SLICE = 256 * 1024;
        DavProperties& store = DavProperties::instance();
        if (!m_started)
        {
            m_started = true;
            out += MULTISTATUS_OPEN;
            DavProperties::Values dead;
            if (m_withDead)
                store.read(m_self.path, dead);
            appendEntry(out, m_self, m_request, dead);
            // When no row lies below the folder, members skip the store entirely; when anyBelow
            // cannot tell, it answers true and the reads go on.
            m_withDead = m_withDead && store.anyBelow(m_self.path);
            // If the folder cannot be opened, m_dir stays null and the answer holds only the
            // folder's own response.
            m_dir = ::opendir(m_self.path.c_str());
            m_strict = membersNeedPathRule(m_self.path);
            m_base = m_self.href;
            // Ensures the separator that memberEntry relies on when it appends names to m_base.
            if (m_base.empty() || m_base.back() != '/')
                m_base += '/';
        }
        const DavProperties::Values none;
        while (m_dir && out.size() < SLICE)
        {
            struct dirent* item = ::readdir(m_dir);
            // End of the folder: closing here makes the check below finish the answer on this
            // call.
            if (!item)
            {
                ::closedir(m_dir);
                m_dir = nullptr;
                break;
            }
            Entry member;
            // A skipped member costs only the read of its directory entry.
            if (!memberEntry(m_self.path, m_base, m_strict, item->d_name, member))
                continue;
            DavProperties::Values dead;
            if (m_withDead)
                store.read(member.path, dead);
            appendEntry(out, member, m_request, dead);
        }
        // Entries may remain, so the caller must call again.
        if (m_dir)
            return true;
        out += MULTISTATUS_CLOSE;
        return false;
    }

private:
    // Held by value because the stream is used after the propfind() call that built it has
    // returned.
    const Entry m_self;
    const DavXml::Propfind m_request;
    // Starts as whether dead properties are wanted at all, and is narrowed on the first call.
    bool m_withDead;
    bool m_started = false;
    bool m_strict = true;
    std::string m_base;
    DIR* m_dir = nullptr;
};

} // namespace

// Checks conditions, then Depth, then the body. Depth 0, or Depth 1 on a file, is answered with
// one response; a folder at Depth 1 gets a MembersStream.
Reply propfind(Job& job)
{
    if (!conditionsHold(job))
        return text(412);
    // No Depth means infinity. A whole tree in one answer is refused, as RFC 4918 allows: its cost has no bound.
    const std::string depthText = Poco::toLower(header(job.request, "depth"));
    // Depth is compared in lowercase, so "Infinity" is refused too.
    if (depthText.empty() || depthText == "infinity")
        return xml(403, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\">"
                        "<D:propfind-finite-depth/></D:error>\n");
    if (depthText != "0" && depthText != "1")
        return text(400, "Depth must be 0 or 1.\n");
    std::string content;
    // A nonzero result is an HTTP status, as for a body over maxFormBytes, and is sent as the
    // reply.
    const int read = readBody(job.body, job.context.config.maxFormBytes, content);
    job.bodyRead = true;
    if (read != 0)
        return text(read);
    DavXml::Propfind request;
    // A missing or blank body counts as success, with a default request.
    if (!DavXml::parsePropfind(content, request))
        return refusedBody(content, "propfind");

    Entry self;
    // stat follows links, so a link at the request path reports its target.
    if (::stat(job.path.c_str(), &self.info) != 0)
        return text(404);
    self.path = job.path;
    self.href = hrefFor(job.href, S_ISDIR(self.info.st_mode));
    // At the share's root, the share's name takes the place of the last path segment.
    self.displayName = job.atShareRoot ? job.shareName : lastName(job.href);

    // The store is needed for ALLPROP and PROPNAME, and for PROP only if some requested name is
    // not live; the lambda runs at once.
    const bool withDead = request.kind != DavXml::Propfind::PROP || [&request]() {
        for (const PropName& name : request.props)
            if (liveProperty(name) == NOT_LIVE)
                return true;
        return false;
    }();
    if (S_ISDIR(self.info.st_mode) && depthText == "1")
    {
        // An empty 207 body with a stream attached; the stream writes the multistatus itself.
        Reply response = xml(207, std::string());
        response.stream = std::make_shared<MembersStream>(self, request, withDead);
        return response;
    }
    // Depth 0, or Depth 1 on a file, which has no members.
    std::string out = MULTISTATUS_OPEN;
    DavProperties::Values dead;
    if (withDead)
        DavProperties::instance().read(self.path, dead);
    appendEntry(out, self, request, dead);
    out += MULTISTATUS_CLOSE;
    return xml(207, out);
}

Reply proppatch(Job& job)
{
    if (!conditionsHold(job))
        return text(412);
    std::string blocked;
    // When mayChange refuses, the reply comes from locked() before the body is read.
    if (!mayChange(job, job.path, false, false, blocked))
        return locked(job.href);
    std::string content;
    const int read = readBody(job.body, job.context.config.maxFormBytes, content);
    job.bodyRead = true;
    if (read != 0)
        return text(read);
    struct stat info;
    // The resource must exist; otherwise the reply is 404 and nothing is parsed or stored.
    if (::stat(job.path.c_str(), &info) != 0)
        return text(404);
    std::vector<DavXml::PropPatchStep> steps;
    if (!DavXml::parsePropPatch(content, steps))
        return refusedBody(content, "propertyupdate");
    std::string refused;
    std::string others;
    // A name patched several times is reported once, in the group chosen at its first step; live
    // names go to the refused group because they cannot be set or removed here.
    std::set<PropName> seen;
    for (const DavXml::PropPatchStep& step : steps)
        if (seen.insert(step.name).second)
            (liveProperty(step.name) != NOT_LIVE ? refused : others) += DavXml::emptyTag(step.name);
    std::string out = MULTISTATUS_OPEN;
    out += "<D:response><D:href>" + Mavrin::Util::xmlEscape(hrefFor(job.href, S_ISDIR(info.st_mode))) + "</D:href>";
    // If the patch names any live property, nothing is stored: the live names get 403 and all the
    // others 424, as the update is all or nothing.
    if (!refused.empty())
    {
        appendPropstat(out, refused, 403);
        if (!others.empty())
            appendPropstat(out, others, 424);
    }
    else
    {
        // apply stores every step in one transaction; on failure nothing changed, and the client
        // gets 500 instead of a multistatus.
        if (!DavProperties::instance().apply(job.path, steps))
            return text(500, "The properties could not be stored.\n");
        // Every name here succeeded. others is never empty, because parsePropPatch fails on a
        // patch without steps.
        appendPropstat(out, others, 200);
    }
    out += "</D:response>";
    out += MULTISTATUS_CLOSE;
    return xml(207, out);
}
} // namespace Dav
} // namespace Net
} // namespace Mavrin
