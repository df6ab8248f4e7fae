#include "net/WebDAVHandler.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <Poco/Logger.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"
#include "net/DavLocks.h"
#include "net/DavProperties.h"
#include "net/DavTree.h"
#include "net/DavXml.h"
#include "net/DurableFileWriter.h"
#include "net/ErrnoStatus.h"
#include "net/FrontContext.h"
#include "util/ETag.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::Message;
using DavXml::PropName;

namespace {

const char* const DAV_NS = "DAV:";
const char* const XML_TYPE = "application/xml; charset=utf-8";
const char* const MULTISTATUS_OPEN = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
const char* const MULTISTATUS_CLOSE = "</D:multistatus>\n";
const long DEFAULT_LOCK_SECONDS = 3600;
// An unread body up to this size is read away so the connection can go on.
const long long DRAIN_LIMIT = 1024 * 1024;

Poco::Logger& logger()
{
    return Poco::Logger::get("WebDAV");
}

const char* reason(int status)
{
    switch (status)
    {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 502: return "Bad Gateway";
    case 507: return "Insufficient Storage";
    default: return "Internal Server Error";
    }
}

int statusForError(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR: return 409;
    case EACCES:
    case EPERM:
    case EROFS: return 403;
    case EEXIST:
    case ENOTEMPTY: return 409;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return 507;
    default: return 500;
    }
}

DavResponse text(int status, const std::string& body = std::string())
{
    DavResponse response;
    response.status = status;
    response.body = body.empty() && status >= 400 ? std::string(reason(status)) + "\n" : body;
    response.contentType = response.body.empty() ? "" : "text/plain; charset=utf-8";
    return response;
}

DavResponse xml(int status, const std::string& body)
{
    DavResponse response;
    response.status = status;
    response.body = body;
    response.contentType = XML_TYPE;
    return response;
}

std::string header(const DavRequest& request, const char* name)
{
    std::map<std::string, std::string>::const_iterator it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

bool hasHeader(const DavRequest& request, const char* name)
{
    return request.headers.count(name) > 0;
}

std::string responseField(const boost::shared_ptr<Message>& answer, const std::string& field)
{
    if (!answer)
        return std::string();
    Message::RowMap::const_iterator row = answer->rows().find("HTTPResponse");
    if (row == answer->rows().end())
        return std::string();
    Mavrin::Data::VariantRow::FieldMap::const_iterator it = row->second.fields().find(field);
    return it == row->second.fields().end() ? std::string() : it->second.getString();
}

bool hasResponseField(const boost::shared_ptr<Message>& answer, const std::string& field)
{
    if (!answer)
        return false;
    Message::RowMap::const_iterator row = answer->rows().find("HTTPResponse");
    return row != answer->rows().end() && row->second.fields().count(field) > 0;
}

std::string withoutControls(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '"' && c != '\\')
            out += c;
    return out;
}

std::string trimmed(const std::string& path)
{
    return DavLocks::normalized(path);
}

std::string parentOf(const std::string& path)
{
    const std::string clean = trimmed(path);
    const std::string::size_type slash = clean.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return clean.substr(0, slash);
}

