#ifndef MAVRIN_NET_DAVHANDLERPARTS_H
#define MAVRIN_NET_DAVHANDLERPARTS_H

#include <set>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "net/DavLocks.h"
#include "net/DavXml.h"
#include "net/ErrnoStatus.h"
#include "net/ExchangeTable.h"
#include "net/Reply.h"
#include "net/WebDAVHandler.h"

namespace Mavrin {
namespace Net {

class FrontContext;

// What the files of the WebDAV handler share: the request being served, the
// answers they build, and the methods the table in WebDAVHandler.cpp runs.
// Private to those files.
namespace Dav {

constexpr const char* DAV_NS = "DAV:";
constexpr const char* XML_TYPE = "application/xml; charset=utf-8";
constexpr const char* MULTISTATUS_OPEN = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
constexpr const char* MULTISTATUS_CLOSE = "</D:multistatus>\n";
constexpr const char* HIDDEN_NAME = "Names beginning with \".\" are hidden and cannot be written.\n";
constexpr const char* LONG_NAME = "The name is too long: a name may be at most 255 bytes.\n";
// Longer than a file system keeps a name (255 bytes).
inline bool isTooLongName(const std::string& name)
{
    return name.size() > 255;
}

Poco::Logger& logger();

// The front's reason phrase of a status.
const std::string& reason(int status);
// A plain answer; a refusal without a body says its reason phrase.
Reply text(int status, const std::string& body = std::string());
Reply xml(int status, const std::string& body);
// A failed tree operation's status: there a missing path is a missing parent.
inline int treeStatus(int error)
{
    return statusForErrno(error, 409, 507);
}

std::string header(const DavRequest& request, const char* name);
bool hasHeader(const DavRequest& request, const char* name);

std::string trimmed(const std::string& path);
std::string parentOf(const std::string& path);
std::string lastName(const std::string& path);
// Percent-encodes a decoded path for an href.
void appendEncoded(std::string& out, const std::string& path);
std::string encoded(const std::string& path);
std::string hrefFor(const std::string& decoded, bool folder);
// The address of a native path below the resource's own.
std::string hrefOfPath(const std::string& base, const std::string& baseHref, const std::string& path);
// The decoded path of an address in an If header tag or a Destination: an absolute URI's path or a path.
bool addressPath(const std::string& address, std::string& host, std::string& path);

// Reads the whole body (up to limit bytes) into out: 0, 413 when larger, 400 when it broke off.
int readBody(DavBody& body, long long limit, std::string& out);
// The 400 for an XML body that the parser refused, saying why.
Reply refusedBody(const std::string& content, const std::string& element);

// A path component that the pages never show.
bool hasHiddenPart(const std::string& path);
bool isAcceptedName(const std::string& name);
Reply refusedName();
// "share/<name>/<rest>": name and rest ("" at the share's root).
void splitShareOperation(const std::string& operation, std::string& share, std::string& rest);
bool isShareRoot(const std::string& operation);

// What the plug-in said about one address.
struct Verdict
{
    Exchange::Outcome outcome = Exchange::CANCELLED;
    boost::shared_ptr<Mavrin::Data::Message> answer;
    bool allow = false;
    bool allowWrite = false;
    std::string path; // native, no trailing "/"
    std::string base; // the share address of the resource, decoded
};

Verdict ask(FrontContext& context, const boost::shared_ptr<Mavrin::Data::Message>& check);
// The verdict an answer to the check carries.
Verdict verdictOf(Exchange::Outcome outcome, const boost::shared_ptr<Mavrin::Data::Message>& answer);
// The answer for a check that did not end in an answer with a verdict.
bool unanswered(const DavRequest& request, const Verdict& verdict, Reply& reply);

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

// --- Conditions and locks (DavConditions.cpp)

// Reads the If header into job.conditions and job.tokens; false when it is malformed.
bool readConditions(Job& job);
// The If header: true when one of its lists holds for the resource it names.
// Every method judges it before any lock: when it fails, the answer is 412.
bool conditionsHold(const Job& job);
// May the request change path? membership: it adds or removes path in its
// folder; tree: it changes everything below path too. blocked: the root of
// a lock in the way.
bool mayChange(const Job& job, const std::string& path, bool membership, bool tree, std::string& blocked);
Reply locked(const std::string& blockedHref);
std::string lockDiscovery(const std::vector<DavLock>& locks);
extern const char* const SUPPORTED_LOCK;

// --- The methods, once the plug-in let the request through and the If header is read

Reply options(Job& job);
Reply propfind(Job& job);  // DavPropfind.cpp
Reply proppatch(Job& job); // DavPropfind.cpp
Reply mkcol(Job& job);
Reply put(Job& job);
Reply remove(Job& job);
Reply copy(Job& job);
Reply move(Job& job);
Reply lock(Job& job);   // DavConditions.cpp
Reply unlock(Job& job); // DavConditions.cpp

// COPY and MOVE name a Destination, judged by the plug-in like a request of
// its own; false with the refusal in reply.
bool resolveDestination(Job& job, Reply& reply);

} // namespace Dav
} // namespace Net
} // namespace Mavrin

#endif
