// Requests to messages and answers to responses, through the real server.
#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// Every test here talks to the fixture's shared server through client(), and port() is the port
// that server got.
class RequestMappingTest : public HttpFrontFixture
{
};

// The plug-in name is the first segment after /app/. The rest of the path is percent-decoded into
// the operation, so %20 becomes a space and %C3%A9 the two UTF-8 bytes, while '+' stays a plus and
// the inner slash is kept. The query and the full URL are passed on exactly as sent.
TEST_F(RequestMappingTest, MapsQueryDecodedOperationURLAndPeerIntoTheRequestRow)
{
    HttpTestClient http = client();
    const HttpReply reply = http.get("/app/echoplugin/echo%20op%C3%A9/x+y?a=1&b=x%20y");
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("echo op\xC3\xA9/x+y", reply.line("operation"));
    EXPECT_EQ("a=1&b=x%20y", reply.line("HTTPRequest.HTTPRequest"));
    EXPECT_EQ("/app/echoplugin/echo%20op%C3%A9/x+y", reply.line("HTTPRequest.HTTPFullURL"));
    EXPECT_EQ("GET", reply.line("HTTPRequest.HTTPMethod"));
    EXPECT_EQ("127.0.0.1", reply.line("HTTPRequest.HTTPHostIP"));
    EXPECT_EQ("127.0.0.1", reply.line("HTTPRequest.HTTPClientIP"));
    EXPECT_EQ(std::to_string(port()), reply.line("HTTPRequest.HTTPServerPort"));
    EXPECT_EQ("", reply.line("HTTPRequest.CRED_INFO"));
    // Poco::UUID throws when the text does not parse, so this checks that the token has UUID form
    // and not just that it is present.
    EXPECT_NO_THROW(Poco::UUID(reply.line("SyncProxyService.Token")));
    EXPECT_EQ("nosniff", reply.header("X-Content-Type-Options"));
    EXPECT_EQ("text/plain; charset=utf-8", reply.header("Content-Type"));
}

// Both requests share one client, so the token is made per request and not per connection.
TEST_F(RequestMappingTest, GivesEveryRequestItsOwnToken)
{
    HttpTestClient http = client();
    const std::string first = http.get("/app/echoplugin/echo").line("SyncProxyService.Token");
    const std::string second = http.get("/app/echoplugin/echo").line("SyncProxyService.Token");
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_NE(first, second);
}

// With no slash after the plug-in name there is no operation text at all, and the full URL is
// still the path as sent.
TEST_F(RequestMappingTest, PluginAddressWithoutRestHasAnEmptyOperation)
{
    HttpTestClient http = client();
    HttpReply reply = http.get("/app/echoplugin");
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("", reply.line("operation"));
    EXPECT_EQ("/app/echoplugin", reply.line("HTTPRequest.HTTPFullURL"));
}

// These are the values every later credential test is compared with; a request without an
// Authorization header gets no user.
TEST_F(RequestMappingTest, AnonymousRequestGetsWebValues)
{
    const HttpReply reply = client().get("/app/echoplugin/echo");
    EXPECT_EQ("70", reply.line("auth.source"));
    EXPECT_EQ("0", reply.line("auth.role"));
    EXPECT_EQ("0", reply.line("auth.location"));
    EXPECT_EQ("", reply.line("auth.user"));
}

TEST_F(RequestMappingTest, OwnerCredentialsGiveOwnerValues)
{
    const HttpReply reply = client().get("/app/echoplugin/echo", HttpTestClient::basic("owner", OWNER_PASSWORD));
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("100", reply.line("auth.source"));
    EXPECT_EQ("100", reply.line("auth.role"));
    EXPECT_EQ("0", reply.line("auth.location"));
    EXPECT_EQ("owner", reply.line("auth.user"));
    // CRED_INFO holds the decoded "name:password" pair from the Basic header, and CRED_SCHEME
    // holds its scheme word.
    EXPECT_EQ(std::string("owner:") + OWNER_PASSWORD, reply.line("HTTPRequest.CRED_INFO"));
    EXPECT_EQ("Basic", reply.line("HTTPRequest.CRED_SCHEME"));
}

TEST_F(RequestMappingTest, GuestCredentialsGiveGuestRoleAndName)
{
    const HttpReply reply = client().get("/app/echoplugin/echo", HttpTestClient::basic("alice", GUEST_PASSWORD));
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("70", reply.line("auth.source"));
    EXPECT_EQ("30", reply.line("auth.role"));
    EXPECT_EQ("alice", reply.line("auth.user"));
}

TEST_F(RequestMappingTest, UnknownNameGoesOnAnonymouslyWithItsCredentials)
{
    // The password has both a space and a colon. The whole pair still arrives, so the split
    // happens at the first colon only. An unknown name is not refused; it stays at role 0 with no
    // user.
    const HttpReply reply = client().get("/app/echoplugin/echo", HttpTestClient::basic("bob", "share pass:1"));
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("0", reply.line("auth.role"));
    EXPECT_EQ("", reply.line("auth.user"));
    EXPECT_EQ("bob:share pass:1", reply.line("HTTPRequest.CRED_INFO"));
}

