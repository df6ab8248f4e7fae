/*
 * Decides a request's route in two steps, with no I/O. onHead works from the method and target
 * once the head is parsed, and afterLogin works from the login guard's verdict stored in the
 * request. refusal() and locked() then turn a Refusal into a ready Reply with its status and
 * headers.
 */
#include "net/FrontRoutes.h"

#include <Poco/Exception.h>
#include <Poco/Net/MediaType.h>

#include "Mavrin/System/PoManager.h"
#include "net/AnswerWriter.h"
#include "net/CoreEndpoints.h"
#include "net/CrossSite.h"
#include "net/FrontContext.h"
#include "net/RequestContext.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {
namespace FrontRoutes {

namespace {

Route to(Kind kind)
{
    return Route{kind, NO_REFUSAL};
}

Route refused(Refusal refusal)
{
    return Route{REFUSE, refusal};
}

// This is an exact, case-sensitive comparison, so "get" does not count as a plain method.
bool plainMethod(const std::string& method)
{
    return method == "GET" || method == "HEAD" || method == "POST";
}

bool isMultipart(const RequestContext& request)
{
    // Header names are looked up in lower case.
    if (!request.has("content-type"))
        return false;
    try
    {
        return Poco::Net::MediaType(request.header("content-type")).matches("multipart", "form-data");
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

} // namespace

Route onHead(const RequestContext& request, PluginLoaded pluginLoaded)
{
    const RequestTarget& target = request.target;
    // A target with a fragment is refused rather than read as the address
    // before it: a DELETE of "folder/#x" must not remove "folder/".
    if (target.fragment)
        return refused(BAD_REQUEST);
    if (target.rawPath == "/ui/guest/index.html")
        return request.method == "GET" || request.isHead() ? to(GUEST_HOME) : refused(GUEST_HOME_METHOD);
    if (target.isApp)
    {
        if (target.badEscape)
            return refused(BAD_REQUEST);
        if (target.plugin.empty() || !pluginLoaded(target.plugin))
            return refused(NOT_FOUND);
        // Outside callers never speak for the core or a plug-in's own workers.
        if (RequestMapper::isInternalOperation(target.operation))
            return refused(FORBIDDEN);
        // A share address accepts any method here; afterLogin later sends the other methods to
        // WebDAV.
        if (!plainMethod(request.method) && !RequestMapper::isShareAddress(target.operation))
            return refused(APP_METHOD);
        return to(AUTHENTICATE);
    }
    if (target.isCore)
    {
        if (target.badEscape)
            return refused(BAD_REQUEST);
        if (!CoreEndpoints::known(target.operation))
            return refused(NOT_FOUND);
        return to(CORE_ENDPOINT);
    }
    // The server's bare address leads to the guests' way in.
    if (target.rawPath == "/" && (request.method == "GET" || request.isHead()))
        return refused(TO_GUEST_HOME);
    return refused(NOT_FOUND);
}

Route afterLogin(const RequestContext& request)
{
    if (request.verdict == LoginGuard::LOCKED)
        return refused(LOCKED);
    if (request.verdict == LoginGuard::OWNER_REFUSED)
        return refused(OWNER_REFUSED);
    if (request.method == "POST" && request.target.operation == "upload" && isMultipart(request))
        return to(UPLOAD);
    // PUT streams its body, and every other non-plain method has its body read whole.
    if (!plainMethod(request.method))
        return to(request.method == "PUT" ? DAV_STREAM : DAV_FORM);
    return to(request.method == "POST" ? FORM_EXCHANGE : EXCHANGE);
}

Reply refusal(Refusal refusal, const FrontConfig& config)
{
    switch (refusal)
    {
    case BAD_REQUEST:
        return AnswerWriter::text(400, "Bad Request");
    case FORBIDDEN:
        return AnswerWriter::text(403, "Forbidden");
    case APP_METHOD:
    case GUEST_HOME_METHOD:
    {
        Reply reply = AnswerWriter::text(405, "Method Not Allowed");
        reply.set("Allow", refusal == APP_METHOD ? "GET, HEAD, POST" : "GET, HEAD");
        return reply;
    }
    case TO_GUEST_HOME:
    {
        Reply reply = AnswerWriter::text(302, "Found");
        reply.set("Location", "/ui/guest/index.html");
        return reply;
    }
    case LOCKED:
        return locked(config.loginLockSeconds);
    case OWNER_REFUSED:
        return AnswerWriter::challenge(CORE_REALM, "Authorization required.", "text/plain; charset=utf-8");
    case NO_REFUSAL:
    // NO_REFUSAL and NOT_FOUND both fall through to the 404 after the switch, so every value still
    // produces a reply.
    case NOT_FOUND:
        break;
    }
    return AnswerWriter::text(404, "Not Found");
}

Reply locked(int secondsLeft)
{
    const int seconds = secondsLeft > 0 ? secondsLeft : 1;
    // Minutes are rounded up. For example, 0 seconds becomes 1 second and "1 minute", 61 seconds
    // gives 2 minutes, and 600 seconds gives 10.
    const int minutes = (seconds + 59) / 60;
    std::string text = Mavrin::PoManager()->getTranslation("Too many failed logins; try again later.");
    std::string left = Mavrin::PoManager()->getTranslation(minutes == 1 ? "Try again in 1 minute."
                                                                        : "Try again in %d minutes.");
    const std::string::size_type mark = left.find("%d");
    // Only the first "%d" is replaced, and a translation without one is used as it stands.
    if (mark != std::string::npos)
        left.replace(mark, 2, std::to_string(minutes));
    Reply reply = AnswerWriter::text(429, text + " " + left, "text/plain; charset=utf-8");
    reply.set("Retry-After", std::to_string(seconds));
    return reply;
}

bool setsCredentialsAside(const RequestContext& request)
{
    // Credentials are set aside only when the request comes from another site and
    // crossSiteKeepsCredentials does not allow them for this method and target.
    return request.fromOtherSite() && !crossSiteKeepsCredentials(request.method, request.target);
}

Credentials credentialsOf(const RequestContext& request)
{
    const std::map<std::string, std::string>::const_iterator sent = request.headers.find("authorization");
    // A request without an Authorization header yields default, empty Credentials.
    return sent == request.headers.end() ? Credentials() : readCredentials(sent->second);
}

} // namespace FrontRoutes
} // namespace Net
} // namespace Mavrin
