// Hidden names (beginning with ".") and the name rule on every way a guest
// reaches a share over HTTP: the share plug-in's listings, forwarded
// downloads and pictures, the file manager's operations, page uploads and
// their folder names. Whatever a route is asked, it answers as the share
// address and WebDAV do, and nothing is read, made, renamed or removed.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <vips/vips.h>

#include "../QuorvaleHttpSupport.h"
#include "HttpTestClient.h"
#include "Mavrin/API/ProfileManager.h"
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

// Multipart boundary for every upload this file builds.
const char* const kBoundary = "----hiddennames5Tq8Lw";

// Creates a 40 by 30 black picture at path. vips chooses the format from the file's suffix, so the
// ".jpg" names used here give JPEG files. VIPS_INIT runs on every call, and a failed ASSERT
// returns only from this function.
void writePicture(const std::string& path)
{
    ASSERT_EQ(0, VIPS_INIT("e2e_tests"));
    VipsImage* picture = 0;
    ASSERT_EQ(0, vips_black(&picture, 40, 30, NULL));
    EXPECT_EQ(0, vips_image_write_to_file(picture, path.c_str(), NULL));
    g_object_unref(picture);
}

// Every entry below folder, hidden ones included, with a file's content:
// two equal snapshots mean nothing was made, renamed, removed or written.
void snapshot(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& entries)
{
    // Recurses into each folder. Keys are paths relative to the first folder, such as
    // ".hid/in.txt". A folder's key ends in "/" and has an empty value, so an empty folder still
    // counts in the comparison.
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        const std::string name = prefix + it.name();
        if (it->isDirectory())
        {
            entries[name + "/"] = "";
            snapshot(it->path(), name + "/", entries);
        }
        else
            entries[name] = readFile(it->path());
    }
}

// One runtime for the suite with the private share "Up", where "hwriter"
// may write and "hreader" only read; each test starts from the same tree.
class HiddenNamesOverHttp : public ::testing::Test
{
protected:
    // Filled once in SetUpTestSuite and read by every test through the function-local static.
    struct World
    {
        std::unique_ptr<RuntimeFixture> runtime;
        // The share's folder on disk; SetUp rebuilds its content before each test.
        std::string up;
    };

    static World& world()
    {
        static World instance;
        return instance;
    }

    static void SetUpTestSuite()
    {
        World& w = world();
        w.runtime.reset(new RuntimeFixture({"quorvalepro", "explorer"}));
        w.runtime->start();
        HttpTestClient client(w.runtime->port());
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        w.up = w.runtime->storage() + "/up";
        Poco::File(w.up).createDirectories();
        // The share must exist before guests can be added to it, and its id is reused for both
        // guests below.
        const HttpReply added = client.post(
            "/app/quorvalepro/addshare", "sharename=Up&viewmode=LIST&sharelocation=" + encoded(w.up), kForm, owner);
        ASSERT_EQ(200, added.status) << added.body;
        const std::string shareId = firstElement(added.body, "shareid");
        // hwriter gets write access and hreader read-only access. Each password is the name plus
        // "-pass-1", matching the headers built in the constructor.
        for (const auto& guest : {std::make_pair(std::string("hwriter"), true), std::make_pair(std::string("hreader"), false)})
        {
            const HttpReply made =
                client.post("/core/guestusers/add", "name=" + guest.first + "&password=" + guest.first + "-pass-1",
                            kForm, owner);
            ASSERT_EQ(200, made.status) << made.body;
            // The new guest's id comes from the reply's "message" element.
            const std::string pair = "shareid=" + shareId + "&userid=" + firstElement(made.body, "message");
            ASSERT_EQ(200, client.get("/app/quorvalepro/addusertoshare?" + pair, owner).status);
            ASSERT_EQ(200, client.get("/app/quorvalepro/setuseraccessforshare?" + pair +
                                          "&write=" + (guest.second ? "1" : "0"),
                                      owner)
                               .status);
        }
    }

    // Resetting stops the runtime at the end of the suite, before the static is destroyed at
    // program exit.
    static void TearDownTestSuite() { world().runtime.reset(); }

    HiddenNamesOverHttp()
        : client(world().runtime->port()), writer(HttpTestClient::basic("hwriter", "hwriter-pass-1")),
          reader(HttpTestClient::basic("hreader", "hreader-pass-1"))
    {
    }