TEST_F(RequestMappingTest, FormBodyBecomesTheMessageBody)
{
    // The form body is handed over undecoded, in the same way as the query string.
    const HttpReply reply =
        client().post("/app/echoplugin/echo", "name=a%20b&path=%2Fx", "application/x-www-form-urlencoded");
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("name=a%20b&path=%2Fx", reply.line("body"));
    EXPECT_EQ("POST", reply.line("HTTPRequest.HTTPMethod"));
}

TEST_F(RequestMappingTest, PostWithoutLengthHasAnEmptyBodyAndIsAnsweredAtOnce)
{
    // HTTP/1.1: neither Content-Length nor chunked coding means no body; the
    // server must not wait for the connection's end to read one.
    const std::string answer =
        client().raw("POST /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // find returning 0 means the answer starts with the status line, with nothing before it.
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200"));
    // The echo body holds one "key=value" per line, so "\nbody=\n" is an empty body line.
    EXPECT_NE(std::string::npos, answer.find("\nbody=\n"));
    EXPECT_NE(std::string::npos, answer.find("\nHTTPRequest.HTTPMethod=POST\n"));
}

TEST_F(RequestMappingTest, RefusesAFormLargerThanMaxFormBytes)
{
    // This is one byte past 1 MiB. The second request on a new client shows that the server still
    // serves after the refusal.
    const std::string body(1024 * 1024 + 1, 'a');
    EXPECT_EQ(413, client().post("/app/echoplugin/echo", body, "application/x-www-form-urlencoded").status);
    EXPECT_EQ(200, client().get("/app/echoplugin/echo").status);
}

TEST_F(RequestMappingTest, RefusesAHugeHeaderAndGoesOn)
{
    HttpTestClient http = client();
    // A single 20000-byte header line is refused with 431.
    const std::string answer =
        http.raw("GET /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 431"));
    // 200 short headers are refused for their number alone, on the same connection as the first
    // refusal.
    std::string many = "GET /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200; ++i)
        many += "X-H" + std::to_string(i) + ": v\r\n";
    EXPECT_EQ(0u, http.raw(many + "\r\n").find("HTTP/1.1 431"));
    // After both refusals the same connection still carries a normal request.
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
}

TEST_F(RequestMappingTest, PassesTheAnswersStatusAndHeaders)
{
    // The status operation answers with the code given in the query and the body "status".
    const HttpReply reply = client().get("/app/echoplugin/status?code=418");
    EXPECT_EQ(418, reply.status);
    EXPECT_EQ("status", reply.body);
}

TEST_F(RequestMappingTest, RealmAnswerChallengesAndCredentialsReachThePlugin)
{
    HttpTestClient http = client();
    const HttpReply challenge = http.get("/app/echoplugin/realm");
    EXPECT_EQ(401, challenge.status);
    // The challenge is built from the plug-in's realm name and includes a charset parameter.
    EXPECT_EQ("Basic realm=\"Echo Realm\", charset=\"UTF-8\"", challenge.header("WWW-Authenticate"));
    EXPECT_EQ("login please", challenge.body);

    // This is a retry on the same connection. Any name is let through here, and the plug-in
    // receives the pair it was sent.
    const HttpReply retry = http.get("/app/echoplugin/realm", HttpTestClient::basic("bob", "pw"));
    EXPECT_EQ(200, retry.status);
    EXPECT_EQ("bob:pw", retry.line("HTTPRequest.CRED_INFO"));
}

// A request that can no longer be answered is failed at once; only a handler
// that says "no content" gets 204.
TEST_F(RequestMappingTest, UnansweredRequestsFailAtOnceAndNoContentIsSaidOnPurpose)
{
    HttpTestClient http = client();
    const struct
    {
        const char* operation;
        int status;
    } cases[] = {
        {"silent", 500},
        {"forwardsilent", 500},
        // A forward to a service nobody registered is dropped: nothing can answer.
        {"forwardnowhere", 500},
        // Thrown past the plug-in, and caught and logged by it.
        {"throw", 500},
        {"throwpoco", 500},
        {"nocontent", 204},
        {"echo", 200},
    };
    // Streaming the operation name labels the failing case, because a single test covers every
    // row.
    for (const auto& c : cases)
        EXPECT_EQ(c.status, http.get(std::string("/app/echoplugin/") + c.operation).status) << c.operation;
}

TEST_F(RequestMappingTest, ForwardChainGivesTheAnswerOfTheLastService)
{
    const HttpReply reply = client().get("/app/echoplugin/forward");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("helper answered chain", reply.body);
}

