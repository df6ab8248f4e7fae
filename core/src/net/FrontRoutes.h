#ifndef MAVRIN_NET_FRONTROUTES_H
#define MAVRIN_NET_FRONTROUTES_H

#include <string>

#include "net/LoginGuard.h"
#include "net/Reply.h"

namespace Mavrin {
namespace Net {

struct FrontConfig;
struct RequestContext;

// Where a request goes, decided from its context alone: the connection acts
// on the route (reads or drops the body, hands it to a worker, opens an
// exchange); nothing here touches a socket or allocates.
namespace FrontRoutes {

enum Kind
{
    REFUSE,        // the refusal, once the body is read and dropped
    GUEST_HOME,    // the body dropped, then the guests' home page on a worker
    CORE_ENDPOINT, // the form read, then the owner's endpoint on a worker
    AUTHENTICATE,  // a plug-in's request: its credentials judged, then afterLogin
    UPLOAD,        // the body streamed to the upload receiver
    DAV_STREAM,    // PUT: the body streamed to WebDAV
    DAV_FORM,      // the other WebDAV methods: the body read whole, then WebDAV on a worker
    FORM_EXCHANGE, // POST: the form read, then an exchange with the plug-in
    EXCHANGE       // an exchange with the plug-in
};

enum Refusal
{
    NO_REFUSAL,
    BAD_REQUEST,       // 400: a malformed escape or a NUL byte in the path
    NOT_FOUND,         // 404
    FORBIDDEN,         // 403: an operation only the core or a plug-in itself may send
    APP_METHOD,        // 405, Allow: GET, HEAD, POST
    GUEST_HOME_METHOD, // 405, Allow: GET, HEAD
    TO_GUEST_HOME,     // 302 to the guests' home page
    LOCKED,            // 429 with Retry-After
    OWNER_REFUSED      // 401 with the core's challenge
};

struct Route
{
    Kind kind;
    Refusal refusal;
};

// Whether a plug-in of that name is loaded.
typedef bool (*PluginLoaded)(const std::string& name);

// From the head alone (method, target).
Route onHead(const RequestContext& request, PluginLoaded pluginLoaded);
// A plug-in's request once its verdict is in request.verdict.
Route afterLogin(const RequestContext& request);
Reply refusal(Refusal refusal, const FrontConfig& config);
// The 429 of a locked login: the minutes left in the catalogue's language,
// and the seconds left (at least 1) in Retry-After.
Reply locked(int secondsLeft);

// Credentials a browser sends along from another site's page act for nobody,
// except on a share page's GET or HEAD (a link in a mail opens a private share).
bool setsCredentialsAside(const RequestContext& request);
// The Basic credentials as sent.
Credentials credentialsOf(const RequestContext& request);

} // namespace FrontRoutes
} // namespace Net
} // namespace Mavrin

#endif