    // Removes the share folder with everything in it and rebuilds the same tree. Whatever one test
    // made, such as mk2 or sub/new, therefore never reaches the next test.
    void SetUp() override
    {
        const std::string& up = world().up;
        Poco::File(up).remove(true);
        // createDirectories also recreates the share folder itself after the removal above.
        Poco::File(up + "/.hid").createDirectories();
        Poco::File(up + "/sub").createDirectories();
        writeFile(up + "/visible.txt", "visible");
        writeFile(up + "/.secret.txt", "s3cr3t content");
        writeFile(up + "/.hid/in.txt", "1ns1de content");
        // Pictures are placed both as a hidden file and inside the hidden folder, for the
        // thumbnail and slide routes.
        writePicture(up + "/.p.jpg");
        writePicture(up + "/.hid/p.jpg");
        // Taken after every write in SetUp, so a test compares only what the server changed.
        before = tree();
    }

    static std::map<std::string, std::string> tree()
    {
        std::map<std::string, std::string> entries;
        snapshot(world().up, "", entries);
        return entries;
    }

    // {U} stands for the share's folder.
    static std::string filled(std::string text)
    {
        // Each round searches from the start and replaces one "{U}" with the encoded folder path,
        // until none is left; text without "{U}" comes back unchanged.
        for (std::string::size_type at; (at = text.find("{U}")) != std::string::npos;)
            text.replace(at, 3, encoded(world().up));
        return text;
    }

    // With signedAddress, the query carries hwriter's signature and no headers are sent; without
    // it, hwriter's Basic credentials authenticate. dirname is percent-encoded, so control bytes
    // in a name reach the server intact.
    HttpReply pageUpload(const std::string& dirname, const std::string& fileName, bool signedAddress)
    {
        const std::string address = "/app/quorvalepro/upload?appname=quorvalepro&expandzip=0&directory=x&dirname=" +
                                    encoded(dirname) + "&sharename=Up" +
                                    (signedAddress ? "&" + Mavrin::API::ProfileManager::generateURLAuth("hwriter") : "");
        return client.post(address, HttpTestClient::multipart({{"f", fileName, "uploaded"}}, kBoundary),
                           HttpTestClient::multipartType(kBoundary), signedAddress ? HttpTestClient::Headers() : writer);
    }

    HttpTestClient client;
    HttpTestClient::Headers writer;
    HttpTestClient::Headers reader;
    std::map<std::string, std::string> before;
};

// One row of the hidden-route table: which request to send, as which guest, and the status it must
// get.
struct RouteCase
{
    const char* name;
    const char* method; // GET, POST (a form), UPLOAD (a multipart body) or a WebDAV method
    const char* address;
    // Used only when method is "POST"; it may contain "{U}" as well.
    const char* form;
    // true sends hwriter's credentials, false sends hreader's.
    bool byWriter;
    int status;
};

// Lets gtest print a row by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const RouteCase& row)
{
    return out << row.name;
}

class HiddenRouteTable : public HiddenNamesOverHttp, public ::testing::WithParamInterface<RouteCase>
{
};

TEST_P(HiddenRouteTable, IsRefusedAndChangesNothing)
{
    const RouteCase& row = GetParam();
    const HttpTestClient::Headers& guest = row.byWriter ? writer : reader;
    const std::string address = filled(row.address);
    HttpReply reply;
    // Dispatches by method: GET with no body, POST with the filled form, UPLOAD with a one-part
    // multipart body, and any other method through send with an empty body and type.
    if (std::string(row.method) == "GET")
        reply = client.get(address, guest);
    else if (std::string(row.method) == "POST")
        reply = client.post(address, filled(row.form), kForm, guest);
    else if (std::string(row.method) == "UPLOAD")
        reply = client.post(address, HttpTestClient::multipart({{"f", "u.txt", "uploaded"}}, kBoundary),
                            HttpTestClient::multipartType(kBoundary), guest);
    else
        reply = client.send(row.method, address, "", "", guest);
    EXPECT_EQ(row.status, reply.status) << reply.body;
    // The first two markers come from the hidden files' content written in SetUp, and "JFIF" is a
    // marker found in JPEG data. None of the hidden content or pictures may leak into any body,
    // error pages included.
    for (const char* content : {"s3cr3t", "1ns1de", "JFIF"})
        EXPECT_EQ(std::string::npos, reply.body.find(content)) << content;
    // A refused file-manager operation may answer 200 with success false, so success true is
    // checked separately from the status.
    EXPECT_EQ(std::string::npos, reply.body.find("<success>true</success>")) << reply.body;
    // The whole tree, contents included, must equal the snapshot taken in SetUp.
    EXPECT_EQ(before, tree());
}

