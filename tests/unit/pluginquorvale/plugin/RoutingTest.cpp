// Routing of the loaded plug-in: share entry, operation table, static files
// from the resource archive, the login challenge, the owner check and the
// token every answer carries.

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "LogCapture.h"
#include "../fixtures/ServiceTestSupport.h"

namespace QuorvaleServiceTest {
namespace {

// Folder the static answers are compared against byte for byte, so an answer for a file must equal
// that file as it lies in the source tree.
const std::string kResources = std::string(MAVRIN_SOURCE_DIR) + "/plugins/pluginquorvale/resources/";

// One runtime serves every test of the suite, and every later derived suite. Messages recorded by
// the answer sink and profile state carry over from test to test.
class Routing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The German language setting is why the refusal reasons expected in the owner rows below
        // are German texts.
        runtime = new PluginRuntime(Settings{{"Language", "german"}});
        runtime->start();
    }
    static void TearDownTestSuite()
    {
        // The destructor drops the answer sink and then stops the runtime.
        delete runtime;
        runtime = nullptr;
    }

    // Needed because the shared runtime outlives each test. The "NoProfile" row logs the profile
    // out, and without this every later test would run logged out.
    void TearDown() override { Mavrin::API::ProfileManager::setProfileLoggedIn(true); }

    static PluginRuntime* runtime;
};

PluginRuntime* Routing::runtime = nullptr;

// Static answers are told apart by their caching field. The error page of a missing file carries
// "no-store" instead, and table answers are expected without "max-age=1800".
bool isStaticFileAnswer(const MessagePtr& answer)
{
    return responseField(answer, "Cache-Control") == "max-age=1800";
}

TEST_F(Routing, ShareOperationsGoToTheShareEntryNotToStaticFiles)
{
    // The bare name, a name that only starts with "share", and a share path with a trailing slash
    // must all reach the share entry.
    for (const char* operation : {"share", "shared/x", "share/Holiday/"})
    {
        // Settling and collecting by token, rather than sending, shows that exactly one answer was
        // given and not a second one from another route.
        const std::vector<MessagePtr> answers = runtime->sendAndSettle(Request(operation).auth(70, 0));
        ASSERT_EQ(1u, answers.size()) << operation;
        EXPECT_FALSE(isStaticFileAnswer(answers[0])) << operation;
        // No such share: the share entry's own page, not the archive's missing file.
        EXPECT_NE(std::string::npos, bodyOf(answers[0]).find("<!-- MESSAGE: Missing or Incorrect Share -->"))
            << operation;
    }
}