std::string lastName(const std::string& path)
{
    const std::string clean = trimmed(path);
    const std::string::size_type slash = clean.rfind('/');
    return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// Percent-encodes a decoded path for an href: the unreserved bytes of
// RFC 3986 and the separator "/" stay; every other byte is escaped, so any
// name on disk, whatever its bytes, gives an href of plain ASCII.
void appendEncoded(std::string& out, const std::string& path)
{
    static const char* const HEX = "0123456789ABCDEF";
    for (unsigned char c : path)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/')
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}

std::string encoded(const std::string& path)
{
    std::string out;
    out.reserve(path.size() + 16);
    appendEncoded(out, path);
    return out;
}

void appendHttpDate(std::string& out, time_t when)
{
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm parts;
    gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[parts.tm_wday], parts.tm_mday,
                  MONTHS[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    out += text;
}

void appendIsoDate(std::string& out, time_t when)
{
    struct tm parts;
    gmtime_r(&when, &parts);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    out += text;
}

// A path component that the pages never show.
bool hasHiddenPart(const std::string& path)
{
    std::string::size_type start = 0;
    while (start <= path.size())
    {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start && path[start] == '.')
            return true;
        start = end + 1;
    }
    return false;
}

const char* const HIDDEN_NAME = "Names beginning with \".\" are hidden and cannot be written.\n";

// A name a request gives an item (PUT, MKCOL, LOCK, a Destination) follows
// the file manager's rule and is UTF-8, so that every listing can show it.
bool isAcceptedName(const std::string& name)
{
    return Mavrin::Util::isNewItemName(name) && Mavrin::Util::isUtf8(name);
}

DavResponse refusedName()
{
    return text(400, "A name must be UTF-8 without control characters or \"\\\".\n");
}

// "share/<name>/<rest>": name and rest ("" at the share's root).
void splitShareOperation(const std::string& operation, std::string& share, std::string& rest)
{
    const std::string relative = operation.size() > 6 ? operation.substr(6) : std::string();
    const std::string::size_type slash = relative.find('/');
    share = relative.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : relative.substr(slash + 1);
}

bool isShareRoot(const std::string& operation)
{
    std::string share;
    std::string rest;
    splitShareOperation(operation, share, rest);
    return rest.find_first_not_of('/') == std::string::npos;
}

// Reads the whole body (up to limit bytes) into out: 0, 413 when larger, 400 when it broke off.
int readBody(DavBody& body, long long limit, std::string& out)
{
    out.clear();
    if (!body.present())
        return 0;
    if (body.length() > limit)
        return 413;
    char buffer[16384];
    while (true)
    {
        const long got = body.read(buffer, sizeof(buffer));
        if (got == 0)
            return 0;
        if (got < 0)
            return 400;
        if (static_cast<long long>(out.size()) + got > limit)
            return 413;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// The 400 for an XML body that the parser refused, saying why.
DavResponse refusedBody(const std::string& content, const std::string& element)
{
    if (DavXml::nesting(content) > DavXml::MAX_DEPTH)
        return text(400, "The body nests deeper than " + std::to_string(DavXml::MAX_DEPTH) + " elements.\n");
    return text(400, "The body is not a well-formed " + element + " element.\n");
}

// What the plug-in said about one address.
struct Verdict
{
    Exchange::Outcome outcome = Exchange::CANCELLED;
    boost::shared_ptr<Message> answer;
    bool allow = false;
    bool allowWrite = false;
    std::string path; // native, no trailing "/"
    std::string base; // the share address of the resource, decoded
};

Verdict ask(FrontContext& context, const boost::shared_ptr<Message>& check)
{
    Verdict verdict;
    verdict.outcome = context.run(check, verdict.answer);
    if (verdict.outcome != Exchange::ANSWERED || hasResponseField(verdict.answer, "AUTHENTICATION_REALM"))
        return verdict;
    verdict.allow = responseField(verdict.answer, "ALLOW") == "1";
    verdict.allowWrite = verdict.allow && responseField(verdict.answer, "ALLOW_WRITE") == "1";
    verdict.path = responseField(verdict.answer, "DIRNAME");
    if (!verdict.path.empty())
        verdict.path = trimmed(Mavrin::Util::convertPathToNative(verdict.path));
    verdict.base = responseField(verdict.answer, "BASE");
    return verdict;
}

// The response for a check that did not end in an answer with a verdict.
bool unanswered(const Verdict& verdict, DavResponse& response)
{
    switch (verdict.outcome)
    {
    case Exchange::ANSWERED: break;
    case Exchange::SILENT: response = text(204, ""); return true;
    case Exchange::TIMED_OUT: response = text(504, "The request was not answered in time.\n"); return true;
    default:
        response = text(503, "The server is stopping.\n");
        response.closeConnection = true;
        return true;
    }
    if (!hasResponseField(verdict.answer, "AUTHENTICATION_REALM"))
        return false;
    response = DavResponse();
    response.status = 401;
    response.headers.emplace_back("WWW-Authenticate",
                                  "Basic realm=\"" + withoutControls(responseField(verdict.answer,
                                                                                   "AUTHENTICATION_REALM")) +
                                      "\", charset=\"UTF-8\"");
    const char* body = verdict.answer->getRawData();
    if (body)
        response.body.assign(body, static_cast<std::size_t>(verdict.answer->getRawDataLen()));
    response.contentType = withoutControls(responseField(verdict.answer, "Content-Type"));
    if (response.contentType.empty() && !response.body.empty())
        response.contentType = "text/html; charset=utf-8";
    return true;
}

// Who sends the request, as a lock remembers its taker: the owner, or a guest
// by the name of the credentials the plug-in checked before any write.
std::string principalOf(const DavRequest& request)
{
    if (request.check->getAuthRole() == Mavrin::Data::AuthKey::ROLE_OWNER)
        return "owner";
    std::string name = request.check->getAuthUser();
    if (name.empty())
    {
        Message::RowMap::const_iterator row = request.check->rows().find("HTTPRequest");
        if (row != request.check->rows().end())
        {
            Mavrin::Data::VariantRow::FieldMap::const_iterator info = row->second.fields().find("CRED_INFO");
            if (info != row->second.fields().end())
                name = info->second.getString().substr(0, info->second.getString().find(':'));
        }
    }
    return name.empty() ? std::string() : "guest:" + name;
}

// Everything one request works with.
struct Job
{
    FrontContext& context;
    const DavRequest& request;
    DavBody& body;
    bool bodyRead = false;
    std::string path;       // native path of the resource
    std::string href;       // decoded address of the resource, without trailing "/"
    std::string shareName;
    bool atShareRoot = false;
    std::string destination;     // native destination path (COPY, MOVE)
    std::string destinationHref; // decoded
    std::vector<IfList> conditions;
    std::set<std::string> tokens; // lock tokens the If header names
    std::string principal;        // who asks: a lock token is theirs only when they took the lock

    Job(FrontContext& c, const DavRequest& r, DavBody& b) : context(c), request(r), body(b) {}
};

std::string hrefFor(const std::string& decoded, bool folder)
{
    std::string out = encoded(decoded);
    if (folder && (out.empty() || out.back() != '/'))
        out += '/';
    return out;
}

std::string lockTokenOf(const std::string& headerValue)
{
    std::string value = Mavrin::Util::trim(headerValue);
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
        value = value.substr(1, value.size() - 2);
    return value;
}

// The decoded path of an address in an If header tag or a Destination: an absolute URI's path or a path.
bool addressPath(const std::string& address, std::string& host, std::string& path)
{
    std::string rest = address;
    host.clear();
    const std::string::size_type scheme = rest.find("://");
    if (scheme != std::string::npos && rest.find('/') > scheme)
    {
        const std::string::size_type start = scheme + 3;
        const std::string::size_type slash = rest.find('/', start);
        host = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/')
        return false;
    const std::string::size_type end = rest.find_first_of("?#");
    if (end != std::string::npos)
        rest.erase(end);
    return RequestMapper::percentDecode(rest, path);
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Host names compare case-blind; a Destination without a port names the host alone.
bool sameHost(const std::string& destination, const std::string& host)
{
    const auto split = [](const std::string& text, std::string& name, std::string& port) {
        const std::string lower = lowerCase(text);
        const std::string::size_type bracket = lower.rfind(']');
        const std::string::size_type colon = lower.rfind(':');
        if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        {
            name = lower;
            port.clear();
        }
        else
        {
            name = lower.substr(0, colon);
            port = lower.substr(colon + 1);
        }
    };
    std::string destinationName, destinationPort, hostName, hostPort;
    split(destination, destinationName, destinationPort);
    split(host, hostName, hostPort);
    if (destinationName != hostName)
        return false;
    if (destinationPort.empty())
        return true;
    return destinationPort == (hostPort.empty() ? std::string("80") : hostPort);
}

// --- Locks and conditions --------------------------------------------------------------------------

struct ResourceState
{
    std::string path;
    bool exists = false;
    std::string etag;
};

ResourceState stateOf(const std::string& path)
{
    ResourceState state;
    state.path = path;
    struct stat info;
    if (!path.empty() && ::stat(path.c_str(), &info) == 0)
    {
        state.exists = true;
        state.etag = Mavrin::Util::strongETag(info);
    }
    return state;
}

// A token is a held lock's only for the principal who took it.
bool tokenFits(const std::string& token, const std::string& principal, const std::string& path)
{
    if (path.empty())
        return DavLocks::instance().exists(token, principal);
    for (const std::string& covered : {path, parentOf(path)})
        for (const DavLock& lock : DavLocks::instance().covering(covered))
            if (lock.token == token && lock.principal == principal)
                return true;
    return false;
}

bool conditionHolds(const IfCondition& condition, const std::string& principal, const ResourceState& state,
                    bool known)
{
    bool holds;
    if (condition.entityTag)
        holds = known && state.exists && condition.value == state.etag;
    else
        holds = tokenFits(condition.value, principal, known ? state.path : std::string());
    return condition.negated ? !holds : holds;
}

// The If header: true when one of its lists holds for the resource it names.
bool conditionsHold(const Job& job)
{
    if (job.conditions.empty())
        return true;
    const ResourceState self = stateOf(job.path);
    ResourceState target;
    if (!job.destination.empty())
        target = stateOf(job.destination);
    for (const IfList& list : job.conditions)
    {
        const ResourceState* state = &self;
        bool known = true;
        if (!list.tag.empty())
        {
            std::string host;
            std::string path;
            if (addressPath(list.tag, host, path) && trimmed(path) == job.href)
                state = &self;
            else if (addressPath(list.tag, host, path) && !job.destination.empty() &&
                     trimmed(path) == job.destinationHref)
                state = &target;
            else
                known = false;
        }
        bool all = true;
        for (const IfCondition& condition : list.conditions)
            if (!conditionHolds(condition, job.principal, *state, known))
            {
                all = false;
                break;
            }
        if (all)
            return true;
    }
    return false;
}

// A lock held over a write is passed when the request names its token and
// comes from the lock's principal: one token per lock root will do (shared
// locks on one root are equal).
bool locksPassed(const std::vector<DavLock>& locks, const Job& job, std::string& blocked)
{
    std::map<std::string, bool> roots;
    for (const DavLock& lock : locks)
        roots[lock.path] = roots[lock.path] || (job.tokens.count(lock.token) > 0 && lock.principal == job.principal);
    for (const auto& root : roots)
        if (!root.second)
        {
            blocked = root.first;
            return false;
        }
    return true;
}

// May the request change path? membership: it adds or removes path in its
// folder; tree: it changes everything below path too.
bool mayChange(const Job& job, const std::string& path, bool membership, bool tree, std::string& blocked)
{
    DavLocks& locks = DavLocks::instance();
    std::vector<DavLock> held = locks.covering(path);
    if (membership)
        for (const DavLock& lock : locks.covering(parentOf(path)))
            if (lock.path == parentOf(path))
                held.push_back(lock);
    if (tree)
    {
        const std::vector<DavLock> inside = locks.below(path);
        held.insert(held.end(), inside.begin(), inside.end());
    }
    return locksPassed(held, job, blocked);
}

DavResponse locked(const std::string& blockedHref)
{
    DavResponse response = xml(423, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                "<D:error xmlns:D=\"DAV:\"><D:lock-token-submitted><D:href>") +
                                        Mavrin::Util::xmlEscape(encoded(blockedHref)) +
                                        "</D:href></D:lock-token-submitted></D:error>\n");
    return response;
}

// The address of a native path below the resource's own.
std::string hrefOfPath(const std::string& base, const std::string& baseHref, const std::string& path)
{
    if (path == base)
        return baseHref;
    if (DavLocks::inside(path, base, false))
        return baseHref + path.substr(base.size());
    return baseHref;
}

std::string lockDiscovery(const std::vector<DavLock>& locks)
{
    std::string out = "<D:lockdiscovery>";
    for (const DavLock& lock : locks)
    {
        out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
        out += lock.exclusive ? "<D:exclusive/>" : "<D:shared/>";
        out += "</D:lockscope><D:depth>";
        out += lock.infinite ? "infinity" : "0";
        out += "</D:depth>";
        if (!lock.owner.empty())
            out += "<D:owner>" + lock.owner + "</D:owner>";
        out += "<D:timeout>Second-" + std::to_string(lock.seconds) + "</D:timeout>";
        out += "<D:locktoken><D:href>" + Mavrin::Util::xmlEscape(lock.token) + "</D:href></D:locktoken>";
        out += "<D:lockroot><D:href>" + Mavrin::Util::xmlEscape(lock.href) + "</D:href></D:lockroot>";
        out += "</D:activelock>";
    }
    out += "</D:lockdiscovery>";
    return out;
}

const char* const SUPPORTED_LOCK = "<D:supportedlock>"
                                   "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope>"
                                   "<D:locktype><D:write/></D:locktype></D:lockentry>"
                                   "<D:lockentry><D:lockscope><D:shared/></D:lockscope>"
                                   "<D:locktype><D:write/></D:locktype></D:lockentry>"
                                   "</D:supportedlock>";

// --- Properties ------------------------------------------------------------------------------------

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
    std::string path;
    std::string href; // encoded
    std::string displayName;
    struct stat info;
};

// Appends the live property's element; false when the resource has no such value.
bool appendLive(std::string& out, LiveProperty which, const Entry& entry, bool nameOnly)
{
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
        appendHttpDate(out, entry.info.st_mtime);
        out += "</D:getlastmodified>";
        return true;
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
        if (::statvfs(entry.path.c_str(), &space) != 0)
            return false;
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

void appendPropstat(std::string& out, const std::string& props, int status)
{
    out += "<D:propstat><D:prop>";
    out += props;
    out += "</D:prop><D:status>HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += status == 200 ? "OK" : reason(status);
    out += "</D:status></D:propstat>";
}

void appendEntry(std::string& out, const Entry& entry, const DavXml::Propfind& request,
                 const DavProperties::Values& dead)
{
    out += "<D:response><D:href>";
    Mavrin::Util::appendXmlText(out, entry.href);
    out += "</D:href>";
    if (request.kind == DavXml::Propfind::PROP)
    {
        std::string found;
        std::string missing;
        for (const PropName& name : request.props)
        {
            const LiveProperty live = liveProperty(name);
            if (live != NOT_LIVE)
            {
                if (!appendLive(found, live, entry, false))
                    missing += DavXml::emptyTag(name);
                continue;
            }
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
        const bool names = request.kind == DavXml::Propfind::PROPNAME;
        std::string found;
        for (int i = 0; i < NOT_LIVE; ++i)
        {
            const LiveProperty live = static_cast<LiveProperty>(i);
            bool wanted = live != QUOTA_AVAILABLE && live != QUOTA_USED;
            for (const PropName& name : request.props)
                wanted = wanted || liveProperty(name) == live;
            if (wanted)
                appendLive(found, live, entry, names);
        }
        for (const auto& value : dead)
            found += names ? DavXml::emptyTag(value.first)
                           : DavXml::openTag(value.first) + value.second + DavXml::closeTag(value.first);
        appendPropstat(out, found, 200);
    }
    out += "</D:response>";
}

// Whether a folder's entries need the full path rule each: only when the app
// root lies below it could one of them be a core folder.
bool membersNeedPathRule(const std::string& folder)
{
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
    entry.displayName = name;
    entry.path = folder == "/" ? "/" + entry.displayName : folder + "/" + entry.displayName;
    if (::lstat(entry.path.c_str(), &entry.info) != 0)
        return false;
    if (S_ISLNK(entry.info.st_mode) || strict)
    {
        if (!Mavrin::Util::isAllowedPath(entry.path, false, true) || !Mavrin::Util::isAllowedFile(entry.path) ||
            ::stat(entry.path.c_str(), &entry.info) != 0)
            return false;
    }
    if (!S_ISREG(entry.info.st_mode) && !S_ISDIR(entry.info.st_mode))
        return false;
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

    bool next(std::string& out) override
    {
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
            m_withDead = m_withDead && store.anyBelow(m_self.path);
            m_dir = ::opendir(m_self.path.c_str());
            m_strict = membersNeedPathRule(m_self.path);
            m_base = m_self.href;
            if (m_base.empty() || m_base.back() != '/')
                m_base += '/';
        }
        const DavProperties::Values none;
        while (m_dir && out.size() < SLICE)
        {
            struct dirent* item = ::readdir(m_dir);
            if (!item)
            {
                ::closedir(m_dir);
                m_dir = nullptr;
                break;
            }
            Entry member;
            if (!memberEntry(m_self.path, m_base, m_strict, item->d_name, member))
                continue;
            DavProperties::Values dead;
            if (m_withDead)
                store.read(member.path, dead);
            appendEntry(out, member, m_request, dead);
        }
        if (m_dir)
            return true;
        out += MULTISTATUS_CLOSE;
        return false;
    }

private:
    const Entry m_self;
    const DavXml::Propfind m_request;
    bool m_withDead;
    bool m_started = false;
    bool m_strict = true;
    std::string m_base;
    DIR* m_dir = nullptr;
};

// --- Methods ---------------------------------------------------------------------------------------

DavResponse propfind(Job& job)
{
    // No Depth means infinity. A whole tree in one answer is refused, as RFC 4918 allows: its cost has no bound.
    const std::string depthText = lowerCase(header(job.request, "depth"));
    if (depthText.empty() || depthText == "infinity")
        return xml(403, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\">"
                        "<D:propfind-finite-depth/></D:error>\n");
    if (depthText != "0" && depthText != "1")
        return text(400, "Depth must be 0 or 1.\n");
    std::string content;
    const int read = readBody(job.body, job.context.config.maxFormBytes, content);
    job.bodyRead = true;
    if (read != 0)
        return text(read);
    DavXml::Propfind request;
    if (!DavXml::parsePropfind(content, request))
        return refusedBody(content, "propfind");

    Entry self;
    if (::stat(job.path.c_str(), &self.info) != 0)
        return text(404);
    self.path = job.path;
    self.href = hrefFor(job.href, S_ISDIR(self.info.st_mode));
    self.displayName = job.atShareRoot ? job.shareName : lastName(job.href);

    const bool withDead = request.kind != DavXml::Propfind::PROP || [&request]() {
        for (const PropName& name : request.props)
            if (liveProperty(name) == NOT_LIVE)
                return true;
        return false;
    }();
    if (S_ISDIR(self.info.st_mode) && depthText == "1")
    {
        DavResponse response = xml(207, std::string());
        response.stream = std::make_shared<MembersStream>(self, request, withDead);
        return response;
    }
    std::string out = MULTISTATUS_OPEN;
    DavProperties::Values dead;
    if (withDead)
        DavProperties::instance().read(self.path, dead);
    appendEntry(out, self, request, dead);
    out += MULTISTATUS_CLOSE;
    return xml(207, out);
}

DavResponse proppatch(Job& job)
{
    std::string content;
    const int read = readBody(job.body, job.context.config.maxFormBytes, content);
    job.bodyRead = true;
    if (read != 0)
        return text(read);
    struct stat info;
    if (::stat(job.path.c_str(), &info) != 0)
        return text(404);
    std::vector<DavXml::PropPatchStep> steps;
    if (!DavXml::parsePropPatch(content, steps))
        return refusedBody(content, "propertyupdate");
    std::string refused;
    std::string others;
    std::set<PropName> seen;
    for (const DavXml::PropPatchStep& step : steps)
        if (seen.insert(step.name).second)
            (liveProperty(step.name) != NOT_LIVE ? refused : others) += DavXml::emptyTag(step.name);
    std::string out = MULTISTATUS_OPEN;
    out += "<D:response><D:href>" + Mavrin::Util::xmlEscape(hrefFor(job.href, S_ISDIR(info.st_mode))) + "</D:href>";
    if (!refused.empty())
    {
        appendPropstat(out, refused, 403);
        if (!others.empty())
            appendPropstat(out, others, 424);
    }
    else
    {
        if (!DavProperties::instance().apply(job.path, steps))
            return text(500, "The properties could not be stored.\n");
        appendPropstat(out, others, 200);
    }
    out += "</D:response>";
    out += MULTISTATUS_CLOSE;
    return xml(207, out);
}

DavResponse mkcol(Job& job)
{
    if (job.body.present())
        return text(415, "A folder is made without a body.\n");
    struct stat info;
    if (::lstat(job.path.c_str(), &info) == 0)
        return text(405, "The address exists.\n");
    std::string blocked;
    if (!mayChange(job, job.path, true, false, blocked))
        return locked(job.href);
    if (::mkdir(job.path.c_str(), 0775) != 0)
    {
        const int error = errno;
        return text(error == EEXIST ? 405 : statusForError(error), "The folder could not be made.\n");
    }
    return text(201, "");
}

// The body goes to a hidden exclusive file in the target's folder, synced and
// then renamed over the target: a broken or failed upload leaves nothing.
DavResponse put(Job& job)
{
    struct stat info;
    const bool existed = ::stat(job.path.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode))
        return text(405, "A folder cannot take a body.\n");
    std::string blocked;
    if (!mayChange(job, job.path, !existed, false, blocked))
        return locked(job.href);
    const std::string folder = parentOf(job.path);
    struct stat folderInfo;
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return text(409, "The folder does not exist.\n");
    const long long limit = job.context.config.maxUploadBytes;
    if (limit > 0 && job.body.length() > limit)
        return text(413);
    std::unique_ptr<DurableFileWriter> writer;
    try
    {
        writer.reset(new DurableFileWriter(folder));
    }
    catch (const DurableFileException& e)
    {
        logger().warning("PUT " + job.path + ": " + e.displayText());
        return text(statusForErrno(e.error()), "The file could not be written.\n");
    }
    job.bodyRead = true;
    const std::size_t chunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    long long total = 0;
    int status = 0;
    int error = 0;
    while (job.body.present())
    {
        const long got = job.body.read(buffer.get(), chunk);
        if (got == 0)
            break;
        if (got < 0)
        {
            status = 400;
            break;
        }
        total += got;
        if (limit > 0 && total > limit)
        {
            status = 413;
            break;
        }
        error = writer->write(buffer.get(), static_cast<std::size_t>(got));
        if (error != 0)
            break;
    }
    if (status == 0 && error == 0 && job.body.length() >= 0 && total != job.body.length())
        status = 400;
    if (status == 0 && error == 0)
        error = writer->commit(lastName(job.path), true);
    if (status != 0 || error != 0)
    {
        writer.reset(); // the temporary goes with it
        if (error != 0)
            logger().warning("PUT " + job.path + ": " + std::strerror(error));
        DavResponse response = text(status ? status : statusForErrno(error), "The file could not be stored.\n");
        response.closeConnection = true;
        return response;
    }
    DavResponse response = text(existed ? 204 : 201, "");
    if (::stat(job.path.c_str(), &info) == 0)
        response.headers.emplace_back("ETag", Mavrin::Util::strongETag(info));
    return response;
}

DavResponse multistatusOfFailures(const Job& job, const std::vector<DavTree::Failure>& failures)
{
    std::string out = MULTISTATUS_OPEN;
    for (const DavTree::Failure& failure : failures)
    {
        const int status = failure.error == ENOENT ? 404 : statusForError(failure.error);
        out += "<D:response><D:href>" + Mavrin::Util::xmlEscape(encoded(hrefOfPath(job.path, job.href, failure.path))) +
               "</D:href><D:status>HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
               "</D:status></D:response>";
    }
    out += MULTISTATUS_CLOSE;
    return xml(207, out);
}

DavResponse remove(Job& job)
{
    const std::string depth = lowerCase(header(job.request, "depth"));
    if (!depth.empty() && depth != "infinity")
        return text(400, "A folder is deleted with all its members.\n");
    struct stat info;
    if (::lstat(job.path.c_str(), &info) != 0)
        return text(404);
    std::string blocked;
    if (!mayChange(job, job.path, true, true, blocked))
        return locked(hrefOfPath(job.path, job.href, blocked));
    std::vector<DavTree::Failure> failures;
    const bool all = DavTree::removeTree(job.path, failures);
    if (all)
    {
        DavProperties::instance().removeTree(job.path);
        DavLocks::instance().removeTree(job.path);
        return text(204, "");
    }
    if (failures.size() == 1 && failures.front().path == job.path)
        return text(statusForError(failures.front().error), "The item could not be deleted.\n");
    return multistatusOfFailures(job, failures);
}

DavResponse copyOrMove(Job& job, bool move)
{
    const std::string depth = lowerCase(header(job.request, "depth"));
    bool infinite = true;
    if (depth == "0" && !move)
        infinite = false;
    else if (!depth.empty() && depth != "infinity")
        return text(400, move ? "A move takes the whole folder.\n" : "Depth must be 0 or infinity.\n");
    const std::string overwriteText = header(job.request, "overwrite");
    if (!overwriteText.empty() && overwriteText != "T" && overwriteText != "F")
        return text(400, "Overwrite must be T or F.\n");
    const bool overwrite = overwriteText != "F";
    struct stat info;
    if (::lstat(job.path.c_str(), &info) != 0)
        return text(404);
    const std::string& target = job.destination;
    if (target == job.path || DavLocks::inside(target, job.path, false) ||
        (move && DavLocks::inside(job.path, target, false)))
        return text(403, "The destination lies in the source or above it.\n");
    struct stat parentInfo;
    if (::stat(parentOf(target).c_str(), &parentInfo) != 0 || !S_ISDIR(parentInfo.st_mode))
        return text(409, "The destination's folder does not exist.\n");
    struct stat targetInfo;
    const bool exists = ::lstat(target.c_str(), &targetInfo) == 0;
    if (exists && !overwrite)
        return text(412, "The destination exists.\n");
    std::string blocked;
    if (move && !mayChange(job, job.path, true, true, blocked))
        return locked(hrefOfPath(job.path, job.href, blocked));
    if (!mayChange(job, target, true, true, blocked))
        return locked(job.destinationHref);
    DavProperties& properties = DavProperties::instance();
    // A copy replaces the destination itself, once it is whole.
    if (exists && move)
    {
        std::vector<DavTree::Failure> failures;
        if (!DavTree::removeTree(target, failures))
            return text(statusForError(failures.front().error), "The destination could not be replaced.\n");
        properties.removeTree(target);
        DavLocks::instance().removeTree(target);
    }
    const int error =
        move ? DavTree::moveTree(job.path, target) : DavTree::copyTree(job.path, target, infinite, exists);
    if (error != 0)
    {
        logger().warning(job.request.method + " " + job.path + " to " + target + ": " + std::strerror(error));
        return text(statusForError(error), move ? "The move failed.\n" : "The copy failed.\n");
    }
    if (move)
    {
        properties.moveTree(job.path, target);
        DavLocks::instance().removeTree(job.path);
    }
    else
    {
        if (exists)
            DavLocks::instance().removeTree(target);
        properties.copyTree(job.path, target, infinite);
    }
    return text(exists ? 204 : 201, "");
}

long lockSeconds(const std::string& value)
{
    std::string::size_type start = 0;
    while (start < value.size())
    {
        std::string::size_type end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        const std::string one = Mavrin::Util::trim(value.substr(start, end - start));
        if (one == "Infinite")
            return DavLocks::MAX_SECONDS;
        if (one.compare(0, 7, "Second-") == 0)
        {
            char* stop = nullptr;
            const long seconds = std::strtol(one.c_str() + 7, &stop, 10);
            if (stop && *stop == '\0' && seconds > 0)
                return seconds;
        }
        start = end + 1;
    }
    return DEFAULT_LOCK_SECONDS;
}

DavResponse lockAnswer(int status, const DavLock& lock, bool withTokenHeader)
{
    DavResponse response = xml(status, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                   "<D:prop xmlns:D=\"DAV:\">") +
                                           lockDiscovery({lock}) + "</D:prop>\n");
    if (withTokenHeader)
        response.headers.emplace_back("Lock-Token", "<" + lock.token + ">");
    return response;
}

DavResponse lock(Job& job)
{
    std::string content;
    const int read = readBody(job.body, job.context.config.maxFormBytes, content);
    job.bodyRead = true;
    if (read != 0)
        return text(read);
    const long seconds = lockSeconds(header(job.request, "timeout"));
    DavLocks& locks = DavLocks::instance();
    if (content.find_first_not_of(" \t\r\n") == std::string::npos)
    {
        // A refresh names the lock in the If header.
        if (job.tokens.empty())
            return text(400, "A refresh names its lock token in the If header.\n");
        for (const std::string& token : job.tokens)
        {
            DavLock held;
            if (locks.refresh(token, job.principal, job.path, seconds, held))
                return lockAnswer(200, held, false);
        }
        return text(412, "No lock of this resource has that token.\n");
    }
    DavXml::LockInfo info;
    if (!DavXml::parseLockInfo(content, info))
        return refusedBody(content, "lockinfo");
    const std::string depth = lowerCase(header(job.request, "depth"));
    if (!depth.empty() && depth != "0" && depth != "infinity")
        return text(400, "Depth must be 0 or infinity.\n");
    DavLock lock;
    lock.path = job.path;
    lock.owner = info.owner;
    lock.principal = job.principal;
    lock.exclusive = info.exclusive;
    lock.seconds = seconds;
    struct stat stats;
    const bool exists = ::stat(job.path.c_str(), &stats) == 0;
    lock.infinite = depth != "0" && exists && S_ISDIR(stats.st_mode);
    lock.href = hrefFor(job.href, exists && S_ISDIR(stats.st_mode));
    std::string blocked;
    // Held locks only conflict with a new one; making the resource needs the folder's token.
    if (locks.conflicts(job.path, lock.exclusive, lock.infinite) ||
        (!exists && !mayChange(job, job.path, true, false, blocked)))
        return locked(job.href);
    bool created = false;
    if (!exists)
    {
        // A lock on an unmapped address makes an empty resource there.
        const int fd = ::open(job.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd < 0)
            return text(statusForError(errno), "The resource could not be made.\n");
        ::close(fd);
        created = true;
    }
    if (!locks.add(lock))
    {
        if (created)
            ::unlink(job.path.c_str());
        return locked(job.href);
    }
    return lockAnswer(created ? 201 : 200, lock, true);
}

DavResponse unlock(Job& job)
{
    const std::string token = lockTokenOf(header(job.request, "lock-token"));
    if (token.empty())
        return text(400, "UNLOCK names its lock in the Lock-Token header.\n");
    switch (DavLocks::instance().remove(token, job.principal, job.path))
    {
    case DavLocks::RELEASED: return text(204, "");
    case DavLocks::NOT_YOURS: return text(403, "The lock was taken by someone else.\n");
    default:
        return xml(409, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\">"
                        "<D:lock-token-matches-request-uri/></D:error>\n");
    }
}

bool isWriteMethod(const std::string& method)
{
    return method == "PUT" || method == "DELETE" || method == "MKCOL" || method == "MOVE" || method == "PROPPATCH" ||
           method == "LOCK" || method == "UNLOCK";
}

bool isKnownMethod(const std::string& method)
{
    return isWriteMethod(method) || method == "OPTIONS" || method == "PROPFIND" || method == "COPY";
}

// The body left unread is read away when small; else the connection ends with the response.
void settleBody(Job& job, DavResponse& response)
{
    if (job.bodyRead || !job.body.present())
        return;
    const long long length = job.body.length();
    if (length < 0 || length > DRAIN_LIMIT)
    {
        response.closeConnection = true;
        return;
    }
    char buffer[16384];
    long long left = length;
    while (left > 0)
    {
        const long got = job.body.read(buffer, sizeof(buffer));
        if (got <= 0)
        {
            response.closeConnection = true;
            return;
        }
        left -= got;
    }
}

DavResponse perform(Job& job)
{
    const std::string& method = job.request.method;
    const DavRequest& request = job.request;

    // The share's own folder stays: neither removed nor moved away nor replaced.
    if ((method == "DELETE" || method == "MOVE") && job.atShareRoot)
        return text(403, "The share's folder cannot be removed.\n");

    if (method == "COPY" || method == "MOVE")
    {
        if (!hasHeader(request, "destination"))
            return text(400, "COPY and MOVE need a Destination.\n");
        std::string host;
        std::string path;
        if (!addressPath(header(request, "destination"), host, path))
            return text(400, "The Destination is not an address.\n");
        if (!host.empty() && !sameHost(host, header(request, "host")))
            return text(502, "The Destination belongs to another server.\n");
        const std::string prefix = "/app/" + request.target.plugin + "/";
        if (path.compare(0, prefix.size(), prefix) != 0)
            return text(502, "The Destination is not a share address of this server.\n");
        const std::string operation = path.substr(prefix.size());
        if (!RequestMapper::isShareAddress(operation) || operation.find("..") != std::string::npos)
            return text(403);
        std::string share;
        std::string rest;
        splitShareOperation(operation, share, rest);
        if (hasHiddenPart(rest))
            return text(403, HIDDEN_NAME);
        if (isShareRoot(operation))
            return text(403, "The share's folder cannot be replaced.\n");
        if (!isAcceptedName(lastName(rest)))
            return refusedName();
        // The destination is judged like a request of its own.
        boost::shared_ptr<Message> check(new Message(*request.check));
        check->operation = operation;
        Mavrin::Data::VariantRow& row = (*check)["HTTPRequest"];
        row["HTTPFullURL"] = Mavrin::Data::VariantField(path);
        row["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(method);
        row.fields().erase("DESTINATION");
        const Verdict verdict = ask(job.context, check);
        DavResponse response;
        if (unanswered(verdict, response))
            return response;
        if (!verdict.allowWrite || verdict.path.empty() || !Mavrin::Util::isAllowedPath(verdict.path, true, true))
            return text(403);
        job.destination = verdict.path;
        job.destinationHref = trimmed(path);
    }

    if (hasHeader(request, "if"))
    {
        if (!parseIfHeader(header(request, "if"), job.conditions))
            return text(400, "The If header is malformed.\n");
        for (const IfList& list : job.conditions)
            for (const IfCondition& condition : list.conditions)
                if (!condition.entityTag && !condition.negated)
                    job.tokens.insert(condition.value);
    }

    if (method == "OPTIONS")
    {
        DavResponse response = text(200, "");
        response.headers.emplace_back("DAV", "1, 2");
        response.headers.emplace_back("MS-Author-Via", "DAV");
        response.headers.emplace_back(
            "Allow", "OPTIONS, GET, HEAD, POST, PUT, DELETE, PROPFIND, PROPPATCH, MKCOL, COPY, MOVE, LOCK, UNLOCK");
        return response;
    }
    if (method == "UNLOCK")
        return unlock(job);
    if (method == "LOCK" && job.body.present())
    {
        // A new lock: the If header is a condition only; a refresh is judged by its token below.
        if (!conditionsHold(job))
            return text(412);
        return lock(job);
    }
    if (method == "LOCK")
        return lock(job);
    // Locks first: a write without the token of a lock it touches is Locked, whatever the conditions say.
    if (!conditionsHold(job))
    {
        std::string blocked;
        if (isWriteMethod(method) && method != "DELETE" && method != "MOVE" &&
            !mayChange(job, job.path, method == "PUT" || method == "MKCOL", false, blocked))
            return locked(job.href);
        return text(412);
    }
    if (method == "PROPFIND")
        return propfind(job);
    if (method == "PROPPATCH")
    {
        std::string blocked;
        if (!mayChange(job, job.path, false, false, blocked))
            return locked(job.href);
        return proppatch(job);
    }
    if (method == "MKCOL")
        return mkcol(job);
    if (method == "PUT")
        return put(job);
    if (method == "DELETE")
        return remove(job);
    if (method == "COPY" || method == "MOVE")
        return copyOrMove(job, method == "MOVE");
    return text(501, "Not Implemented\n");
}

} // namespace

DavResponse WebDAVHandler::serve(FrontContext& context, const DavRequest& request, DavBody& body)
{
    Job job(context, request, body);
    DavResponse response;
    const std::string& method = request.method;
    if (!request.check || !isKnownMethod(method))
    {
        response = text(501, "Not Implemented\n");
        settleBody(job, response);
        return response;
    }

    const boost::shared_ptr<Message> check(new Message(*request.check));
    Mavrin::Data::VariantRow& row = (*check)["HTTPRequest"];
    row["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(method);
    if ((method == "COPY" || method == "MOVE") && hasHeader(request, "destination"))
    {
        std::string host;
        std::string path;
        if (addressPath(header(request, "destination"), host, path))
            row["DESTINATION"] = Mavrin::Data::VariantField(path);
    }
    const Verdict verdict = ask(context, check);
    if (unanswered(verdict, response))
    {
        if (method == "PUT")
            response.closeConnection = body.present();
        settleBody(job, response);
        return response;
    }
    // COPY writes only at its destination, which is asked about on its own.
    const bool writes = isWriteMethod(method);
    if (!verdict.allow || verdict.path.empty() || (writes && !verdict.allowWrite) ||
        !Mavrin::Util::isAllowedPath(verdict.path, writes, true))
    {
        response = text(403);
        // Nothing of the body is read: the connection cannot carry another request.
        response.closeConnection = body.present();
        return response;
    }
    std::string rest;
    splitShareOperation(request.target.operation, job.shareName, rest);
    // PUT and MKCOL name what they write; a LOCK only when it makes the file.
    struct stat existing;
    const bool names = (method == "PUT" || method == "MKCOL" ||
                        (method == "LOCK" && ::lstat(verdict.path.c_str(), &existing) != 0)) &&
                       rest.find_first_not_of('/') != std::string::npos;
    const std::string name = lastName(rest);
    // A hidden name is refused as such where a client would make it; elsewhere it does not exist.
    bool refused = true;
    if (names && method != "LOCK" && name[0] == '.')
        response = text(403, HIDDEN_NAME);
    else if (hasHiddenPart(rest))
        response = text(404);
    else if (names && !isAcceptedName(name))
        response = refusedName();
    else
        refused = false;
    if (refused)
    {
        settleBody(job, response);
        return response;
    }
    job.atShareRoot = rest.find_first_not_of('/') == std::string::npos;
    job.principal = principalOf(request);
    job.path = verdict.path;
    job.href = trimmed(verdict.base.empty() ? "/app/" + request.target.plugin + "/" + request.target.operation
                                            : verdict.base);
    try
    {
        response = perform(job);
    }
    catch (const std::exception& e)
    {
        logger().error("WebDAV " + method + " " + job.path + ": " + e.what());
        response = text(500);
    }
    settleBody(job, response);
    return response;
}

} // namespace Net
} // namespace Mavrin
