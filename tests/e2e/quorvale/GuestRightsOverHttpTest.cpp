// The core's guest deletion reaches the share plug-in: the guest's rights go
// with the guest, and nobody outside can send the core's notice.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "Eventually.h"
#include "HttpTestClient.h"
#include "QuorvaleHttpSupport.h"
#include "RuntimeFixture.h"

namespace {

using Mavrin::Test::eventually;
using Mavrin::Test::HttpReply;
using Mavrin::Test::HttpTestClient;
using Mavrin::Test::RuntimeFixture;
using QuorvaleHttpTest::encoded;
using QuorvaleHttpTest::firstElement;
using QuorvaleHttpTest::kForm;
using QuorvaleHttpTest::resultOf;

// The runtime is started once for the suite, so each test gets its own client and the owner's
// basic-auth headers, but shares and guests made by earlier tests remain.
class GuestRightsOverHttp : public QuorvaleHttpTest::ShareRuntimeSuite
{
protected:
    // runtime is static and is set in SetUpTestSuite, so it is already started when the
    // constructor reads its port.
    GuestRightsOverHttp() : client(runtime->port()), owner(HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD))
    {
    }

    HttpReply get(const std::string& operation) { return client.get("/app/quorvalepro/" + operation, owner); }

    // Makes the folder and registers it as a share. It returns the shareid element of the answer,
    // or "" when the add failed, which the callers' ASSERT then catches.
    std::string shareOf(const std::string& name)
    {
        const std::string folder = runtime->storage() + "/" + name;
        Poco::File(folder).createDirectories();
        const HttpReply added = client.post("/app/quorvalepro/addshare",
                                            "sharename=" + name + "&sharelocation=" + encoded(folder), kForm, owner);
        return firstElement(added.body, "shareid");
    }

    // The core puts the new guest's id in the message element of its answer; the password is
    // derived from the name, so "ruth" gets "ruth-secret-1".
    std::string guestOf(const std::string& name)
    {
        const HttpReply added =
            client.post("/core/guestusers/add", "name=" + name + "&password=" + name + "-secret-1", kForm, owner);
        return firstElement(added.body, "message");
    }

    HttpTestClient client;
    HttpTestClient::Headers owner;
};

TEST_F(GuestRightsOverHttp, DeletingAGuestRemovesItsShareRights)
{
    // Each test uses its own share and guest names because the shared runtime keeps the other
    // test's data.
    const std::string shareId = shareOf("RightsGo");
    const std::string guestId = guestOf("ruth");
    ASSERT_FALSE(shareId.empty());
    ASSERT_FALSE(guestId.empty());
    ASSERT_EQ(resultOf("addusertoshare", true), get("addusertoshare?shareid=" + shareId + "&userid=" + guestId).body);
    // This confirms that the guest holds the share before deletion, so the empty list below can
    // only come from the removal.
    ASSERT_EQ(guestId, firstElement(get("getusersforshare?shareid=" + shareId).body, "userid"));

    ASSERT_EQ(200, client.post("/core/guestusers/delete", "id=" + guestId, kForm, owner).status);
    // The notice is delivered after the answer: poll with a deadline.
    std::string users;
    // The lambda keeps the last answer in users, so a failure after the deadline prints what the
    // plug-in still reported.
    EXPECT_TRUE(eventually([&] {
        users = get("getusersforshare?shareid=" + shareId).body;
        return firstElement(users, "userid").empty();
    }));
    EXPECT_EQ("", firstElement(users, "userid")) << users;
    // Adding the same id again fails with the plug-in's own message, which shows the guest itself
    // is gone and not merely unlinked from this share.
    EXPECT_EQ(resultOf("addusertoshare", false, "No guest has this id."),
              get("addusertoshare?shareid=" + shareId + "&userid=" + guestId).body);
}

TEST_F(GuestRightsOverHttp, TheCoresNoticeCannotBeSentFromOutside)
{
    const std::string shareId = shareOf("RightsStay");
    const std::string guestId = guestOf("rita");
    ASSERT_EQ(resultOf("addusertoshare", true), get("addusertoshare?shareid=" + shareId + "&userid=" + guestId).body);
    // The core's notice name is sent as a plug-in operation with the owner's credentials and still
    // gets 403; the next check shows the guest keeps its place.
    EXPECT_EQ(403, get("GUESTUSER_DELETED?id=" + guestId).status);
    EXPECT_EQ(guestId, firstElement(get("getusersforshare?shareid=" + shareId).body, "userid"));
}

} // namespace
