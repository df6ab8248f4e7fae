// Where the front sends a request, judged from its context alone: each route
// and each refusal, before and after its credentials are judged.
#include <gtest/gtest.h>

#include <string>

#include "net/FrontContext.h"
#include "net/FrontRoutes.h"
#include "net/RequestContext.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {
namespace {

using FrontRoutes::Kind;
using FrontRoutes::Refusal;

// The loaded-plug-in check passed to onHead: only "echo" counts, so "/app/other/..." is refused
// with 404.
bool onlyEchoLoaded(const std::string& name)
{
    return name == "echo";
}

// Which FrontRoutes function a row is run through.
enum Phase
{
    HEAD,       // FrontRoutes::onHead
    AFTER_LOGIN // FrontRoutes::afterLogin
};

struct RouteCase
{
    const char* label;
    Phase phase;
    const char* method;
    const char* uri;
    // An empty string means no content-type header is set.
    const char* contentType;
    LoginGuard::Verdict verdict;
    Kind kind;
    Refusal refusal;
    // The status of the reply built from the row's refusal.
    int status;        // of the refusal's answer; 0 for a route
    const char* allow; // the refusal's Allow header, "" for none
};

// Listed by the row's name, the same in every build.
void PrintTo(const RouteCase& row, std::ostream* out)
{
    *out << row.label;
}

// Copies a row into a request. The target is parsed from the same uri the route will read, and the
// content type is added only when the row has one.
RequestContext contextOf(const RouteCase& row)
{
    RequestContext request;
    request.method = row.method;
    request.uri = row.uri;
    request.target = RequestMapper::parseTarget(request.uri);
    if (*row.contentType)
        request.headers["content-type"] = row.contentType;
    request.verdict = row.verdict;
    return request;
}

// Returns the first header with exactly this name, or "" when absent. An empty allow column
// therefore means no Allow header.
std::string headerOf(const Reply& reply, const std::string& name)
{
    for (const auto& field : reply.headers)
        if (field.first == name)
            return field.second;
    return std::string();
}

class FrontRoutesTest : public ::testing::TestWithParam<RouteCase>
{
};

// Only refusals build a reply, with loginLockSeconds 321 to match the refusal tests below. Routed
// rows stop after the kind and refusal checks.
TEST_P(FrontRoutesTest, Routed)
{
    const RouteCase& row = GetParam();
    const RequestContext request = contextOf(row);
    const FrontRoutes::Route route =
        row.phase == HEAD ? FrontRoutes::onHead(request, &onlyEchoLoaded) : FrontRoutes::afterLogin(request);
    EXPECT_EQ(row.kind, route.kind);
    EXPECT_EQ(row.refusal, route.refusal);
    if (route.kind != FrontRoutes::REFUSE)
        return;
    FrontConfig config;
    config.loginLockSeconds = 321;
    const Reply reply = FrontRoutes::refusal(route.refusal, config);
    EXPECT_EQ(row.status, reply.status);
    EXPECT_EQ(row.allow, headerOf(reply, "Allow"));
}

const char* const FORM = "application/x-www-form-urlencoded";
const char* const MULTIPART = "multipart/form-data; boundary=x";
const LoginGuard::Verdict ANON = LoginGuard::ANONYMOUS;

// Notes on the table: a fragment gives 400 on any route, even an empty one after a query. A wrong
// method gives 405 with the methods allowed: "GET, HEAD" on the guest home, "GET, HEAD, POST"
// outside a share. A POST becomes UPLOAD only for upload with a multipart type carrying a
// boundary; a bare "multipart" is a form exchange.
const RouteCase ROUTE_CASES[] = {
    // The guests' home page and the bare address.
    {"GuestHomeGet", HEAD, "GET", "/ui/guest/index.html", "", ANON, FrontRoutes::GUEST_HOME, FrontRoutes::NO_REFUSAL, 0, ""},
    {"GuestHomeHeadWithQuery", HEAD, "HEAD", "/ui/guest/index.html?login", "", ANON, FrontRoutes::GUEST_HOME,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"GuestHomePost", HEAD, "POST", "/ui/guest/index.html", FORM, ANON, FrontRoutes::REFUSE,
     FrontRoutes::GUEST_HOME_METHOD, 405, "GET, HEAD"},
    {"BareAddressGet", HEAD, "GET", "/", "", ANON, FrontRoutes::REFUSE, FrontRoutes::TO_GUEST_HOME, 302, ""},
    {"BareAddressPost", HEAD, "POST", "/", FORM, ANON, FrontRoutes::REFUSE, FrontRoutes::NOT_FOUND, 404, ""},
    {"OtherPath", HEAD, "GET", "/ui/other.html", "", ANON, FrontRoutes::REFUSE, FrontRoutes::NOT_FOUND, 404, ""},
    // The owner's endpoints.
    {"CoreEndpoint", HEAD, "POST", "/core/guestusers/add", FORM, ANON, FrontRoutes::CORE_ENDPOINT,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"CoreEndpointAnyMethod", HEAD, "DELETE", "/core/guestusers", "", ANON, FrontRoutes::CORE_ENDPOINT,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"CoreUnknown", HEAD, "GET", "/core/nothing", "", ANON, FrontRoutes::REFUSE, FrontRoutes::NOT_FOUND, 404, ""},
    {"CoreBadEscape", HEAD, "GET", "/core/guest%zzusers", "", ANON, FrontRoutes::REFUSE, FrontRoutes::BAD_REQUEST,
     400, ""},
    // A plug-in's request, before its credentials are judged.
    {"AppGet", HEAD, "GET", "/app/echo/list?x=1", "", ANON, FrontRoutes::AUTHENTICATE, FrontRoutes::NO_REFUSAL, 0, ""},
    {"AppShareWebDAV", HEAD, "PROPFIND", "/app/echo/share/Pub", "", ANON, FrontRoutes::AUTHENTICATE,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"AppBadEscape", HEAD, "GET", "/app/echo/a%00b", "", ANON, FrontRoutes::REFUSE, FrontRoutes::BAD_REQUEST, 400, ""},
    // A fragment is refused wherever it points, before anything is read as an address.
    {"AppFragment", HEAD, "DELETE", "/app/echo/share/Pub/folder/#x", "", ANON, FrontRoutes::REFUSE,
     FrontRoutes::BAD_REQUEST, 400, ""},
    {"AppEmptyFragment", HEAD, "GET", "/app/echo/list?x=1#", "", ANON, FrontRoutes::REFUSE, FrontRoutes::BAD_REQUEST,
     400, ""},
    {"CoreFragment", HEAD, "POST", "/core/guestusers/add#x", FORM, ANON, FrontRoutes::REFUSE,
     FrontRoutes::BAD_REQUEST, 400, ""},
    {"GuestHomeFragment", HEAD, "GET", "/ui/guest/index.html#login", "", ANON, FrontRoutes::REFUSE,
     FrontRoutes::BAD_REQUEST, 400, ""},
    {"AppNoPlugin", HEAD, "GET", "/app/", "", ANON, FrontRoutes::REFUSE, FrontRoutes::NOT_FOUND, 404, ""},
    {"AppPluginNotLoaded", HEAD, "GET", "/app/other/list", "", ANON, FrontRoutes::REFUSE, FrontRoutes::NOT_FOUND, 404,
     ""},
    {"AppInternalOperation", HEAD, "GET", "/app/echo/SEND_FILE_COMPLETE", "", ANON, FrontRoutes::REFUSE,
     FrontRoutes::FORBIDDEN, 403, ""},
    {"AppImagePreCache", HEAD, "POST", "/app/echo/imageprecache", FORM, ANON, FrontRoutes::REFUSE,
     FrontRoutes::FORBIDDEN, 403, ""},
    {"AppWebDAVOutsideShares", HEAD, "PUT", "/app/echo/list", "", ANON, FrontRoutes::REFUSE, FrontRoutes::APP_METHOD,
     405, "GET, HEAD, POST"},
    // Once the verdict is in.
    {"Locked", AFTER_LOGIN, "GET", "/app/echo/list", "", LoginGuard::LOCKED, FrontRoutes::REFUSE, FrontRoutes::LOCKED,
     429, ""},
    {"OwnerRefused", AFTER_LOGIN, "GET", "/app/echo/list", "", LoginGuard::OWNER_REFUSED, FrontRoutes::REFUSE,
     FrontRoutes::OWNER_REFUSED, 401, ""},
    {"GetIsAnExchange", AFTER_LOGIN, "GET", "/app/echo/list", "", LoginGuard::GUEST, FrontRoutes::EXCHANGE,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"HeadIsAnExchange", AFTER_LOGIN, "HEAD", "/app/echo/share/Pub", "", ANON, FrontRoutes::EXCHANGE,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"PostReadsTheForm", AFTER_LOGIN, "POST", "/app/echo/addshare", FORM, LoginGuard::OWNER,
     FrontRoutes::FORM_EXCHANGE, FrontRoutes::NO_REFUSAL, 0, ""},
    {"MultipartUploadStreams", AFTER_LOGIN, "POST", "/app/echo/upload?sharename=Pub", MULTIPART, ANON,
     FrontRoutes::UPLOAD, FrontRoutes::NO_REFUSAL, 0, ""},
    {"UploadAsFormIsAnExchange", AFTER_LOGIN, "POST", "/app/echo/upload", FORM, ANON, FrontRoutes::FORM_EXCHANGE,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"UploadBadTypeIsAnExchange", AFTER_LOGIN, "POST", "/app/echo/upload", "multipart", ANON,
     FrontRoutes::FORM_EXCHANGE, FrontRoutes::NO_REFUSAL, 0, ""},
    {"MultipartElsewhereIsAnExchange", AFTER_LOGIN, "POST", "/app/echo/addshare", MULTIPART, ANON,
     FrontRoutes::FORM_EXCHANGE, FrontRoutes::NO_REFUSAL, 0, ""},
    {"PutStreams", AFTER_LOGIN, "PUT", "/app/echo/share/Pub/a.txt", "", LoginGuard::GUEST, FrontRoutes::DAV_STREAM,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"PropfindReadsItsBody", AFTER_LOGIN, "PROPFIND", "/app/echo/share/Pub", "", ANON, FrontRoutes::DAV_FORM,
     FrontRoutes::NO_REFUSAL, 0, ""},
    {"DeleteReadsItsBody", AFTER_LOGIN, "DELETE", "/app/echo/share/Pub/a.txt", "", LoginGuard::GUEST,
     FrontRoutes::DAV_FORM, FrontRoutes::NO_REFUSAL, 0, ""},
};

// Row labels become test names.
INSTANTIATE_TEST_SUITE_P(Requests, FrontRoutesTest, ::testing::ValuesIn(ROUTE_CASES),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.label; });

