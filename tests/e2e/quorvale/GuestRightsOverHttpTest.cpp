// The core's guest deletion reaches the share plug-in: the guest's rights go
// with the guest, and nobody outside can send the core's notice.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <Poco/File.h>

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

class GuestRightsOverHttp : public QuorvaleHttpTest::ShareRuntimeSuite
{
protected:
    GuestRightsOverHttp() : client(runtime->port()), owner(HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD))
    {
    }

    HttpReply get(const std::string& operation) { return client.get("/app/quorvalepro/" + operation, owner); }

    std::string shareOf(const std::string& name)
    {
        const std::string folder = runtime->storage() + "/" + name;
        Poco::File(folder).createDirectories();
        const HttpReply added = client.post("/app/quorvalepro/addshare",
                                            "sharename=" + name + "&sharelocation=" + encoded(folder), kForm, owner);
        return firstElement(added.body, "shareid");
    }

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
    const std::string shareId = shareOf("RightsGo");
    const std::string guestId = guestOf("ruth");
    ASSERT_FALSE(shareId.empty());
    ASSERT_FALSE(guestId.empty());
    ASSERT_NE(std::string::npos, get("addusertoshare?shareid=" + shareId + "&userid=" + guestId).body.find("true"));
    ASSERT_EQ(guestId, firstElement(get("getusersforshare?shareid=" + shareId).body, "userid"));

    ASSERT_EQ(200, client.post("/core/guestusers/delete", "id=" + guestId, kForm, owner).status);
    // The notice is delivered after the answer: poll with a deadline.
    std::string users;
    for (int i = 0; i < 1000; ++i)
    {
        users = get("getusersforshare?shareid=" + shareId).body;
        if (firstElement(users, "userid").empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ("", firstElement(users, "userid")) << users;
    EXPECT_NE(std::string::npos, get("addusertoshare?shareid=" + shareId + "&userid=" + guestId).body.find("false"));
}

TEST_F(GuestRightsOverHttp, TheCoresNoticeCannotBeSentFromOutside)
{
    const std::string shareId = shareOf("RightsStay");
    const std::string guestId = guestOf("rita");
    ASSERT_NE(std::string::npos, get("addusertoshare?shareid=" + shareId + "&userid=" + guestId).body.find("true"));
    EXPECT_EQ(403, get("GUESTUSER_DELETED?id=" + guestId).status);
    EXPECT_EQ(guestId, firstElement(get("getusersforshare?shareid=" + shareId).body, "userid"));
}

} // namespace
