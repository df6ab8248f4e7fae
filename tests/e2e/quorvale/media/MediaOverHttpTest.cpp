// Pictures, zip archives and the pre-cache as a browser and the owner's web
// interface meet them: the real runtime with the share plug-in library,
// spoken to over HTTP on 127.0.0.1.

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <Poco/File.h>
#include <Poco/URI.h>
#include <Poco/Zip/ZipArchive.h>

#include "../QuorvaleHttpSupport.h"
#include "Eventually.h"
#include "HttpTestClient.h"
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

// Writes a greyscale picture in the format chosen by the file's suffix: vips_xyz gives each pixel
// its x and y coordinates, band 0 keeps x, and the cast makes it 8-bit; VIPS_INIT here also starts
// vips for pictureSize.
void writePicture(const std::string& path, int width, int height)
{
    ASSERT_EQ(0, VIPS_INIT("e2e_tests"));
    VipsImage* coords = 0;
    VipsImage* band = 0;
    VipsImage* grey = 0;
    ASSERT_EQ(0, vips_xyz(&coords, width, height, NULL));
    ASSERT_EQ(0, vips_extract_band(coords, &band, 0, NULL));
    ASSERT_EQ(0, vips_cast_uchar(band, &grey, NULL));
    EXPECT_EQ(0, vips_image_write_to_file(grey, path.c_str(), NULL));
    // Each vips call handed back a new reference; they are dropped in the reverse order of
    // creation.
    g_object_unref(grey);
    g_object_unref(band);
    g_object_unref(coords);
}

// Decodes the bytes from memory with an empty option string, so vips detects the format itself;
// false when the bytes are no readable picture, for example an HTML error page.
bool pictureSize(const std::string& bytes, int& width, int& height)
{
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", NULL);
    if (!image)
        return false;
    width = vips_image_get_width(image);
    height = vips_image_get_height(image);
    g_object_unref(image);
    return true;
}

class MediaOverHttp : public QuorvaleHttpTest::ShareRuntimeSuite
{
protected:
    // The base class's setup comes first, since runtime is made there; the album holds a 1600x1200
    // picture, a text file in a sub-folder, and a hidden dot file.
    static void SetUpTestSuite()
    {
        ShareRuntimeSuite::SetUpTestSuite();
        album = runtime->storage() + "/Album";
        Poco::File(album + "/sub").createDirectories();
        writePicture(album + "/photo.jpg", 1600, 1200);
        std::ofstream(album + "/sub/note.txt") << "a note";
        std::ofstream(album + "/.hidden") << "hidden";

        HttpTestClient client(runtime->port());
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        // A gallery share of the album with viewsize=1 and thumbsize=0.
        HttpReply added = client.post("/app/quorvalepro/addshare",
                                      "sharename=Album&viewmode=GALLERY&viewsize=1&thumbsize=0&sharelocation=" +
                                          encoded(album),
                                      kForm, owner);
        // Left empty if the share could not be added; the tests that need it check for that first.
        shareId = firstElement(added.body, "shareid");
        client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + shareId + "&allowpublicaccess=1", owner);
    }

    // Each test gets its own client and owner headers; the album and share id are shared by the
    // whole suite.
    MediaOverHttp() : client(runtime->port()), owner(HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD)) {}

    // Sent without headers by default, so the request is anonymous and depends on the share's
    // public access.
    HttpReply guest(const std::string& path, const HttpTestClient::Headers& headers = {})
    {
        return client.get("/app/quorvalepro/share/Album/" + path, headers);
    }
    HttpReply asOwner(const std::string& operation) { return client.get("/app/quorvalepro/" + operation, owner); }

    static std::string album;
    static std::string shareId;
    HttpTestClient client;
    HttpTestClient::Headers owner;
};

std::string MediaOverHttp::album;
std::string MediaOverHttp::shareId;