// Retry-After comes from config.loginLockSeconds. The challenge must begin with "Basic realm=",
// since find returns 0. The Location sends the bare address to the guest home.
TEST(FrontRefusalTest, SaysWhenToComeBackAndWhereToGo)
{
    FrontConfig config;
    config.loginLockSeconds = 321;
    EXPECT_EQ("321", headerOf(FrontRoutes::refusal(FrontRoutes::LOCKED, config), "Retry-After"));
    const Reply challenge = FrontRoutes::refusal(FrontRoutes::OWNER_REFUSED, config);
    EXPECT_EQ(0u, headerOf(challenge, "WWW-Authenticate").find("Basic realm="));
    EXPECT_EQ("/ui/guest/index.html", headerOf(FrontRoutes::refusal(FrontRoutes::TO_GUEST_HOME, config), "Location"));
}

// Minutes round up, 541 s gives 10 and 61 s gives 2, and exactly 60 s is "1 minute". With 0 left,
// both the header and the text still say 1, so a client is never told zero.
TEST(FrontRefusalTest, LockedLoginSaysTheMinutesAndSecondsLeft)
{
    const struct
    {
        int secondsLeft;
        const char* retryAfter;
        const char* text;
    } rows[] = {
        {600, "600", "Too many failed logins; try again later. Try again in 10 minutes."},
        {541, "541", "Too many failed logins; try again later. Try again in 10 minutes."},
        {61, "61", "Too many failed logins; try again later. Try again in 2 minutes."},
        {60, "60", "Too many failed logins; try again later. Try again in 1 minute."},
        {1, "1", "Too many failed logins; try again later. Try again in 1 minute."},
        // The lock ended while the answer was made: come back at once.
        {0, "1", "Too many failed logins; try again later. Try again in 1 minute."},
    };
    for (const auto& row : rows)
    {
        const Reply reply = FrontRoutes::locked(row.secondsLeft);
        EXPECT_EQ(429, reply.status) << row.secondsLeft;
        EXPECT_EQ(row.retryAfter, headerOf(reply, "Retry-After")) << row.secondsLeft;
        EXPECT_EQ(row.text, reply.text) << row.secondsLeft;
    }
}

