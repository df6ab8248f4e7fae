// The edge of a share over HTTP with the real runtime and the share plug-in:
// a link placed in a shared folder leads nowhere, an upload through it makes
// nothing, and a writer's WebDAV DELETE or MOVE of the share's own address
// leaves the folder where it is while the entries inside stay deletable.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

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
using QuorvaleHttpTest::kForm;
using QuorvaleHttpTest::readFile;
using QuorvaleHttpTest::writeFile;

// The multipart boundary for the upload case; it must not occur inside any part's content
// ("payload", "x.txt"), or the body would be split there.
const char* const kBoundary = "----shareedge4Hq8Lx";

// "Pub" (public) and "Priv" (the writer "walt" may write) each hold the links
// "l_other" (a folder of the storage root nobody shares) and "l_profile" (the
// app's own profile folder).
class ShareBoundaryOverHttp : public ::testing::Test
{
protected:
    // A function-local static holds the one runtime, so the static SetUpTestSuite and
    // TearDownTestSuite can share it; every case builds its client from this runtime's port, so
    // cases run only between those two calls.
    static std::unique_ptr<RuntimeFixture>& runtime()
    {
        static std::unique_ptr<RuntimeFixture> instance;
        return instance;
    }
    // pub, priv and other are paths built from the storage root; "other" sits next to the two
    // share folders and is never shared, so anything reached inside it shows that a link carried a
    // request out of a share.
    static std::string pub() { return runtime()->storage() + "/pub"; }
    static std::string priv() { return runtime()->storage() + "/priv"; }
    static std::string other() { return runtime()->storage() + "/other"; }

    // The order matters: the runtime starts before the client reads its port, and the folders,
    // files and links exist before addshare points a share at them. A failed ASSERT returns from
    // setup early, so the later steps, such as creating the writer, never run.
    static void SetUpTestSuite()
    {
        runtime().reset(new RuntimeFixture({"quorvalepro"}));
        runtime()->start();
        HttpTestClient client(runtime()->port());
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        Poco::File(other()).createDirectories();
        writeFile(other() + "/o.txt", "not shared");
        for (const std::string& folder : {pub(), priv()})
        {
            Poco::File(folder).createDirectories();
            writeFile(folder + "/in.txt", "shared");
            // ::symlink returns 0 on success; each share folder gets one link to the unshared
            // folder and one to the profile folder under the app root.
            ASSERT_EQ(0, ::symlink(other().c_str(), (folder + "/l_other").c_str()));
            ASSERT_EQ(0, ::symlink((runtime()->appRoot() + "/profile").c_str(), (folder + "/l_profile").c_str()));
        }
        // Only Pub is opened to anonymous visitors, which the first case depends on; Priv stays
        // closed and is reached through walt.
        const std::string pubId = addShare(client, owner, "Pub", pub());
        EXPECT_EQ(QuorvaleHttpTest::resultOf("setallowpublicaccess", true),
                  client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + pubId + "&allowpublicaccess=1", owner)
                      .body);
        const std::string privId = addShare(client, owner, "Priv", priv());
        const HttpReply guest = client.post("/core/guestusers/add", "name=walt&password=walt-pass-1", kForm, owner);
        ASSERT_EQ(200, guest.status) << guest.body;
        // The new guest's id is read from the "message" element of the add reply; the same
        // shareid/userid pair then adds walt to Priv and gives walt write access, which the upload
        // and DELETE cases need.
        const std::string pair = "shareid=" + privId + "&userid=" + firstElement(guest.body, "message");
        EXPECT_EQ(200, client.get("/app/quorvalepro/addusertoshare?" + pair, owner).status);
        EXPECT_EQ(200, client.get("/app/quorvalepro/setuseraccessforshare?" + pair + "&write=1", owner).status);
    }

    // Resetting the pointer destroys the runtime once, after the last case.
    static void TearDownTestSuite() { runtime().reset(); }

    // The folder path is passed through encoded() because it goes into a form body; a failed add
    // is recorded by the EXPECT without stopping setup, and the id comes from the reply's
    // "shareid" element.
    static std::string addShare(HttpTestClient& client, const HttpTestClient::Headers& owner, const std::string& name,
                                const std::string& folder)
    {
        const HttpReply added = client.post("/app/quorvalepro/addshare",
                                            "sharename=" + name + "&viewmode=LIST&sharelocation=" + encoded(folder),
                                            kForm, owner);
        EXPECT_EQ(200, added.status) << added.body;
        return firstElement(added.body, "shareid");
    }

    // Each case gets its own client, with its own keep-alive session, and walt's Basic header; the
    // anonymous requests simply pass no headers.
    ShareBoundaryOverHttp() : client(runtime()->port()), writer(HttpTestClient::basic("walt", "walt-pass-1")) {}

    HttpTestClient client;
    HttpTestClient::Headers writer;
};