TEST_F(MediaOverHttp, ThumbnailIsAJpegOfItsSizeAndComesAgainFromTheCache)
{
    ASSERT_FALSE(shareId.empty());
    HttpReply first = guest("photo.jpg?thumbsize=0");
    ASSERT_EQ(200, first.status) << first.body;
    EXPECT_EQ("image/jpeg", first.header("Content-Type"));
    EXPECT_EQ("max-age=1800", first.header("Cache-Control"));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(pictureSize(first.body, width, height));
    // thumbsize=0 scales the 1600x1200 picture to 64x48, keeping its 4:3 shape.
    EXPECT_EQ(64, width);
    EXPECT_EQ(48, height);
    // A second request must give the very same bytes.
    EXPECT_EQ(first.body, guest("photo.jpg?thumbsize=0").body);
}

// Each size of picture has a tag of its own that follows the file; a browser
// that holds the picture gets 304 without it.
TEST_F(MediaOverHttp, PicturesCarryTheirFilesValidatorsAndAnswerNotModified)
{
    ASSERT_FALSE(shareId.empty());
    std::set<std::string> tags;
    // Five sizes of the same file, each of which must have its own tag.
    for (const std::string query : {"thumbsize=0", "thumbsize=1", "thumbsize=2", "viewsize=0", "viewsize=1"})
    {
        const HttpReply first = guest("photo.jpg?" + query);
        ASSERT_EQ(200, first.status) << query;
        const std::string tag = first.header("ETag");
        ASSERT_FALSE(tag.empty()) << query;
        EXPECT_FALSE(first.header("Last-Modified").empty()) << query;
        // insert returns false for a tag already seen, so two sizes sharing a tag fail here.
        EXPECT_TRUE(tags.insert(tag).second) << query << " " << tag;
        const HttpReply again = guest("photo.jpg?" + query, {{"If-None-Match", tag}});
        EXPECT_EQ(304, again.status) << query;
        EXPECT_TRUE(again.body.empty()) << query;
        EXPECT_EQ(304, guest("photo.jpg?" + query, {{"If-Modified-Since", first.header("Last-Modified")}}).status)
            << query;
        // A tag that does not match gets the whole picture again.
        EXPECT_EQ(200, guest("photo.jpg?" + query, {{"If-None-Match", "\"other\""}}).status) << query;
    }

    // A new picture under the same name: the old tags no longer match.
    const std::string old = guest("photo.jpg?thumbsize=1").header("ETag");
    // The new picture is written under another name and renamed over photo.jpg, so the file is
    // replaced in a single step.
    writePicture(album + "/replacement.jpg", 800, 600);
    Poco::File(album + "/replacement.jpg").renameTo(album + "/photo.jpg");
    const HttpReply renewed = guest("photo.jpg?thumbsize=1", {{"If-None-Match", old}});
    EXPECT_EQ(200, renewed.status);
    EXPECT_NE(old, renewed.header("ETag"));
    // Puts the original 1600x1200 picture back, since the later tests of the suite use the same
    // album and sizes.
    writePicture(album + "/replacement.jpg", 1600, 1200);
    Poco::File(album + "/replacement.jpg").renameTo(album + "/photo.jpg");
}

TEST_F(MediaOverHttp, ViewIsScaledAndWrittenToTheHistory)
{
    // The history before the view, whose totalrecords is the base for the count check below.
    const std::string before = asOwner("gethistory?offset=0&max=50&shareid=" + shareId).body;
    HttpReply view = guest("photo.jpg?viewsize=1");
    ASSERT_EQ(200, view.status);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(pictureSize(view.body, width, height));
    // viewsize=1 scales 1600x1200 to 1024x768, keeping the 4:3 shape.
    EXPECT_EQ(1024, width);
    EXPECT_EQ(768, height);
    // A thumbnail request between the view and the check; since the count must rise by exactly
    // one, the thumbnail adds no row of its own.
    guest("photo.jpg?thumbsize=2");
    // A view's row is written after its answer has left.
    std::string after;
    // Polls the owner's history until the picture's row appears.
    EXPECT_TRUE(Mavrin::Test::eventually([&] {
        after = asOwner("gethistory?offset=0&max=50&shareid=" + shareId).body;
        return after.find("<sharelocation>" + album + "/photo.jpg</sharelocation>") != std::string::npos;
    })) << after;
    EXPECT_EQ(std::stoi(firstElement(before, "totalrecords")) + 1, std::stoi(firstElement(after, "totalrecords")));
    EXPECT_NE(std::string::npos, after.find("<sharelocation>" + album + "/photo.jpg</sharelocation>"));
}