struct CredentialCase
{
    const char* label;
    const char* method;
    const char* uri;
    const char* origin;
    // What setsCredentialsAside should return for the row.
    bool setAside;
};

// Prints the label instead of the struct's bytes.
void PrintTo(const CredentialCase& row, std::ostream* out)
{
    *out << row.label;
}

class FrontCredentialsTest : public ::testing::TestWithParam<CredentialCase>
{
};

// "owner:secret" as a browser sends it.
const char* const BASIC = "Basic b3duZXI6c2VjcmV0";

// Every row keeps the same Basic header, so credentialsOf parses "owner" and "secret" whatever the
// origin. Only setsCredentialsAside changes. A same-site origin must match the host header, port
// included. With no origin, nothing is set aside.
TEST_P(FrontCredentialsTest, AnotherSitesPageActsForNobody)
{
    const CredentialCase& row = GetParam();
    RequestContext request;
    request.method = row.method;
    request.target = RequestMapper::parseTarget(row.uri);
    request.headers["host"] = "files.home:8080";
    request.headers["authorization"] = BASIC;
    if (*row.origin)
        request.headers["origin"] = row.origin;
    EXPECT_EQ(row.setAside, FrontRoutes::setsCredentialsAside(request));
    const Credentials credentials = FrontRoutes::credentialsOf(request);
    EXPECT_TRUE(credentials.present);
    EXPECT_EQ("owner", credentials.name);
    EXPECT_EQ("secret", credentials.password);
}