// Prefix of the share's own address, used for the MKCOL and picture requests.
const char* const kShare = "/app/quorvalepro/share/Up/";

// The pattern across rows: creating or renaming to a hidden name gets 403, while reaching an
// existing hidden entry or anything inside a hidden folder gets 404, as the share address answers.
// The page upload into a hidden folder is the one row that gets 403 for a folder inside.
INSTANTIATE_TEST_SUITE_P(
    Routes, HiddenRouteTable,
    ::testing::Values(
        // The share address and WebDAV: the rule the other routes follow.
        RouteCase{"ShareAddressHiddenFile", "GET", "/app/quorvalepro/share/Up/.secret.txt", "", false, 404},
        RouteCase{"ShareAddressInHiddenFolder", "GET", "/app/quorvalepro/share/Up/.hid/in.txt", "", false, 404},
        RouteCase{"MkcolHiddenName", "MKCOL", "/app/quorvalepro/share/Up/.mk", "", true, 403},
        RouteCase{"MkcolInHiddenFolder", "MKCOL", "/app/quorvalepro/share/Up/.hid/mk", "", true, 404},
        // Downloads and pictures the core serves once the share plug-in allows them.
        RouteCase{"DownloadHiddenFile", "GET", "/app/quorvalepro/downloadfile?filepath={U}/.secret.txt", "", false,
                  404},
        RouteCase{"DownloadHiddenFileSpelledWithDot", "GET",
                  "/app/quorvalepro/downloadfile?filepath={U}/./.secret.txt", "", false, 404},
        RouteCase{"DownloadInHiddenFolder", "GET", "/app/quorvalepro/downloadfile?filepath={U}/.hid/in.txt", "",
                  false, 404},
        RouteCase{"DownloadHiddenFolder", "GET", "/app/quorvalepro/downloadfile?filepath={U}/.hid", "", false, 404},
        RouteCase{"ThumbnailOfHiddenFile", "GET", "/app/quorvalepro/getfsthumbimage?name={U}/.p.jpg", "", false, 404},
        RouteCase{"ThumbnailInHiddenFolder", "GET", "/app/quorvalepro/getfsthumbimage?name={U}/.hid/p.jpg", "", false,
                  404},
        RouteCase{"SlideOfHiddenFile", "GET", "/app/quorvalepro/getfsslideimage?name={U}/.p.jpg", "", false, 404},
        RouteCase{"SlideInHiddenFolder", "GET", "/app/quorvalepro/getfsslideimage?name={U}/.hid/p.jpg", "", false,
                  404},
        // The guest listings.
        RouteCase{"FileListOfHiddenFolder", "POST", "/app/quorvalepro/getfilelist", "path={U}/.hid", false, 404},
        RouteCase{"DirectoryListOfHiddenFolder", "POST", "/app/quorvalepro/getdirectorylist", "directory={U}/.hid",
                  false, 404},
        // The file manager's operations, forwarded to the share plug-in.
        RouteCase{"CreateFolderHiddenName", "POST", "/app/explorer/createfolder", "path={U}&name=.mk", true, 403},
        RouteCase{"CreateFolderInHiddenFolder", "POST", "/app/explorer/createfolder", "path={U}/.hid&name=mk", true,
                  404},
        RouteCase{"RenameToHiddenName", "POST", "/app/explorer/renamefile", "path={U}&name=visible.txt&newname=.rn",
                  true, 403},
        RouteCase{"RenameOutOfHiddenName", "POST", "/app/explorer/renamefile",
                  "path={U}&name=.secret.txt&newname=revealed.txt", true, 404},
        RouteCase{"RenameHiddenFolder", "POST", "/app/explorer/renamefile", "path={U}&name=.hid&newname=shown", true,
                  404},
        RouteCase{"RenameInHiddenFolder", "POST", "/app/explorer/renamefile", "path={U}/.hid&name=in.txt&newname=o.txt",
                  true, 404},
        RouteCase{"DeleteHiddenFile", "POST", "/app/explorer/deletefile", "path={U}&name=.secret.txt", true, 404},
        RouteCase{"DeleteHiddenFolder", "POST", "/app/explorer/deletefile", "path={U}&name=.hid", true, 404},
        RouteCase{"DeleteInHiddenFolder", "POST", "/app/explorer/deletefile", "path={U}/.hid&name=in.txt", true, 404},
        RouteCase{"MoveToHiddenName", "POST", "/app/explorer/renameormove", "fromname={U}/visible.txt&toname={U}/.mv",
                  true, 403},
        RouteCase{"MoveOutOfHiddenName", "POST", "/app/explorer/renameormove",
                  "fromname={U}/.secret.txt&toname={U}/revealed.txt", true, 404},
        RouteCase{"MoveOutOfHiddenFolder", "POST", "/app/explorer/renameormove",
                  "fromname={U}/.hid/in.txt&toname={U}/out.txt", true, 404},
        RouteCase{"MoveIntoHiddenFolder", "POST", "/app/explorer/renameormove",
                  "fromname={U}/visible.txt&toname={U}/.hid/v.txt", true, 404},
        RouteCase{"CopyHiddenFile", "POST", "/app/explorer/copyfile", "copyto={U}/sub&path={U}&name=.secret.txt", true,
                  404},
        RouteCase{"CopyHiddenFolder", "POST", "/app/explorer/copyfile", "copyto={U}/sub&path={U}&name=.hid", true,
                  404},
        RouteCase{"CopyOutOfHiddenFolder", "POST", "/app/explorer/copyfile", "copyto={U}/sub&path={U}/.hid&name=in.txt",
                  true, 404},
        RouteCase{"CopyIntoHiddenFolder", "POST", "/app/explorer/copyfile", "copyto={U}/.hid&path={U}&name=visible.txt",
                  true, 404},
        RouteCase{"FileManagerUploadIntoHiddenFolder", "UPLOAD", "/app/explorer/upload?path={U}/.hid", "", true, 404},
        // A page upload names its folder by the share's name.
        RouteCase{"PageUploadIntoHiddenFolder", "UPLOAD", "/app/quorvalepro/upload?dirname=Up/.hid/&sharename=Up", "",
                  true, 403}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// Uses the same routes with visible names and the same guests. The reader downloads and lists, and
// the listing omits the hidden file; the writer creates, renames and uploads.
TEST_F(HiddenNamesOverHttp, VisibleNamesStillWorkOnTheSameRoutes)
{
    const HttpReply download =
        client.get(filled("/app/quorvalepro/downloadfile?filepath={U}/visible.txt"), reader);
    EXPECT_EQ(200, download.status);
    EXPECT_EQ("visible", download.body);
    const HttpReply listed = client.post("/app/quorvalepro/getfilelist", filled("path={U}"), kForm, reader);
    EXPECT_EQ(200, listed.status);
    EXPECT_NE(std::string::npos, listed.body.find("<name>visible.txt</name>")) << listed.body;
    EXPECT_EQ(std::string::npos, listed.body.find(".secret.txt")) << listed.body;
    const HttpReply made = client.post("/app/explorer/createfolder", filled("path={U}&name=mk"), kForm, writer);
    EXPECT_NE(std::string::npos, made.body.find("<success>true</success>")) << made.body;
    const HttpReply renamed =
        client.post("/app/explorer/renamefile", filled("path={U}&name=mk&newname=mk2"), kForm, writer);
    EXPECT_NE(std::string::npos, renamed.body.find("<success>true</success>")) << renamed.body;
    EXPECT_TRUE(Poco::File(world().up + "/mk2").isDirectory());
    // "new" does not exist under sub, so the page upload creates it along with the file.
    EXPECT_EQ(200, pageUpload("Up/sub/new/", "n.txt", false).status);
    EXPECT_EQ("uploaded", readFile(world().up + "/sub/new/n.txt"));
}

// A name of an upload's folder or file as sent; the folder's status is MKCOL's for the same name.
struct UploadNameCase
{
    // Row label, used for test names and by operator<<.
    const char* name;
    // The name's bytes exactly as sent; a std::string so the 256-character case fits.
    std::string sent;
    // Expected both from a page upload that uses this name as a folder and from MKCOL on it.
    int folderStatus;
    // Expected when the name is the uploaded file's own name.
    int fileStatus;
};

std::ostream& operator<<(std::ostream& out, const UploadNameCase& row)
{
    return out << row.name;
}

// Only ".." differs between the two uses: 403 as a folder, matching MKCOL, but 400 as a file name.
// The string literals are split where a hex escape would otherwise swallow the following letter.
const UploadNameCase kNameCases[] = {
    {"Hidden", ".h", 403, 403},
    {"LineFeed", "a\nb", 400, 400},
    {"ControlByte", "a\x01" "b", 400, 400},
    {"OverlongDot", "\xc0\xaex", 400, 400},
    {"OverlongSlash", "a\xc0\xaf" "b", 400, 400},
    {"Backslash", "a\\b", 400, 400},
    {"DotDot", "..", 403, 400},
    {"TooLong", std::string(256, 'n'), 400, 400},
};

// Test names come from the row's label, because gtest accepts only alphanumeric names and most
// sent values hold other bytes.
std::string caseName(const ::testing::TestParamInfo<UploadNameCase>& info)
{
    return info.param.name;
}

class FolderNameTable : public HiddenNamesOverHttp, public ::testing::WithParamInterface<UploadNameCase>
{
};

TEST_P(FolderNameTable, IsRefusedAsMkcolRefusesItAndNothingIsStored)
{
    const UploadNameCase& row = GetParam();
    // Each name is tried once with credentials and once with a signed address, and after each
    // attempt the tree must be unchanged.
    for (bool signedAddress : {false, true})
    {
        // "nm2" does not exist, so a refusal must also keep the upload from creating that parent
        // folder.
        const HttpReply sent = pageUpload("Up/nm2/" + row.sent + "/", "f.txt", signedAddress);
        EXPECT_EQ(row.folderStatus, sent.status) << (signedAddress ? "signed: " : "credentials: ") << sent.body;
        EXPECT_EQ(before, tree());
    }
    // MKCOL's own answer to the folder (its name percent-encoded in the address).
    std::string address;
    // "/?#%" are encoded on top of Poco's default set, so the name stays a single path segment in
    // the MKCOL address.
    Poco::URI::encode(row.sent, "/?#%", address);
    const HttpReply mkcol = client.send("MKCOL", kShare + address, "", "", writer);
    EXPECT_EQ(row.folderStatus, mkcol.status) << "MKCOL: " << mkcol.body;
    EXPECT_EQ(before, tree());
}

INSTANTIATE_TEST_SUITE_P(Names, FolderNameTable, ::testing::ValuesIn(kNameCases), caseName);

class FileNameTable : public HiddenNamesOverHttp, public ::testing::WithParamInterface<UploadNameCase>
{
};

TEST_P(FileNameTable, IsRefusedAndNothingIsStored)
{
    // The name is the file's own, sent in the multipart part, with the share's root folder as the
    // target.
    const HttpReply sent = pageUpload("Up/", GetParam().sent, false);
    EXPECT_EQ(GetParam().fileStatus, sent.status) << sent.body;
    EXPECT_EQ(before, tree());
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameTable, ::testing::ValuesIn(kNameCases), caseName);

// Refusals that once said the wrong thing.
TEST_F(HiddenNamesOverHttp, AnonymousListingsAskForCredentials)
{
    // Each listing gets a form with both "path" and "directory", so whichever field it reads is
    // present. Without credentials, each must ask for a Basic login and list nothing.
    for (const std::string listing : {"getfilelist", "getdirectorylist", "getguestshares"})
    {
        const HttpReply anonymous = client.post("/app/quorvalepro/" + listing,
                                                filled("path={U}&directory={U}"), kForm);
        EXPECT_EQ(401, anonymous.status) << listing;
        EXPECT_NE(std::string::npos, anonymous.header("WWW-Authenticate").find("Basic")) << listing;
        EXPECT_EQ(std::string::npos, anonymous.body.find("visible.txt")) << listing;
    }
}

TEST_F(HiddenNamesOverHttp, PicturesOfABrokenFileAreUnsupportedMedia)
{
    // Written after SetUp's snapshot and removed by the next SetUp; its bytes are not a picture.
    writeFile(world().up + "/broken.jpg", "not a picture at all");
    // Both picture sizes on the share address must fail as unsupported media, not as a missing
    // share.
    for (const char* query : {"?thumbsize=1", "?viewsize=1"})
    {
        const HttpReply picture = client.get(std::string(kShare) + "broken.jpg" + query, reader);
        EXPECT_EQ(415, picture.status) << query;
        EXPECT_EQ(std::string::npos, picture.body.find("The share does not exist")) << query;
    }
}

} // namespace
