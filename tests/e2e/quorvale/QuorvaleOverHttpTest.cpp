// The share plug-in as a browser and the owner's web interface meet it: the
// real runtime with the plug-in library, spoken to over HTTP on 127.0.0.1.

#include <string>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/URI.h>

#include "HttpTestClient.h"
#include "QuorvaleHttpSupport.h"
#include "RuntimeFixture.h"

namespace {

using Mavrin::Test::HttpReply;
using Mavrin::Test::HttpTestClient;
using Mavrin::Test::RuntimeFixture;
using QuorvaleHttpTest::encoded;
using QuorvaleHttpTest::firstElement;
using QuorvaleHttpTest::kForm;
using QuorvaleHttpTest::resultOf;

// get and post prefix the plug-in's address and send the owner's credentials, and post sends form
// encoding; runtime comes from the suite, shared with the other tests.
class QuorvaleOverHttp : public QuorvaleHttpTest::ShareRuntimeSuite
{
protected:
    QuorvaleOverHttp() : client(runtime->port()), owner(HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD)) {}

    HttpReply get(const std::string& operation) { return client.get("/app/quorvalepro/" + operation, owner); }
    HttpReply post(const std::string& operation, const std::string& form)
    {
        return client.post("/app/quorvalepro/" + operation, form, kForm, owner);
    }

    HttpTestClient client;
    HttpTestClient::Headers owner;
};

TEST_F(QuorvaleOverHttp, OwnerSharesAFolderWithAGuestAndRemovesItAgain)
{
    // The share's location is a real folder under the runtime's storage, made before it is
    // registered.
    const std::string folder = runtime->storage() + "/Trip";
    Poco::File(folder).createDirectories();

    // encoded escapes &, =, +, %, # and ? in the path, so that no character of it can end the
    // sharelocation value early.
    HttpReply added = post("addshare", "sharename=Trip&viewmode=LIST&sharelocation=" + encoded(folder));
    ASSERT_EQ(200, added.status) << added.body;
    EXPECT_EQ("text/xml; charset=utf-8", added.header("Content-Type"));
    const std::string shareId = firstElement(added.body, "shareid");
    ASSERT_FALSE(shareId.empty()) << added.body;

    HttpReply listed = get("getshares");
    ASSERT_EQ(200, listed.status);
    EXPECT_NE(std::string::npos, listed.body.find("<sharename>Trip</sharename>"));

    // Guests are made through the core, not through the plug-in; the new id comes back in the
    // message element.
    HttpReply guest = client.post("/core/guestusers/add", "name=karl&password=karl-secret-1", kForm, owner);
    ASSERT_EQ(200, guest.status) << guest.body;
    const std::string guestId = firstElement(guest.body, "message");
    ASSERT_FALSE(guestId.empty()) << guest.body;

    // The same shareid/userid pair is reused for adding the guest, setting its access and reading
    // that access back.
    const std::string pair = "shareid=" + shareId + "&userid=" + guestId;
    EXPECT_EQ(resultOf("addusertoshare", true), get("addusertoshare?" + pair).body);
    EXPECT_NE(std::string::npos, get("getusersforshare?shareid=" + shareId).body.find("<username>karl</username>"));
    EXPECT_EQ(resultOf("setuseraccess", true), get("setuseraccessforshare?" + pair + "&write=1").body);
    // The whole answer is compared, so write=1 must come back as writemode 1 with nothing else in
    // the body.
    EXPECT_EQ("<user><access><writemode>1</writemode></access></user>", get("getuseraccessforshare?" + pair).body);

    HttpReply history = get("gethistory?offset=0&max=10&shareid=" + shareId);
    EXPECT_EQ(200, history.status);
    // A new share has no history; the entire body is checked, including the total of 0.
    EXPECT_EQ("<histories><meta><totalrecords>0</totalrecords></meta></histories>", history.body);

    EXPECT_EQ(resultOf("deleteshare", true), get("deleteshare?shareid=" + shareId).body);
    EXPECT_EQ(std::string::npos, get("getshares").body.find("<sharename>Trip</sharename>"));
    // After deletion, asking for the share's users gives an empty list rather than an error.
    EXPECT_EQ("<users></users>", get("getusersforshare?shareid=" + shareId).body);
}

// The form reader's exception ends the handler: the request fails at once,
// and no share is made.
TEST_F(QuorvaleOverHttp, AFormWithAMalformedEscapeFailsAtOnce)
{
    // %zz is not a percent escape, since z is not a hex digit; the failure must also leave no
    // share named x behind.
    HttpReply reply = post("addshare", "sharename=x&sharelocation=%zz");
    EXPECT_EQ(500, reply.status);
    EXPECT_EQ(std::string::npos, get("getshares").body.find("<sharename>x</sharename>"));
}

// Operations that have nothing to say once their checks pass say so.
TEST_F(QuorvaleOverHttp, OperationsWithoutAnAnswerOfTheirOwnAnswerNoContent)
{
    // Both operations are called without parameters but with the owner's credentials, and each
    // must answer 204 with an empty body.
    for (const char* operation : {"getsharedfoldersize", "cancelcaching"})
    {
        HttpReply reply = get(operation);
        EXPECT_EQ(204, reply.status) << operation;
        EXPECT_EQ("", reply.body) << operation;
    }
}

TEST_F(QuorvaleOverHttp, ForceAuthWithoutCredentialsAsksForTheQuorvaleRealm)
{
    // This is sent without the owner's headers, so there are no credentials at all.
    HttpReply reply = client.get("/app/quorvalepro/force_auth.gif");
    EXPECT_EQ(401, reply.status);
    EXPECT_NE(std::string::npos, reply.header("WWW-Authenticate").find("realm=\"myzorvik Cloud Quorvale\""));
    EXPECT_NE(std::string::npos, reply.body.find("Invalid Authorization to Access Page"));
}

TEST_F(QuorvaleOverHttp, StaticFilesComeFromTheResourceArchiveWithCaching)
{
    // No credentials are sent here: static files are served to anyone, and max-age=1800 lets
    // caches keep them for 30 minutes.
    HttpReply css = client.get("/app/quorvalepro/quorvalepro.css");
    EXPECT_EQ(200, css.status);
    EXPECT_EQ("max-age=1800", css.header("Cache-Control"));
    EXPECT_NE(std::string::npos, css.body.find("#quorvale_box"));

    // A name the archive lacks is missing, and no cache may keep that answer.
    HttpReply missing = client.get("/app/quorvalepro/nothing-here.js");
    // The missing file must not be cached, because a later archive could hold that name.
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("no-store", missing.header("Cache-Control"));
    EXPECT_NE(std::string::npos, missing.body.find("Missing or Incorrect Share"));
}

TEST_F(QuorvaleOverHttp, AnonymousOwnerOperationIsRefusedWithBadRole)
{
    // The refusal comes back with status 200; it is recognised only by the Bad Role text in the
    // body.
    HttpReply reply = client.get("/app/quorvalepro/getshares");
    EXPECT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("Bad Role"));
}

} // namespace