// A request from another site is set aside when it writes (POST or PUT), but not when it reads a
// share page with GET.
const CredentialCase CREDENTIAL_CASES[] = {
    {"SameSitePost", "POST", "/app/echo/addshare", "http://files.home:8080", false},
    {"NoOriginAtAll", "POST", "/app/echo/addshare", "", false},
    {"OtherSitePost", "POST", "/app/echo/addshare", "http://evil.example", true},
    {"OtherSiteSharePage", "GET", "/app/echo/share/Private", "http://evil.example", false},
    {"OtherSiteShareWrite", "PUT", "/app/echo/share/Private/x.txt", "http://evil.example", true},
};

INSTANTIATE_TEST_SUITE_P(Requests, FrontCredentialsTest, ::testing::ValuesIn(CREDENTIAL_CASES),
                         [](const ::testing::TestParamInfo<CredentialCase>& info) { return info.param.label; });

// With no authorization header, or a scheme other than Basic, credentials are absent, even when
// the payload is the same as a valid Basic one.
TEST(FrontSentCredentialsTest, NoneSentOrAnotherSchemeIsNone)
{
    RequestContext request;
    EXPECT_FALSE(FrontRoutes::credentialsOf(request).present);
    request.headers["authorization"] = "Bearer b3duZXI6c2VjcmV0";
    EXPECT_FALSE(FrontRoutes::credentialsOf(request).present);
}

} // namespace
} // namespace Net
} // namespace Mavrin