TEST_F(ShareBoundaryOverHttp, AnonymousVisitorsMeetTheLinksAsMissing)
{
    const HttpReply page = client.get("/app/quorvalepro/share/Pub/");
    ASSERT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("in.txt"));
    // The listing shows the real file, but neither link name.
    EXPECT_EQ(std::string::npos, page.body.find("l_other"));
    EXPECT_EQ(std::string::npos, page.body.find("l_profile"));

    // There are four ways in through the links: a file, both link listings, and a zip of l_other.
    // Each must answer 404 and must not leak "not shared", the content of other/o.txt.
    for (const char* address :
         {"/app/quorvalepro/share/Pub/l_other/o.txt", "/app/quorvalepro/share/Pub/l_other/",
          "/app/quorvalepro/share/Pub/l_profile/", "/app/quorvalepro/share/Pub/l_other/?startzip=1"})
    {
        const HttpReply reply = client.get(address);
        EXPECT_EQ(404, reply.status) << address;
        EXPECT_EQ(std::string::npos, reply.body.find("not shared")) << address;
    }
    // The plain file is still served, so the 404s above come from the links and not from a broken
    // share.
    EXPECT_EQ("shared", client.get("/app/quorvalepro/share/Pub/in.txt").body);
}

TEST_F(ShareBoundaryOverHttp, AnUploadThroughALinkMakesNoFolderAnywhere)
{
    const std::vector<HttpTestClient::Part> parts = {{"file", "x.txt", "payload"}};
    for (const std::string& link : {std::string("l_other"), std::string("l_profile")})
    {
        // dirname asks for Priv/<link>/made/deeper, so a folder would be created through the link.
        // Both links must be refused with 403 and "Bad Params".
        const std::string address = "/app/quorvalepro/upload?appname=quorvalepro&expandzip=0&directory=x&dirname=" +
                                    encoded("Priv/" + link + "/made/deeper") + "&sharename=Priv";
        const HttpReply reply = client.post(address, HttpTestClient::multipart(parts, kBoundary),
                                            HttpTestClient::multipartType(kBoundary), writer);
        EXPECT_EQ(403, reply.status) << link << ": " << reply.body;
        EXPECT_NE(std::string::npos, reply.body.find("Bad Params")) << link << ": " << reply.body;
    }
    // The disk is checked as well as the reply: neither link target may have gained a "made"
    // folder.
    EXPECT_FALSE(Poco::File(other() + "/made").exists());
    EXPECT_FALSE(Poco::File(runtime()->appRoot() + "/profile/made").exists());
}

TEST_F(ShareBoundaryOverHttp, TheShareFolderSurvivesItsWritersDeleteAndMove)
{
    // DELETE of the share root is refused both with and without the trailing slash, and so is a
    // MOVE to a Destination inside the share.
    EXPECT_EQ(403, client.send("DELETE", "/app/quorvalepro/share/Priv/", "", "", writer).status);
    EXPECT_EQ(403, client.send("DELETE", "/app/quorvalepro/share/Priv", "", "", writer).status);
    HttpTestClient::Headers move = writer;
    move["Destination"] = "/app/quorvalepro/share/Priv/moved";
    EXPECT_EQ(403, client.send("MOVE", "/app/quorvalepro/share/Priv/", "", "", move).status);
    // ASSERT rather than EXPECT, because the read that follows needs the folder.
    ASSERT_TRUE(Poco::File(priv()).exists());
    EXPECT_EQ("shared", readFile(priv() + "/in.txt"));

    // A fresh file inside Priv is still deletable by the same writer (204), so the refusals
    // concern only the share's own address; a file reached through l_other is refused and stays on
    // disk.
    writeFile(priv() + "/gone.txt", "x");
    EXPECT_EQ(204, client.send("DELETE", "/app/quorvalepro/share/Priv/gone.txt", "", "", writer).status);
    EXPECT_FALSE(Poco::File(priv() + "/gone.txt").exists());
    EXPECT_EQ(403, client.send("DELETE", "/app/quorvalepro/share/Priv/l_other/o.txt", "", "", writer).status);
    EXPECT_TRUE(Poco::File(other() + "/o.txt").exists());
}

} // namespace
