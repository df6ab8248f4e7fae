// The guest home page over the real HTTP front: what a guest logged in with
// the core's credentials finds there, and what everybody else gets.

#include <string>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "../QuorvaleHttpSupport.h"
#include "HttpTestClient.h"
#include "RuntimeFixture.h"

namespace {

using Mavrin::Test::HttpReply;
using Mavrin::Test::HttpTestClient;
using Mavrin::Test::RuntimeFixture;
using QuorvaleHttpTest::encoded;
using QuorvaleHttpTest::firstElement;
using QuorvaleHttpTest::writeFile;

// Address of the guest home page; tests append "?login" to it to ask for the login challenge
// instead of the plain page.
const std::string kHome = "/ui/guest/index.html";

// Each suite gets one runtime from ShareRuntimeSuite; this one adds two guests and two shares, and
// both shares go only to "reader", so "nobody" is a guest with no share.
class GuestHomePageOverHttp : public QuorvaleHttpTest::ShareRuntimeSuite
{
protected:
    // Runs once before the suite's tests; the base setup runs first, before any step here uses
    // runtime.
    static void SetUpTestSuite()
    {
        ShareRuntimeSuite::SetUpTestSuite();
        // Only the reader's id is kept, since only that guest is added to the shares; the second
        // guest's id is dropped.
        const std::string reader = addGuest("reader", "reader-pass");
        addGuest("nobody", "nobody-pass");
        // A name with the characters that end a path, beside a plain one.
        for (const std::string name : {"Pub", "a?b#c 100%"})
        {
            // The folder is named by the name's length: "Pub" gives home-3 and "a?b#c 100%" gives
            // home-10. The two folders therefore differ, and no folder path holds the name's
            // special characters.
            const std::string folder = runtime->storage() + "/home-" + std::to_string(name.size());
            Poco::File(folder).createDirectories();
            writeFile(folder + "/inside.txt", name);
            HttpTestClient client(runtime->port());
            // The owner creates the share with a form post; the name and folder are
            // percent-encoded so '?', '#', '%' and blanks stay inside their fields.
            const HttpReply added = client.post("/app/quorvalepro/addshare",
                                                "sharename=" + encoded(name) + "&viewmode=LIST&sharelocation=" +
                                                    encoded(folder),
                                                "application/x-www-form-urlencoded", owner());
            const std::string shareId = firstElement(added.body, "shareid");
            // An empty id means the share was not made; ASSERT_FALSE returns from this setup at
            // once, skipping the grant and any later share.
            ASSERT_FALSE(shareId.empty()) << added.body;
            // The grant's reply is not checked here; a failed grant shows up when the reader's
            // page lacks the link.
            client.get("/app/quorvalepro/addusertoshare?shareid=" + shareId + "&userid=" + reader, owner());
        }
    }

    // Basic credentials of the runtime's owner, sent with every call that creates shares or
    // guests.
    static HttpTestClient::Headers owner() { return HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD); }

    // Creates a guest through the core and returns the id read from the reply's "message" element;
    // a failure is only EXPECTed, so setup goes on with an empty id.
    static std::string addGuest(const std::string& name, const std::string& password)
    {
        HttpTestClient client(runtime->port());
        const HttpReply added = client.post("/core/guestusers/add", "name=" + name + "&password=" + password,
                                            "application/x-www-form-urlencoded", owner());
        const std::string id = firstElement(added.body, "message");
        EXPECT_FALSE(id.empty()) << added.body;
        return id;
    }

    // A new client per request, so no connection or login carries over from one request to the
    // next.
    HttpReply get(const std::string& address, const HttpTestClient::Headers& headers = {})
    {
        HttpTestClient client(runtime->port());
        return client.get(address, headers);
    }
};

// Text of the anonymous page; its presence tells that no guest was recognized.
const char* const kHowToLogIn = "To see the shares given to you, choose \"Log in\" and enter the guest name and "
                                "password the owner gave you.";

TEST_F(GuestHomePageOverHttp, AnonymousVisitorIsToldHowToLogIn)
{
    const HttpReply page = get(kHome);
    EXPECT_EQ(200, page.status);
    EXPECT_EQ("text/html; charset=utf-8", page.header("Content-Type"));
    EXPECT_NE(std::string::npos, page.body.find(kHowToLogIn));
    EXPECT_NE(std::string::npos, page.body.find("<a class=\"guest_login\" href=\"/ui/guest/index.html?login\">"));
    EXPECT_NE(std::string::npos, page.body.find("href=\"/app/quorvalepro/quorvalepro.css\""));
    // The class attribute of a share link with its closing quote; its absence means the page lists
    // no share.
    EXPECT_EQ(std::string::npos, page.body.find("guest_share\""));
}