TEST_F(RequestMappingTest, RefusesOtherMethodsOutsideShareAddresses)
{
    // Other methods are allowed only below share addresses (the crash tests send PUT and COPY to
    // /share/rw), so PUT elsewhere gets 405.
    EXPECT_EQ(405, client().send("PUT", "/app/echoplugin/echo", "x", "text/plain").status);
}

// name becomes the suffix of the test name through the lambda in INSTANTIATE_TEST_SUITE_P, and
// operator<< prints it in failure messages.
struct TargetCase
{
    const char* name;
    const char* target;
    int status;
};

std::ostream& operator<<(std::ostream& out, const TargetCase& c)
{
    return out << c.name;
}

class RefusedTargetTest : public HttpFrontFixture, public ::testing::WithParamInterface<TargetCase>
{
};

TEST_P(RefusedTargetTest, AnswersWithoutDelivering)
{
    HttpTestClient http = client();
    EXPECT_EQ(GetParam().status, http.get(GetParam().target).status);
}

TEST_P(RefusedTargetTest, RefusedPostLeavesTheConnectionUsable)
{
    // The unused body must not be read as the next request on the connection.
    HttpTestClient http = client();
    // If the server did not skip the unread form body, "a=b&c=d" would be parsed as the next
    // request line, and the GET below would fail.
    EXPECT_EQ(GetParam().status, http.post(GetParam().target, "a=b&c=d", "application/x-www-form-urlencoded").status);
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
}

// 400 covers bad or cut escapes, an escaped NUL and a fragment. 403 covers operation names that
// clients may not send; %5F decodes to '_', so the check runs after decoding. 404 covers unknown
// plug-ins, core services and paths outside /app.
INSTANTIATE_TEST_SUITE_P(
    Targets, RefusedTargetTest,
    ::testing::Values(TargetCase{"BadEscape", "/app/echoplugin/a%zz", 400},
                      TargetCase{"TruncatedEscape", "/app/echoplugin/a%4", 400},
                      TargetCase{"NulByte", "/app/echoplugin/a%00b", 400},
                      TargetCase{"BadEscapeInPluginName", "/app/echo%zzplugin/x", 400},
                      TargetCase{"Fragment", "/app/echoplugin/echo#x", 400},
                      TargetCase{"Timer", "/app/echoplugin/TIMER", 403},
                      TargetCase{"StartUpload", "/app/echoplugin/START_UPLOAD", 403},
                      TargetCase{"SendFileComplete", "/app/echoplugin/SEND_FILE_COMPLETE", 403},
                      TargetCase{"EncodedFinishUpload", "/app/echoplugin/FINISH%5FUPLOAD", 403},
                      TargetCase{"GetFile", "/app/echoplugin/GETFILE", 403},
                      TargetCase{"CancelSync", "/app/echoplugin/CANCELSYNC", 403},
                      TargetCase{"ImagePrecache", "/app/echoplugin/imageprecache", 403},
                      TargetCase{"UnknownPlugin", "/app/nosuchplugin/echo", 404},
                      TargetCase{"CoreServiceIsNoPlugin", "/app/UserManager/downloadfile", 404},
                      TargetCase{"OutsideApp", "/elsewhere", 404}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

class BareAddressTest : public HttpFrontFixture
{
};

// The server's own address leads a visitor to the guests' home page.
TEST_F(BareAddressTest, LeadsToTheGuestHomePage)
{
    HttpTestClient http = client();
    for (const char* method : {"GET", "HEAD"})
    {
        // Only GET and HEAD get the redirect. POST to "/" and any other path at the top level get
        // 404.
        const HttpReply reply = http.send(method, "/", "", "");
        EXPECT_EQ(302, reply.status) << method;
        EXPECT_EQ("/ui/guest/index.html", reply.header("Location")) << method;
    }
    EXPECT_EQ(404, http.post("/", "a=b", "application/x-www-form-urlencoded").status);
    EXPECT_EQ(404, http.get("/index.html").status);
}

class RequestTimeoutTest : public HttpFrontFixture
{
public:
    // This suite gets its own server, started with a one-second request timeout passed to
    // startFront as a setting override.
    static void SetUpTestSuite() { startFront({{"RequestTimeoutSeconds", "1"}}); }
};

TEST_F(RequestTimeoutTest, SlowHandlerGetsGatewayTimeoutAndItsLateAnswerIsDropped)
{
    HttpTestClient http = client();
    // 1500 ms is past the one-second timeout, so the client gets 504 while the handler is still
    // running.
    EXPECT_EQ(504, http.get("/app/echoplugin/delay?ms=1500").status);
    // The late answer arrives while this request waits; it must not become its answer.
    const HttpReply next = http.get("/app/echoplugin/status?code=202");
    EXPECT_EQ(202, next.status);
    EXPECT_EQ("status", next.body);
}

} // namespace
} // namespace Test
} // namespace Mavrin