TEST_F(MediaOverHttp, FileThatIsNoPictureIsUnsupportedMedia)
{
    // A text file asked for as a thumbnail is refused as media, with an HTML page and not the page
    // for a missing share.
    HttpReply reply = guest("sub/note.txt?thumbsize=1");
    EXPECT_EQ(415, reply.status);
    EXPECT_NE(std::string::npos, reply.header("Content-Type").find("text/html"));
    EXPECT_NE(std::string::npos, reply.body.find("Not a readable picture"));
    EXPECT_EQ(std::string::npos, reply.body.find("Missing or Incorrect Share"));
}

TEST_F(MediaOverHttp, FolderIsZippedPolledAndDownloadedAndTheArchiveGoesOnceSent)
{
    // Starting a zip answers with XML that holds the job's id.
    HttpReply started = guest("?startzip=1");
    ASSERT_EQ(200, started.status);
    EXPECT_EQ("text/xml; charset=utf-8", started.header("Content-Type"));
    const std::string id = firstElement(started.body, "id");
    ASSERT_FALSE(id.empty()) << started.body;

    std::string status;
    // Polls the job's status every 20 ms for up to 10 seconds until its "finished" element is 1.
    eventually(
        [&] {
            status = guest("?zipstatus=1&id=" + id).body;
            return firstElement(status, "finished") == "1";
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    ASSERT_EQ("1", firstElement(status, "finished")) << status;

    HttpReply archive = guest("?downloadaszip=1&id=" + id);
    ASSERT_EQ(200, archive.status);
    // The file name of the download is built from the job's id.
    EXPECT_EQ("inline; filename=\"myzorvikcloud_" + id + ".zip\"", archive.header("Content-Disposition"));
    std::istringstream bytes(archive.body);
    Poco::Zip::ZipArchive zip(bytes);
    std::set<std::string> names;
    for (Poco::Zip::ZipArchive::FileHeaders::const_iterator it = zip.headerBegin(); it != zip.headerEnd(); ++it)
        names.insert(it->first);
    // The hidden dot file is left out; folders are entries of their own, with a trailing slash.
    EXPECT_EQ((std::set<std::string>{"photo.jpg", "sub/", "sub/note.txt"}), names);

    // The archive was never written into the shared folder.
    EXPECT_FALSE(Poco::File(album + "/myzorvikcloud_" + id + ".zip").exists());
    const std::string left = runtime->appRoot() + "/profile/plugindata/quorvalepro/spool/myzorvikcloud_" + id + ".zip";
    // The archive is made in the plug-in's spool and removed there after it was sent; the removal
    // is not immediate, so it is polled.
    EXPECT_TRUE(eventually([&] { return !Poco::File(left).exists(); })) << "the sent archive stayed";
    // Once sent, the same id is no longer found.
    EXPECT_NE(std::string::npos, guest("?downloadaszip=1&id=" + id).body.find("Unable to find Zip ID"));
}

TEST_F(MediaOverHttp, OwnerPreCachesTheShareAndWatchesTheCount)
{
    HttpReply listed = asOwner("startcaching?sharename=Album");
    ASSERT_EQ(200, listed.status);
    // The pre-cache lists only photo.jpg, since the text file is no picture.
    EXPECT_EQ("<images><image>" + album + "/photo.jpg</image></images>", listed.body);
    std::string status;
    // The exact status once one picture of one has been cached.
    const std::string done = "<status><cachestatus><total>1</total><completed>1</completed></cachestatus></status>";
    eventually(
        [&] {
            status = asOwner("getcachestatus").body;
            return status == done;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    EXPECT_EQ(done, status);
    EXPECT_EQ(resultOf("clearcache", true), asOwner("clearcache").body);
    // Without a login the status request is refused with "Bad Role".
    EXPECT_NE(std::string::npos, client.get("/app/quorvalepro/getcachestatus").body.find("Bad Role"));
}

TEST_F(MediaOverHttp, PreCacheCountCannotBeForgedFromTheWeb)
{
    // Even with the owner's login, the pre-cache count cannot be set from the web: 403.
    HttpReply forged = client.get("/app/quorvalepro/imageprecache", owner);
    EXPECT_EQ(403, forged.status);
}

} // namespace