TEST_F(GuestHomePageOverHttp, LoginLinkChallengesUntilTheGuestLogsIn)
{
    // Without "?login" an anonymous visitor gets 200; with it, the page answers 401 until good
    // guest credentials arrive.
    const HttpReply anonymous = get(kHome + "?login");
    EXPECT_EQ(401, anonymous.status);
    // Position 0 means the challenge header starts with the Basic scheme.
    EXPECT_EQ(0u, anonymous.header("WWW-Authenticate").find("Basic realm="));

    const HttpReply wrong = get(kHome + "?login", HttpTestClient::basic("reader", "not-her-password"));
    EXPECT_EQ(401, wrong.status);
    EXPECT_EQ(std::string::npos, wrong.body.find("guest_share\""));

    const HttpReply right = get(kHome + "?login", HttpTestClient::basic("reader", "reader-pass"));
    EXPECT_EQ(200, right.status);
    EXPECT_NE(std::string::npos, right.body.find("guest_share\""));
}

// A browser keeps one login per realm: the home page asks in the share pages' realm.
TEST_F(GuestHomePageOverHttp, HomePageAndPrivateSharesAskInOneRealm)
{
    // Both requests are unauthenticated, so both must answer 401 with a challenge to compare.
    const HttpReply home = get(kHome + "?login");
    const HttpReply share = get("/app/quorvalepro/share/Pub/");
    ASSERT_EQ(401, home.status);
    ASSERT_EQ(401, share.status);
    EXPECT_EQ("Basic realm=\"myzorvik Cloud Quorvale\", charset=\"UTF-8\"", home.header("WWW-Authenticate"));
    // Equal challenge headers mean one realm, so a login typed for one page is sent to the other.
    EXPECT_EQ(share.header("WWW-Authenticate"), home.header("WWW-Authenticate"));
}

TEST_F(GuestHomePageOverHttp, GuestFindsHerSharesAsEncodedLinksThatOpen)
{
    const HttpTestClient::Headers reader = HttpTestClient::basic("reader", "reader-pass");
    const HttpReply page = get(kHome, reader);
    EXPECT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("Shares of reader"));
    // The second name is percent-encoded: '?' becomes %3F, '#' %23, the blank %20 and '%' %25, so
    // "a?b#c 100%" becomes a%3Fb%23c%20100%25.
    const std::string links[] = {"/app/quorvalepro/share/Pub/", "/app/quorvalepro/share/a%3Fb%23c%20100%25/"};
    for (const std::string& link : links)
    {
        EXPECT_NE(std::string::npos, page.body.find("<a class=\"guest_share\" href=\"" + link + "\">")) << page.body;
        const HttpReply share = get(link, reader);
        EXPECT_EQ(200, share.status) << link;
        // Finding inside.txt shows that the encoded link opens that share's folder for the same
        // guest.
        EXPECT_NE(std::string::npos, share.body.find("inside.txt")) << link;
    }
    // The link text shows the raw name, not its encoded form.
    EXPECT_NE(std::string::npos, page.body.find(">a?b#c 100%</a>"));
    EXPECT_EQ(std::string::npos, page.body.find(kHowToLogIn));
}

TEST_F(GuestHomePageOverHttp, GuestWithoutSharesIsToldSo)
{
    // A guest who logs in correctly but has no share gets its own notice instead of the login
    // text.
    const HttpReply page = get(kHome, HttpTestClient::basic("nobody", "nobody-pass"));
    EXPECT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("no share is given to nobody yet"));
    EXPECT_EQ(std::string::npos, page.body.find("guest_share\""));
}

TEST_F(GuestHomePageOverHttp, OwnerAndWrongPasswordsSeeNoShares)
{
    // The owner's login, a guest's wrong password and an unknown name all fall back to the
    // anonymous page with 200, not the 401 that "?login" gives.
    for (const HttpTestClient::Headers& headers :
         {owner(), HttpTestClient::basic("reader", "not-her-password"), HttpTestClient::basic("stranger", "x")})
    {
        const HttpReply page = get(kHome, headers);
        EXPECT_EQ(200, page.status);
        EXPECT_NE(std::string::npos, page.body.find(kHowToLogIn));
        EXPECT_EQ(std::string::npos, page.body.find("guest_share\""));
    }
}

TEST_F(GuestHomePageOverHttp, HeadHasNoBodyAndOtherMethodsAreRefused)
{
    HttpTestClient client(runtime->port());
    // HEAD carries the same status and type as GET, with an empty body.
    const HttpReply head = client.head(kHome);
    EXPECT_EQ(200, head.status);
    EXPECT_EQ("text/html; charset=utf-8", head.header("Content-Type"));
    EXPECT_TRUE(head.body.empty());

    HttpTestClient poster(runtime->port());
    // The POST carries no credentials; the page accepts only GET and HEAD and names them in Allow.
    const HttpReply post = poster.post(kHome, "a=b", "application/x-www-form-urlencoded");
    EXPECT_EQ(405, post.status);
    EXPECT_EQ("GET, HEAD", post.header("Allow"));
}

} // namespace