// Default Request values are the owner's (source 100, role 100), so this reaches the table handler
// without a refusal. The answer's sender is the plug-in itself, unlike static answers.
TEST_F(Routing, TableNamesGoToTheirHandler)
{
    MessagePtr answer = runtime->send(Request("getshares"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(0u, bodyOf(answer).find("<shares>"));
    EXPECT_EQ("text/xml; charset=utf-8", responseField(answer, "Content-Type"));
    EXPECT_EQ("quorvalepro", answer->source);
}

// A name absent from the operation table falls through to the resource archive. Here source 70
// with role 0 is enough to read a plain file.
TEST_F(Routing, TableMissIsAStaticFileFromTheArchiveWithCaching)
{
    Request request("quorvalepro.css");
    MessagePtr answer = runtime->send(request.auth(70, 0));
    ASSERT_TRUE(answer);
    EXPECT_EQ(readFile(kResources + "quorvalepro.css"), bodyOf(answer));
    EXPECT_EQ(Mavrin::Util::HTTP::getHTTPContentType("quorvalepro.css"), responseField(answer, "Content-Type"));
    EXPECT_EQ("200", responseField(answer, "Status"));
    EXPECT_EQ("max-age=1800", responseField(answer, "Cache-Control"));
    // The token of the request comes back on the static answer too, which is how send() finds it.
    EXPECT_EQ(request.token, tokenOf(answer));
    // Static answers keep the sender the message factory gave them.
    EXPECT_EQ(Mavrin::Util::MessageUtil::createNewMessage("a", "b")->source, answer->source);
}

// An unknown path gets the same "Missing or Incorrect Share" page as the share entry, but with
// status 404 and no-store. The page must carry no inline style.
TEST_F(Routing, FileMissingFromTheArchiveIsTheGenericErrorPageAs404NotCached)
{
    MessagePtr answer = runtime->send(Request("no/such/file.png").auth(70, 0));
    ASSERT_TRUE(answer);
    const std::string page = bodyOf(answer);
    EXPECT_EQ("text/html", responseField(answer, "Content-Type"));
    EXPECT_EQ("404", responseField(answer, "Status"));
    EXPECT_EQ("no-store", responseField(answer, "Cache-Control"));
    EXPECT_NE(std::string::npos, page.find("<!-- MESSAGE: Missing or Incorrect Share -->"));
    EXPECT_NE(std::string::npos, page.find("myzorvik Cloud Quorvale was unable to find the page you are looking for."));
    EXPECT_EQ(std::string::npos, page.find("<style"));
}

// Without credentials and without a guest role, the gif name is the login challenge: status 200,
// an HTML page and a realm field. The realm is the product name followed by " Quorvale".
TEST_F(Routing, ForceAuthWithoutCredentialsIsTheLoginChallenge)
{
    Request request("force_auth.gif");
    MessagePtr answer = runtime->send(request.auth(70, 0));
    ASSERT_TRUE(answer);
    EXPECT_EQ("200", responseField(answer, "Status"));
    EXPECT_EQ("text/html; charset=utf-8", responseField(answer, "Content-Type"));
    EXPECT_EQ("myzorvik Cloud Quorvale", responseField(answer, "AUTHENTICATION_REALM"));
    EXPECT_NE(std::string::npos, bodyOf(answer).find("<!-- MESSAGE:Invalid Authorization to Access Page-->"));
    EXPECT_EQ("quorvalepro", answer->source);
    EXPECT_EQ(request.token, tokenOf(answer));
    EXPECT_FALSE(isStaticFileAnswer(answer));
}

// Role 30 with a user name, or any credential text, turns the same name back into an ordinary
// archive file with no realm field.
TEST_F(Routing, ForceAuthIsAnOrdinaryFileForACoreGuestOrWithCredentials)
{
    const std::string gif = readFile(kResources + "force_auth.gif");
    for (const Request& request :
         {Request("force_auth.gif").auth(70, 30, 0, "alice"), Request("force_auth.gif").auth(70, 0).credentials("x:y")})
    {
        MessagePtr answer = runtime->send(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(gif, bodyOf(answer));
        EXPECT_EQ("image/gif", responseField(answer, "Content-Type"));
        EXPECT_EQ("", responseField(answer, "AUTHENTICATION_REALM"));
        EXPECT_TRUE(isStaticFileAnswer(answer));
    }
}

// Dispatchers are drained first so that token-less answers left by earlier tests are already in
// "before". Each round must then add exactly one answer. answersFor("") matches answers whose
// token is absent or null.
TEST_F(Routing, EveryAnswerCarriesTheTokenFieldAlsoWhenTheRequestHadNone)
{
    Mavrin::System::waitDispatchersIdle(10000);
    std::vector<MessagePtr> before = runtime->answersFor("");
    for (const char* operation : {"getstatus", "quorvalepro.css", "force_auth.gif"})
    {
        std::vector<MessagePtr> answers = runtime->sendAndSettle(Request(operation).auth(100, 100).withoutToken());
        ASSERT_EQ(before.size() + 1, answers.size()) << operation;
        const MessagePtr& answer = answers.back();
        // The Token field must exist on the answer even though the request had none, with a null
        // value rather than an empty string.
        ASSERT_TRUE((*answer)["SyncProxyService"].hasField("Token")) << operation;
        EXPECT_TRUE((*answer)["SyncProxyService"]["Token"].isNull()) << operation;
        before = answers;
    }
}

// A bad percent escape in a form body or in a query throws inside the plug-in. No answer is
// posted, and only the Processor log shows the exception.
TEST_F(Routing, MalformedEscapeInAFormGetsNoAnswerAndIsLogged)
{
    Mavrin::Test::LogCapture processor("Processor");
    EXPECT_TRUE(runtime->sendAndSettle(Request("addshare").body("sharelocation=%zz&sharename=x")).empty());
    EXPECT_TRUE(runtime->sendAndSettle(Request("deleteshare").query("shareid=%g1")).empty());
    EXPECT_TRUE(processor.waitFor("m_ls->error(): Caught unhandled Poco exception ["));
}

// One refusal cause. Source and role go into the auth key, loggedIn sets the profile state, result
// and reason make up the expected XML, and logLine must appear in the "Quorvalepro" log.
struct OwnerCase
{
    const char* name;
    int source;
    int role;
    bool loggedIn;
    const char* result;
    const char* reason;
    const char* logLine;
};

// Listed by the row's name, the same in every build.
void PrintTo(const OwnerCase& row, std::ostream* out)
{
    *out << row.name;
}

// Three causes: source 69, role 99, and the owner's values with no logged-in profile. Combined
// with the 14 operations below, this gives 42 instantiated tests.
const OwnerCase kOwnerCases[] = {
    {"Source69", 69, 100, true, "Authentication Failed", "Ungültige Quelle", "Authentication Failed."},
    {"Role99", 70, 99, true, "Authentication Failed", "Ungültige Rolle", "Authentication Failed."},
    {"NoProfile", 100, 100, false, "Profile Unavailable", "Für diesen Vorgang ist kein Profil verfügbar",
     "Profile Unavailable."},
};

const std::string kOwnerOperations[] = {"getshares", "addshare", "deleteshare", "setallowpublicaccess",
                                        "getusersforshare", "gethistory", "clearhistory", "getdownloadlist",
                                        "getstatus", "setshowgs", "getcustomheader", "sendsharetoemail",
                                        "geturlforemail", "getsharedfoldersize"};

// Deriving from Routing shares its runtime and its TearDown, which logs the profile back in after
// the "NoProfile" rows.
class OwnerCheck : public Routing, public ::testing::WithParamInterface<std::tuple<OwnerCase, std::string>>
{
};

TEST_P(OwnerCheck, RefusesWithTheTranslatedReasonAndALogLine)
{
    const OwnerCase& ownerCase = std::get<0>(GetParam());
    const std::string operation = std::get<1>(GetParam());
    // Set before sending, so the plug-in sees the logged-out profile while it handles this
    // request.
    Mavrin::API::ProfileManager::setProfileLoggedIn(ownerCase.loggedIn);
    Mavrin::Test::LogCapture log("Quorvalepro");

    Request request(operation);
    // Every operation gets the same query. The expected answer is the refusal, whatever the
    // operation would otherwise do with share 1.
    MessagePtr answer = runtime->send(request.auth(ownerCase.source, ownerCase.role).query("shareid=1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult(ownerCase.result, false, ownerCase.reason), bodyOf(answer));
    EXPECT_EQ("text/xml; charset=utf-8", responseField(answer, "Content-Type"));
    EXPECT_EQ(request.token, tokenOf(answer));
    EXPECT_TRUE(log.waitFor(ownerCase.logLine));
}

// Cartesian product of rows and operations. Each test is named row, then underscore, then
// operation, for example "Role99_getshares".
INSTANTIATE_TEST_SUITE_P(Refusals, OwnerCheck,
                         ::testing::Combine(::testing::ValuesIn(kOwnerCases), ::testing::ValuesIn(kOwnerOperations)),
                         [](const ::testing::TestParamInfo<std::tuple<OwnerCase, std::string>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// Uses its own runtime with no plug-in suite fixture, so the customised product name cannot leak
// into the shared German runtime. The page title stays fixed while realm and body text follow the
// name.
TEST(RoutingCustomised, ProductNameFromTheCustomisationNamesRealmAndPages)
{
    PluginRuntime runtime(Settings{{"Customization.PRODUCT_NAME", "Acme Files"}});
    runtime.start();
    MessagePtr challenge = runtime.send(Request("force_auth.gif").auth(70, 0));
    ASSERT_TRUE(challenge);
    EXPECT_EQ("Acme Files Quorvale", responseField(challenge, "AUTHENTICATION_REALM"));
    EXPECT_NE(std::string::npos, bodyOf(challenge).find("<title>Mavrin - Quorvale Error</title>"));
    EXPECT_NE(std::string::npos, bodyOf(challenge).find("<span>Acme Files Quorvale</span>"));

    // The missing-file page takes the customised name too, as "Acme Files Quorvale".
    MessagePtr missing = runtime.send(Request("missing.txt").auth(70, 0));
    ASSERT_TRUE(missing);
    EXPECT_NE(std::string::npos, bodyOf(missing).find("Acme Files Quorvale was unable to find the page"));
}

} // namespace
} // namespace QuorvaleServiceTest
