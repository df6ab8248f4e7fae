// WebDAV methods on share addresses, as far as the plug-in's answer allows.
#include <gtest/gtest.h>

#include <Poco/File.h>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// Each test gets a fresh dav folder under the fixture's storage, holding existing.txt with "kept",
// so that a refused write can be checked by the file staying exactly as it was.
class WebDAVTest : public HttpFrontFixture
{
protected:
    void SetUp() override
    {
        // The checks read this folder directly from disk rather than over HTTP; the tests expect
        // the rw, ro and none shares all to resolve to it.
        dav = storage() + "/dav";
        Poco::File(dav).createDirectories();
        // existing.txt gives DELETE on the read-only and refused shares a real target, so that
        // only a refusal can leave "kept" in place.
        writeFile(dav + "/existing.txt", "kept");
    }
    std::string dav;
};

TEST_F(WebDAVTest, WritableShareTakesPutMkcolMoveAndDelete)
{
    HttpTestClient http = client();
    EXPECT_EQ(201, http.send("PUT", "/app/echoplugin/share/rw/new.txt", "put body", "text/plain").status);
    EXPECT_EQ("put body", readFile(dav + "/new.txt"));
    EXPECT_EQ(201, http.send("MKCOL", "/app/echoplugin/share/rw/folder", "", "").status);
    EXPECT_TRUE(Poco::File(dav + "/folder").isDirectory());
    // Destination is a full URL with a host; the test expects only its share path to count, and
    // the target folder must already exist from the MKCOL above.
    EXPECT_EQ(201, http.send("MOVE", "/app/echoplugin/share/rw/new.txt", "", "",
                             {{"Destination", "http://127.0.0.1/app/echoplugin/share/rw/folder/moved.txt"}})
                       .status);
    EXPECT_EQ("put body", readFile(dav + "/folder/moved.txt"));
    // Depth 1 asks for the folder and its children; 207 is a multistatus answer, and it must name
    // moved.txt by its share address, not by its storage path.
    const HttpReply listing = http.send("PROPFIND", "/app/echoplugin/share/rw/folder", "", "", {{"Depth", "1"}});
    EXPECT_EQ(207, listing.status);
    EXPECT_NE(std::string::npos, listing.body.find("/app/echoplugin/share/rw/folder/moved.txt"));
    // The folder still holds moved.txt, so this DELETE removes a non-empty folder together with
    // its contents.
    EXPECT_EQ(204, http.send("DELETE", "/app/echoplugin/share/rw/folder", "", "").status);
    EXPECT_FALSE(Poco::File(dav + "/folder").exists());
}

TEST_F(WebDAVTest, ReadOnlyShareRefusesEveryWrite)
{
    HttpTestClient http = client();
    EXPECT_EQ(403, http.send("PUT", "/app/echoplugin/share/ro/x.txt", "x", "text/plain").status);
    EXPECT_FALSE(Poco::File(dav + "/x.txt").exists());
    // A second client is used here; the refusal holds for each new connection, not just the first.
    EXPECT_EQ(403, client().send("DELETE", "/app/echoplugin/share/ro/existing.txt", "", "").status);
    EXPECT_EQ("kept", readFile(dav + "/existing.txt"));
    // Reads still pass on the read-only share; only writes are refused.
    EXPECT_EQ(207, client().send("PROPFIND", "/app/echoplugin/share/ro/", "", "", {{"Depth", "0"}}).status);
}

TEST_F(WebDAVTest, RefusedShareAllowsNothing)
{
    // Unlike ro, even a read is refused on the none share.
    EXPECT_EQ(403, client().send("PROPFIND", "/app/echoplugin/share/none/", "", "").status);
    EXPECT_EQ(403, client().send("DELETE", "/app/echoplugin/share/none/existing.txt", "", "").status);
    EXPECT_EQ("kept", readFile(dav + "/existing.txt"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
