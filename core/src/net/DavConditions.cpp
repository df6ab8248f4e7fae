// Conditions and locks of the WebDAV handler: the If header, the lock checks
// before a write, LOCK and UNLOCK.
#include "net/DavHandlerParts.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/String.h>

#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"
#include "net/FrontContext.h"
#include "util/ETag.h"

namespace Mavrin {
namespace Net {
namespace Dav {

namespace {

// The lock lifetime used when the Timeout header gives no usable value.
const long DEFAULT_LOCK_SECONDS = 3600;

std::string lockTokenOf(const std::string& headerValue)
{
    // Lock-Token values come as "<token>", so the angle brackets are stripped: "<urn:a>" gives
    // "urn:a". Text without both brackets is kept as it is.
    std::string value = Mavrin::Util::trim(headerValue);
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
        value = value.substr(1, value.size() - 2);
    return value;
}

struct ResourceState
{
    std::string path;
    bool exists = false;
    std::string etag;
};

// The entity tag is computed from the file's stat data; a missing file or an empty path leaves
// exists false and the tag empty.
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
    // An empty path means the condition's resource is unknown; any live lock with this token and
    // principal then fits.
    if (path.empty())
        return DavLocks::instance().exists(token, principal);
    // Otherwise the lock must cover the path itself or its parent folder, and must belong to the
    // same principal.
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
    // A tag condition can hold only for a known, existing resource whose current strong tag equals
    // the given one exactly.
    if (condition.entityTag)
        holds = known && state.exists && condition.value == state.etag;
    else
        holds = tokenFits(condition.value, principal, known ? state.path : std::string());
    // Negation is applied last, so a negated tag condition on an unknown or missing resource
    // holds.
    return condition.negated ? !holds : holds;
}

} // namespace

bool readConditions(Job& job)
{
    // No If header means no conditions and no submitted tokens.
    if (!hasHeader(job.request, "if"))
        return true;
    if (!parseIfHeader(header(job.request, "if"), job.conditions))
        return false;
    // Every positive token condition is collected as a submitted token, whether or not its list
    // later holds; mayChange's lock checks use these tokens.
    for (const IfList& list : job.conditions)
        for (const IfCondition& condition : list.conditions)
            if (!condition.entityTag && !condition.negated)
                job.tokens.insert(condition.value);
    return true;
}

bool conditionsHold(const Job& job)
{
    if (job.conditions.empty())
        return true;
    const ResourceState self = stateOf(job.path);
    ResourceState target;
    if (!job.destination.empty())
        target = stateOf(job.destination);
    // The lists are alternatives: the first list whose conditions all hold makes the whole header
    // hold.
    for (const IfList& list : job.conditions)
    {
        const ResourceState* state = &self;
        bool known = true;
        // A tagged list applies to the request's own resource or to the Destination, when its path
        // matches that href; any other tag leaves the resource unknown.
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
        // Within one list, every condition must hold.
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

namespace {

// A lock held over a write is passed when the request names its token and
// comes from the lock's principal: one token per lock root will do (shared
// locks on one root are equal).
bool locksPassed(const std::vector<DavLock>& locks, const Job& job, std::string& blocked)
{
    // Locks are grouped by root path, and a root passes when any of its locks matches. For
    // example, two shared locks on /a by one principal pass /a when the token of just one of them
    // is submitted.
    std::map<std::string, bool> roots;
    for (const DavLock& lock : locks)
        roots[lock.path] = roots[lock.path] || (job.tokens.count(lock.token) > 0 && lock.principal == job.principal);
    for (const auto& root : roots)
        if (!root.second)
        {
            // The first blocked root in map order is reported back for the 423 body.
            blocked = root.first;
            return false;
        }
    return true;
}

} // namespace

bool mayChange(const Job& job, const std::string& path, bool membership, bool tree, std::string& blocked)
{
    DavLocks& locks = DavLocks::instance();
    // Locks covering the resource itself always count.
    std::vector<DavLock> held = locks.covering(path);
    // Adding or removing the resource changes its parent's membership, so locks rooted exactly at
    // the parent must also be passed.
    if (membership)
        for (const DavLock& lock : locks.covering(parentOf(path)))
            if (lock.path == parentOf(path))
                held.push_back(lock);
    // For a tree operation, locks anywhere below the path count too.
    if (tree)
    {
        const std::vector<DavLock> inside = locks.below(path);
        held.insert(held.end(), inside.begin(), inside.end());
    }
    return locksPassed(held, job, blocked);
}

Reply locked(const std::string& blockedHref)
{
    // Answers 423 with lock-token-submitted naming the blocked href, which is encoded and then
    // XML-escaped.
    return xml(423, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<D:error xmlns:D=\"DAV:\"><D:lock-token-submitted><D:href>") +
                        Mavrin::Util::xmlEscape(encoded(blockedHref)) + "</D:href></D:lock-token-submitted></D:error>\n");
}

std::string lockDiscovery(const std::vector<DavLock>& locks)
{
    // One activelock element per lock, giving its scope, depth, timeout, token and root.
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

// Advertises both exclusive and shared write locks.
const char* const SUPPORTED_LOCK = "<D:supportedlock>"
                                   "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope>"
                                   "<D:locktype><D:write/></D:locktype></D:lockentry>"
                                   "<D:lockentry><D:lockscope><D:shared/></D:lockscope>"
                                   "<D:locktype><D:write/></D:locktype></D:lockentry>"
                                   "</D:supportedlock>";

namespace {

long lockSeconds(const std::string& value)
{
    // The Timeout header lists alternatives separated by commas, and the first usable one wins.
    // "Second-abc, Second-600" skips the first and gives 600; "Infinite" gives MAX_SECONDS;
    // nothing usable gives 3600.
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
            // Everything after "Second-" must be digits and the value must be positive, so
            // "Second-0" and "Second-10x" are skipped.
            if (stop && *stop == '\0' && seconds > 0)
                return seconds;
        }
        start = end + 1;
    }
    return DEFAULT_LOCK_SECONDS;
}

Reply lockAnswer(int status, const DavLock& lock, bool withTokenHeader)
{
    Reply response = xml(status, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                             "<D:prop xmlns:D=\"DAV:\">") +
                                     lockDiscovery({lock}) + "</D:prop>\n");
    // Lock-Token is sent only for a newly made lock; a refresh answers with the body alone.
    if (withTokenHeader)
        response.set("Lock-Token", "<" + lock.token + ">");
    return response;
}

} // namespace

Reply lock(Job& job)
{
    // A new lock: the If header is a condition only; a refresh is judged by its token below.
    if (job.body.present() && !conditionsHold(job))
        return text(412);
    std::string content;
    // A non-zero result from readBody is the HTTP status to answer with. bodyRead is set so the
    // body is not read again.
    const int read = readBody(job.body, job.context.config.maxFormBytes, content);
    job.bodyRead = true;
    if (read != 0)
        return text(read);
    const long seconds = lockSeconds(header(job.request, "timeout"));
    DavLocks& locks = DavLocks::instance();
    // A body that is empty or only whitespace is a refresh.
    if (content.find_first_not_of(" \t\r\n") == std::string::npos)
    {
        // A refresh names the lock in the If header.
        if (job.tokens.empty())
            return text(400, "A refresh names its lock token in the If header.\n");
        // Each submitted token is tried, and the first one that refreshes a lock on this path for
        // this principal answers 200.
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
    const std::string depth = Poco::toLower(header(job.request, "depth"));
    // A missing Depth counts as infinity; anything other than 0 or infinity is refused.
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
    // Depth infinity takes effect only on an existing directory; a file or a new resource gets a
    // depth-0 lock.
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
            return text(treeStatus(errno), "The resource could not be made.\n");
        ::close(fd);
        created = true;
    }
    // If the lock cannot be added, a file made just now is removed again, so a refused LOCK leaves
    // nothing behind.
    if (!locks.add(lock))
    {
        if (created)
            ::unlink(job.path.c_str());
        return locked(job.href);
    }
    // Answers 201 when the resource was created and 200 when it already existed.
    return lockAnswer(created ? 201 : 200, lock, true);
}

Reply unlock(Job& job)
{
    const std::string token = lockTokenOf(header(job.request, "lock-token"));
    if (token.empty())
        return text(400, "UNLOCK names its lock in the Lock-Token header.\n");
    // Removal is checked against principal and path: another principal's lock gives 403, and any
    // other failure gives 409 lock-token-matches-request-uri.
    switch (DavLocks::instance().remove(token, job.principal, job.path))
    {
    case DavLocks::RELEASED: return text(204, "");
    case DavLocks::NOT_YOURS: return text(403, "The lock was taken by someone else.\n");
    default:
        return xml(409, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\">"
                        "<D:lock-token-matches-request-uri/></D:error>\n");
    }
}

} // namespace Dav
} // namespace Net
} // namespace Mavrin
