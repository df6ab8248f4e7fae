// A guest's upload through the file manager over the real HTTP front: the
// share plug-in's refusal reaches the guest as a refusal, never as a success.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Poco/File.h>

#include "../quorvale/QuorvaleHttpSupport.h"
#include "HttpTestClient.h"
#include "RuntimeFixture.h"

namespace Mavrin {
namespace Test {
namespace {

using QuorvaleHttpTest::encoded;
using QuorvaleHttpTest::firstElement;
using QuorvaleHttpTest::kForm;
using QuorvaleHttpTest::readFile;

// Separates the parts of the guests' multipart upload bodies.
const char* const BOUNDARY = "----guestupload4Kc7Rw";

// Share "Drop" with writer "wanda" and reader "rita".
class GuestUploadOverHttp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both plug-ins are loaded, because the upload goes through the file manager while the
        // share and its guests come from the share plug-in.
        runtime.reset(new RuntimeFixture({"quorvalepro", "explorer"}));
        runtime->start();
        HttpTestClient client(runtime->port());
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        drop = runtime->storage() + "/drop";
        Poco::File(drop).createDirectories();
        // The answer to addshare carries the new share's id, which every grant below needs.
        const HttpReply share = client.post(
            "/app/quorvalepro/addshare", "sharename=Drop&viewmode=LIST&sharelocation=" + encoded(drop), kForm, owner);
        ASSERT_EQ(200, share.status) << share.body;
        const std::string shareId = firstElement(share.body, "shareid");
        // wanda gets write access to the share and rita only read access; addGuest returns the id
        // from the answer's message element.
        grant(client, owner, shareId, addGuest(client, owner, "wanda", "wanda-pass-1"), true);
        grant(client, owner, shareId, addGuest(client, owner, "rita", "rita-pass-1"), false);
    }

    static std::string addGuest(HttpTestClient& client, const HttpTestClient::Headers& owner, const std::string& name,
                                const std::string& password)
    {
        const HttpReply added = client.post("/core/guestusers/add", "name=" + name + "&password=" + password, kForm, owner);
        EXPECT_EQ(200, added.status) << added.body;
        return firstElement(added.body, "message");
    }

    static void grant(HttpTestClient& client, const HttpTestClient::Headers& owner, const std::string& shareId,
                      const std::string& userId, bool write)
    {
        // The same share and user pair first adds the user to the share and then sets its write
        // flag.
        const std::string pair = "shareid=" + shareId + "&userid=" + userId;
        EXPECT_EQ(200, client.get("/app/quorvalepro/addusertoshare?" + pair, owner).status);
        EXPECT_EQ(200,
                  client.get("/app/quorvalepro/setuseraccessforshare?" + pair + "&write=" + (write ? "1" : "0"), owner)
                      .status);
    }

    HttpReply upload(const std::string& folder, const std::string& name, const HttpTestClient::Headers& guest)
    {
        HttpTestClient http(runtime->port());
        // Every upload sends the same content, "guest text", so the writer's file can be checked
        // by its text.
        return http.post("/app/explorer/upload?path=" + encoded(folder),
                         HttpTestClient::multipart({{"file", name, "guest text"}}, BOUNDARY),
                         HttpTestClient::multipartType(BOUNDARY), guest);
    }

    std::unique_ptr<RuntimeFixture> runtime;
    std::string drop;
};

TEST_F(GuestUploadOverHttp, ReaderIsRefusedWithAReasonAndWriterIsServed)
{
    // A reader of the share is refused with 403 and the reason text, and no file is written.
    const HttpReply refused = upload(drop, "reader.txt", HttpTestClient::basic("rita", "rita-pass-1"));
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ("Upload into this directory not permitted", refused.body);
    EXPECT_FALSE(Poco::File(drop + "/reader.txt").exists());

    // Even a writer is refused above the shared folder, in the storage root that holds it.
    const HttpReply outside = upload(runtime->storage(), "climb.txt", HttpTestClient::basic("wanda", "wanda-pass-1"));
    EXPECT_EQ(403, outside.status);
    EXPECT_FALSE(Poco::File(runtime->storage() + "/climb.txt").exists());

    // Only the writer, inside the shared folder, is served, and the file holds exactly what was
    // sent.
    const HttpReply served = upload(drop, "writer.txt", HttpTestClient::basic("wanda", "wanda-pass-1"));
    EXPECT_EQ(200, served.status) << served.body;
    EXPECT_EQ("Upload Succeeded", served.body);
    EXPECT_EQ("guest text", readFile(drop + "/writer.txt"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
