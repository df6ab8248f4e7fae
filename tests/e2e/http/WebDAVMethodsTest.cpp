// The WebDAV method rules over the real front: statuses per case, what is
// visible, locks and dead properties. The test plug-in maps the share "rw"
// (writable) and "ro" (read-only) onto the folder "dav" of the storage root.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/URI.h>

#include <sys/stat.h>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// Writable share address; RO maps the same folder read-only, so a file reached through one is the
// same file through the other.
const std::string RW = "/app/echoplugin/share/rw/";
const std::string RO = "/app/echoplugin/share/ro/";

// lstat does not follow a symbolic link, so a link counts as present even when its target is gone.
bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Fixture rebuilding the "dav" folder before each test: file.txt, folder with a.txt and sub/b.txt,
// plus dot-named entries that requests must never reach or list.
class DavFixture : public HttpFrontFixture
{
protected:
    void SetUp() override
    {
        root = storage() + "/dav";
        if (Poco::File(root).exists())
            Poco::File(root).remove(true);
        Poco::File(root + "/folder/sub").createDirectories();
        writeFile(root + "/file.txt", "file body");
        writeFile(root + "/folder/a.txt", "a");
        writeFile(root + "/folder/sub/b.txt", "b");
        // Hidden entries: a dot file, a leftover upload part and a dot folder with a file inside,
        // so dot names are tested at the top and one level down.
        writeFile(root + "/.hidden", "secret");
        writeFile(root + "/.upload-1234.part", "partial");
        Poco::File(root + "/.hiddenfolder").createDirectories();
        writeFile(root + "/.hiddenfolder/inner.txt", "inner");
    }

    // The folder is shared with the other suites of the program: nothing stays.
    void TearDown() override
    {
        if (Poco::File(root).exists())
            Poco::File(root).remove(true);
    }

    // Absolute URL on this server's own address and port, as the Destination header needs.
    std::string destination(const std::string& uri) const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + uri;
    }

    std::string root;
};

// One request against the prepared folder, its status, and what must then be on disk.
struct MethodCase
{
    // Becomes the test's name, so it must be unique and hold only letters, digits and underscores,
    // as GoogleTest requires.
    const char* name;
    const char* method;
    std::string uri;
    std::map<std::string, std::string> headers; // "Destination" values are share paths, made absolute here
    std::string body;
    // Expected status of the single request.
    int status;
    std::vector<std::string> present; // below the folder, after the request
    // Paths below the folder that must not exist afterwards, e.g. "none" when a request without a
    // parent is refused.
    std::vector<std::string> absent;
};

// Listed by the row's name, the same in every build.
void PrintTo(const MethodCase& row, std::ostream* out)
{
    *out << row.name;
}

// Names each generated test after its row, e.g. Methods/DavMethodRule.AnswersItsStatus/MkcolNew.
std::string methodName(const ::testing::TestParamInfo<MethodCase>& info)
{
    return info.param.name;
}

class DavMethodRule : public DavFixture, public ::testing::WithParamInterface<MethodCase>
{
};

TEST_P(DavMethodRule, AnswersItsStatus)
{
    const MethodCase& c = GetParam();
    HttpTestClient::Headers headers = c.headers;
    // Only a Destination starting with "/" is made an absolute URL on this server; full URLs, such
    // as one naming another host or port, pass unchanged.
    if (headers.count("Destination") && headers["Destination"].compare(0, 1, "/") == 0)
        headers["Destination"] = destination(headers["Destination"]);
    const HttpReply reply =
        client().send(c.method, c.uri, c.body, c.body.empty() ? "" : "application/xml", headers);
    EXPECT_EQ(c.status, reply.status) << reply.body;
    // Checked after the request: e.g. MoveTree expects moved/a.txt present and folder absent.
    for (const std::string& path : c.present)
        EXPECT_TRUE(exists(root + "/" + path)) << path;
    for (const std::string& path : c.absent)
        EXPECT_FALSE(exists(root + "/" + path)) << path;
}

const std::string PROPFIND_ALL = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>";

// Each row runs in its own fixture, so each request meets the folder as SetUp built it; e.g.
// MoveOverExisting moves file.txt onto folder without Overwrite F, replacing the folder so
// folder/a.txt is gone, and CopyFolderAlone with Depth 0 makes tree without members.
INSTANTIATE_TEST_SUITE_P(
    Methods, DavMethodRule,
    ::testing::Values(
        MethodCase{"OptionsOffersClassTwo", "OPTIONS", RW, {}, "", 200, {}, {}},
        MethodCase{"PropfindDepthZero", "PROPFIND", RW + "folder/", {{"Depth", "0"}}, PROPFIND_ALL, 207, {}, {}},
        MethodCase{"PropfindBrokenBody", "PROPFIND", RW, {{"Depth", "0"}}, "<foo>", 400, {}, {}},
        MethodCase{"PropfindOtherElement", "PROPFIND", RW, {{"Depth", "0"}}, "<D:x xmlns:D=\"DAV:\"/>", 400, {}, {}},
        MethodCase{"PropfindBadDepth", "PROPFIND", RW, {{"Depth", "2"}}, "", 400, {}, {}},
        MethodCase{"PropfindMissing", "PROPFIND", RW + "nothing", {{"Depth", "0"}}, "", 404, {}, {}},
        MethodCase{"MkcolNew", "MKCOL", RW + "made", {}, "", 201, {"made"}, {}},
        MethodCase{"MkcolExisting", "MKCOL", RW + "folder", {}, "", 405, {}, {}},
        MethodCase{"MkcolOverFile", "MKCOL", RW + "file.txt", {}, "", 405, {}, {}},
        MethodCase{"MkcolWithoutParent", "MKCOL", RW + "none/made", {}, "", 409, {}, {"none"}},
        MethodCase{"MkcolWithBody", "MKCOL", RW + "made", {}, "<x/>", 415, {}, {"made"}},
        MethodCase{"PutNew", "PUT", RW + "new.txt", {}, "new", 201, {"new.txt"}, {}},
        MethodCase{"PutReplaces", "PUT", RW + "file.txt", {}, "other", 204, {"file.txt"}, {}},
        MethodCase{"PutWithoutParent", "PUT", RW + "none/new.txt", {}, "x", 409, {}, {"none"}},
        MethodCase{"PutOnFolder", "PUT", RW + "folder", {}, "x", 405, {"folder/a.txt"}, {}},
        MethodCase{"DeleteTree", "DELETE", RW + "folder", {}, "", 204, {}, {"folder"}},
        MethodCase{"DeleteMissing", "DELETE", RW + "nothing", {}, "", 404, {}, {}},
        MethodCase{"DeleteShallow", "DELETE", RW + "folder", {{"Depth", "0"}}, "", 400, {"folder/a.txt"}, {}},
        MethodCase{"DeleteShareFolder", "DELETE", RW, {}, "", 403, {"file.txt"}, {}},
        MethodCase{"DeleteThroughFragment", "DELETE", RW + "folder/#x", {}, "", 400, {"folder/a.txt"}, {}},
        MethodCase{"PutThroughFragment", "PUT", RW + "new.txt#x", {}, "x", 400, {}, {"new.txt"}},
        MethodCase{"CopyFile", "COPY", RW + "file.txt", {{"Destination", RW + "copy.txt"}}, "", 201,
                   {"copy.txt", "file.txt"}, {}},
        MethodCase{"CopyOverExistingRefused", "COPY", RW + "file.txt",
                   {{"Destination", RW + "folder/a.txt"}, {"Overwrite", "F"}}, "", 412, {}, {}},
        MethodCase{"CopyOverExisting", "COPY", RW + "file.txt", {{"Destination", RW + "folder/a.txt"}}, "", 204,
                   {"folder/a.txt"}, {}},
        MethodCase{"CopyWithoutParent", "COPY", RW + "file.txt", {{"Destination", RW + "none/copy.txt"}}, "", 409,
                   {}, {"none"}},
        MethodCase{"CopyTree", "COPY", RW + "folder", {{"Destination", RW + "tree"}}, "", 201,
                   {"tree/a.txt", "tree/sub/b.txt", "folder/sub/b.txt"}, {}},
        MethodCase{"CopyFolderAlone", "COPY", RW + "folder", {{"Destination", RW + "tree"}, {"Depth", "0"}}, "", 201,
                   {"tree"}, {"tree/a.txt"}},
        MethodCase{"CopyDepthOne", "COPY", RW + "folder", {{"Destination", RW + "tree"}, {"Depth", "1"}}, "", 400,
                   {}, {"tree"}},
        MethodCase{"CopyIntoItself", "COPY", RW + "folder", {{"Destination", RW + "folder/sub/again"}}, "", 403, {},
                   {"folder/sub/again"}},
        MethodCase{"CopyToOtherServer", "COPY", RW + "file.txt",
                   {{"Destination", "http://elsewhere.example/app/echoplugin/share/rw/copy.txt"}}, "", 502, {},
                   {"copy.txt"}},
        // A Destination without a port names the host alone; with one, it must be the Host's.
        MethodCase{"CopyToThisHostWithoutPort", "COPY", RW + "file.txt",
                   {{"Destination", "http://127.0.0.1/app/echoplugin/share/rw/copy.txt"}}, "", 201, {"copy.txt"}, {}},
        MethodCase{"CopyToThisHostOnAnotherPort", "COPY", RW + "file.txt",
                   {{"Destination", "http://127.0.0.1:1/app/echoplugin/share/rw/copy.txt"}}, "", 502, {},
                   {"copy.txt"}},
        MethodCase{"CopyWithoutDestination", "COPY", RW + "file.txt", {}, "", 400, {}, {}},
        MethodCase{"CopyToReadOnlyShare", "COPY", RW + "file.txt", {{"Destination", RO + "copy.txt"}}, "", 403, {},
                   {"copy.txt"}},
        MethodCase{"CopyFromReadOnlyShare", "COPY", RO + "file.txt", {{"Destination", RW + "copy.txt"}}, "", 201,
                   {"copy.txt"}, {}},
        MethodCase{"MoveTree", "MOVE", RW + "folder", {{"Destination", RW + "moved"}}, "", 201,
                   {"moved/a.txt", "moved/sub/b.txt"}, {"folder"}},
        MethodCase{"MoveOverExistingRefused", "MOVE", RW + "file.txt",
                   {{"Destination", RW + "folder/a.txt"}, {"Overwrite", "F"}}, "", 412, {"file.txt"}, {}},
        MethodCase{"MoveOverExisting", "MOVE", RW + "file.txt", {{"Destination", RW + "folder"}}, "", 204,
                   {"folder"}, {"file.txt", "folder/a.txt"}},
        MethodCase{"MoveShareFolder", "MOVE", RW, {{"Destination", RW + "elsewhere"}}, "", 403, {"file.txt"},
                   {"elsewhere"}},
        MethodCase{"MoveOntoShareFolder", "MOVE", RW + "folder", {{"Destination", RW}}, "", 403,
                   {"folder", "file.txt"}, {}},
        MethodCase{"MoveFromReadOnlyShare", "MOVE", RO + "file.txt", {{"Destination", RW + "moved.txt"}}, "", 403,
                   {"file.txt"}, {"moved.txt"}},
        MethodCase{"ReadOnlyPut", "PUT", RO + "new.txt", {}, "x", 403, {}, {"new.txt"}},
        MethodCase{"ReadOnlyMkcol", "MKCOL", RO + "made", {}, "", 403, {}, {"made"}},
        MethodCase{"ReadOnlyDelete", "DELETE", RO + "file.txt", {}, "", 403, {"file.txt"}, {}},
        MethodCase{"ReadOnlyLock", "LOCK", RO + "new.txt", {},
                   "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                   "<D:locktype><D:write/></D:locktype></D:lockinfo>",
                   403, {}, {"new.txt"}},
        MethodCase{"ReadOnlyPropfind", "PROPFIND", RO, {{"Depth", "1"}}, "", 207, {}, {}},
        MethodCase{"RefusedShare", "PROPFIND", "/app/echoplugin/share/none/", {{"Depth", "0"}}, "", 403, {}, {}},
        MethodCase{"HiddenFileUnreachable", "PROPFIND", RW + ".hidden", {{"Depth", "0"}}, "", 404, {}, {}},
        MethodCase{"HiddenFolderUnreachable", "PROPFIND", RW + ".hiddenfolder/inner.txt", {{"Depth", "0"}}, "", 404,
                   {}, {}},
        MethodCase{"UnfinishedUploadNotDeleted", "DELETE", RW + ".upload-1234.part", {}, "", 404,
                   {".upload-1234.part"}, {}},
        MethodCase{"HiddenNotWritten", "PUT", RW + ".new", {}, "x", 403, {}, {".new"}},
        MethodCase{"HiddenNotADestination", "COPY", RW + "file.txt", {{"Destination", RW + ".copy"}}, "", 403, {},
                   {".copy"}},
        MethodCase{"UnlockWithoutToken", "UNLOCK", RW + "file.txt", {}, "", 400, {}, {}},
        MethodCase{"UnlockUnknownToken", "UNLOCK", RW + "file.txt", {{"Lock-Token", "<opaquelocktoken:none>"}}, "",
                   409, {}, {}},
        MethodCase{"MalformedIf", "PUT", RW + "file.txt", {{"If", "(<opaquelocktoken:x>"}}, "x", 400, {}, {}},
        MethodCase{"EntityTagMismatch", "PUT", RW + "file.txt", {{"If", "([\"no-such-tag\"])"}}, "x", 412, {}, {}},
        MethodCase{"NotNoLockHolds", "PUT", RW + "file.txt", {{"If", "(Not <DAV:no-lock>)"}}, "x", 204, {}, {}},
        MethodCase{"UnknownMethod", "REPORT", RW, {}, "", 501, {}, {}}),
    methodName);

class DavListing : public DavFixture
{
};

// Dot names and upload parts must be absent from each level's Depth-1 listing; Depth 1 lists only
// direct children, so sub/b.txt appears only when sub itself is listed.
TEST_F(DavListing, HidesWhatThePagesHideAtEveryDepth)
{
    for (const std::string& folder : {RW, RW + "folder/", RW + "folder/sub/"})
    {
        const HttpReply reply = client().send("PROPFIND", folder, "", "", {{"Depth", "1"}});
        ASSERT_EQ(207, reply.status);
        EXPECT_EQ(std::string::npos, reply.body.find(".hidden")) << folder;
        EXPECT_EQ(std::string::npos, reply.body.find(".upload-")) << folder;
    }
    const HttpReply top = client().send("PROPFIND", RW, "", "", {{"Depth", "1"}});
    EXPECT_NE(std::string::npos, top.body.find(RW + "file.txt"));
    EXPECT_NE(std::string::npos, top.body.find(RW + "folder/"));
    EXPECT_EQ(std::string::npos, top.body.find(RW + "folder/sub/b.txt"));
    const HttpReply below = client().send("PROPFIND", RW + "folder/sub/", "", "", {{"Depth", "1"}});
    EXPECT_NE(std::string::npos, below.body.find(RW + "folder/sub/b.txt"));
}

// A whole tree in one answer has no bound on its cost: refused with the
// precondition RFC 4918 names, whether asked for or implied by no Depth.
TEST_F(DavListing, RefusesInfiniteDepth)
{
    // The empty string stands for sending no Depth header at all, which must be refused like
    // infinity.
    for (const char* depth : {"infinity", "Infinity", ""})
    {
        HttpTestClient::Headers headers;
        if (*depth)
            headers["Depth"] = depth;
        const HttpReply reply = client().send("PROPFIND", RW, "", "", headers);
        EXPECT_EQ(403, reply.status) << depth;
        EXPECT_NE(std::string::npos, reply.body.find("<D:propfind-finite-depth/>")) << depth;
    }
    // A Depth other than 0, 1 or infinity is a bad request, not a refusal.
    EXPECT_EQ(400, client().send("PROPFIND", RW, "", "", {{"Depth", "2"}}).status);
}

// A folder's answer leaves in pieces while it is made: chunked to HTTP/1.1
// clients, up to the close to HTTP/1.0 ones, whole and well-formed either way.
TEST_F(DavListing, LargeFolderArrivesWholeInPieces)
{
    // 3000 entries make the answer large enough to go out in pieces.
    const int count = 3000;
    Poco::File(root + "/many").createDirectories();
    for (int i = 0; i < count; ++i)
        writeFile(root + "/many/entry-" + std::to_string(i) + ".txt", "x");
    const HttpReply reply = client().send("PROPFIND", RW + "many/", "", "", {{"Depth", "1"}});
    ASSERT_EQ(207, reply.status);
    EXPECT_EQ("chunked", reply.header("Transfer-Encoding"));
    std::size_t responses = 0;
    for (std::size_t at = reply.body.find("<D:response>"); at != std::string::npos;
         at = reply.body.find("<D:response>", at + 1))
        ++responses;
    // One response per entry plus one for the folder itself: 3001.
    EXPECT_EQ(static_cast<std::size_t>(count + 1), responses);
    EXPECT_NE(std::string::npos, reply.body.find(RW + "many/entry-2999.txt"));
    // rfind from position 0 looks only at the start, so this holds only when the body begins with
    // the XML declaration.
    EXPECT_EQ(0u, reply.body.rfind("<?xml", 0));
    // Searching from 20 bytes before the end shows the closing element and its newline end the
    // body.
    EXPECT_NE(std::string::npos, reply.body.find("</D:multistatus>\n", reply.body.size() - 20));

    // The same request as HTTP/1.0, read raw: such a client gets no chunking, and the end of the
    // answer is marked by closing the connection.
    const std::string raw = client().raw("PROPFIND " + RW + "many/ HTTP/1.0\r\nDepth: 1\r\n\r\n");
    // The status line still names HTTP/1.1.
    EXPECT_EQ(0u, raw.find("HTTP/1.1 207"));
    EXPECT_EQ(std::string::npos, raw.find("Transfer-Encoding"));
    EXPECT_NE(std::string::npos, raw.find("Connection: close"));
    EXPECT_NE(std::string::npos, raw.find(RW + "many/entry-2999.txt"));
    EXPECT_NE(std::string::npos, raw.find("</D:multistatus>\n", raw.size() - 20));
}

// A second request on the connection after a streamed answer is read as its own.
TEST_F(DavListing, ConnectionGoesOnAfterAStreamedAnswer)
{
    HttpTestClient http = client();
    // The second request reads right only if this streamed answer was consumed to its end.
    ASSERT_EQ(207, http.send("PROPFIND", RW, "", "", {{"Depth", "1"}}).status);
    const HttpReply next = http.send("PROPFIND", RW + "file.txt", "", "", {{"Depth", "0"}});
    EXPECT_EQ(207, next.status);
    EXPECT_NE(std::string::npos, next.body.find(RW + "file.txt")) << next.body;
}

// The share's path rule reads "\\" as "/": a name holding it could never be reached, so it is not listed.
TEST_F(DavListing, NamesThatCannotBeReachedAreNotListed)
{
    // The literal holds one backslash, so the name on disk is back\slash.txt.
    writeFile(root + "/back\\slash.txt", "x");
    const HttpReply reply = client().send("PROPFIND", RW, "", "", {{"Depth", "1"}});
    ASSERT_EQ(207, reply.status);
    // Searching for "slash.txt" catches the name in any escaped form.
    EXPECT_EQ(std::string::npos, reply.body.find("slash.txt")) << reply.body;
    EXPECT_NE(std::string::npos, reply.body.find(RW + "file.txt"));
}

TEST_F(DavListing, ShareRootIsNamedAfterTheShare)
{
    const HttpReply reply = client().send("PROPFIND", RW, "", "", {{"Depth", "0"}});
    ASSERT_EQ(207, reply.status);
    // The share root is named "rw", after the share, not "dav", after the folder it maps to.
    EXPECT_NE(std::string::npos, reply.body.find("<D:displayname>rw</D:displayname>")) << reply.body;
}

TEST_F(DavListing, NamesWithBlanksAndLettersBeyondAsciiComeBackEncoded)
{
    HttpTestClient http = client();
    // The name is decoded once before storing, so the space and the two-byte letter land on disk
    // as raw bytes.
    ASSERT_EQ(201, http.send("PUT", RW + "f%C3%BCr%20alle.txt", "x", "text/plain").status);
    EXPECT_TRUE(exists(root + "/f\xC3\xBCr alle.txt"));
    const HttpReply reply = http.send("PROPFIND", RW, "", "", {{"Depth", "1"}});
    EXPECT_NE(std::string::npos, reply.body.find(RW + "f%C3%BCr%20alle.txt")) << reply.body;
    // displayname carries the decoded bytes as they are, while the href keeps them
    // percent-encoded.
    EXPECT_NE(std::string::npos, reply.body.find("<D:displayname>f\xC3\xBCr alle.txt</D:displayname>"));
}

TEST_F(DavListing, EntityTagChangesWithTheContent)
{
    HttpTestClient http = client();
    const std::string ask = "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>";
    // Whole answers before and after are compared, so any change counts; the later check ties it
    // to the PUT's ETag.
    const std::string before = http.send("PROPFIND", RW + "file.txt", ask, "application/xml", {{"Depth", "0"}}).body;
    const HttpReply put = http.send("PUT", RW + "file.txt", "changed body", "text/plain");
    ASSERT_EQ(204, put.status);
    const std::string after = http.send("PROPFIND", RW + "file.txt", ask, "application/xml", {{"Depth", "0"}}).body;
    ASSERT_NE(std::string::npos, after.find("<D:getetag>"));
    EXPECT_NE(before, after);
    EXPECT_NE(std::string::npos, after.find(put.header("ETag"))) << after;
}

TEST_F(DavListing, EntityTagAndDateAreTheOnesAFileSendCarries)
{
    std::string query;
    // encode escapes the listed characters on top of its defaults, so the whole path stays one
    // value of the "path" parameter.
    Poco::URI::encode(root + "/file.txt", "&=+?#", query);
    // The GET must carry an ETag; PROPFIND must then report it and Last-Modified exactly as sent.
    const HttpReply sent = client().get("/app/echoplugin/sendfile?path=" + query);
    ASSERT_EQ(200, sent.status);
    ASSERT_FALSE(sent.header("ETag").empty());
    const HttpReply found = client().send(
        "PROPFIND", RW + "file.txt",
        "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/><D:getlastmodified/></D:prop></D:propfind>",
        "application/xml", {{"Depth", "0"}});
    EXPECT_NE(std::string::npos, found.body.find("<D:getetag>" + sent.header("ETag") + "</D:getetag>")) << found.body;
    EXPECT_NE(std::string::npos,
              found.body.find("<D:getlastmodified>" + sent.header("Last-Modified") + "</D:getlastmodified>"))
        << found.body;
}

TEST_F(DavListing, QuotaIsReportedWhenAsked)
{
    const std::string ask = "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:quota-available-bytes/>"
                            "<D:quota-used-bytes/></D:prop></D:propfind>";
    // Only the presence of both quota elements is checked, not their values.
    const HttpReply reply = client().send("PROPFIND", RW, ask, "application/xml", {{"Depth", "0"}});
    ASSERT_EQ(207, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("<D:quota-available-bytes>"));
    EXPECT_NE(std::string::npos, reply.body.find("<D:quota-used-bytes>"));
}

class DavProperty : public DavFixture
{
protected:
    // Sets the dead property colour in urn:test and returns the overall status; 207 says the
    // multistatus came back, not how each property fared.
    int set(const std::string& uri, const std::string& value)
    {
        return client()
            .send("PROPPATCH", uri,
                  "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:test\"><D:set><D:prop><Z:colour>" + value +
                      "</Z:colour></D:prop></D:set></D:propertyupdate>",
                  "application/xml")
            .status;
    }
    // Returns the whole PROPFIND answer; callers search it for ">value<".
    std::string get(const std::string& uri)
    {
        const HttpReply reply = client().send(
            "PROPFIND", uri, "<D:propfind xmlns:D=\"DAV:\"><D:prop><Z:colour xmlns:Z=\"urn:test\"/></D:prop></D:propfind>",
            "application/xml", {{"Depth", "0"}});
        return reply.body;
    }
};

TEST_F(DavProperty, FollowsCopyAndMoveAndGoesWithDelete)
{
    ASSERT_EQ(207, set(RW + "folder/a.txt", "blue"));
    EXPECT_NE(std::string::npos, get(RW + "folder/a.txt").find(">blue<"));
    // The copy carries folder/a.txt's property to copied/a.txt, and the move carries it on to
    // moved/a.txt.
    ASSERT_EQ(201, client().send("COPY", RW + "folder", "", "", {{"Destination", destination(RW + "copied")}}).status);
    EXPECT_NE(std::string::npos, get(RW + "copied/a.txt").find(">blue<"));
    ASSERT_EQ(201, client().send("MOVE", RW + "copied", "", "", {{"Destination", destination(RW + "moved")}}).status);
    EXPECT_NE(std::string::npos, get(RW + "moved/a.txt").find(">blue<"));
    // After the tree is deleted, a new file at the same path must start without the old property.
    ASSERT_EQ(204, client().send("DELETE", RW + "moved", "", "").status);
    ASSERT_EQ(201, client().send("MKCOL", RW + "moved", "", "").status);
    ASSERT_EQ(201, client().send("PUT", RW + "moved/a.txt", "again", "text/plain").status);
    EXPECT_EQ(std::string::npos, get(RW + "moved/a.txt").find(">blue<"));
}

TEST_F(DavProperty, LivePropertyRefusedAndNothingElseChanged)
{
    // A PROPPATCH is all or nothing: the live getetag is refused with 403, colour then fails with
    // 424 and must not be stored.
    const HttpReply reply =
        client().send("PROPPATCH", RW + "file.txt",
                      "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:test\"><D:set><D:prop><Z:colour>red</Z:colour>"
                      "<D:getetag>x</D:getetag></D:prop></D:set></D:propertyupdate>",
                      "application/xml");
    ASSERT_EQ(207, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("HTTP/1.1 403")) << reply.body;
    EXPECT_NE(std::string::npos, reply.body.find("HTTP/1.1 424")) << reply.body;
    EXPECT_EQ(std::string::npos, get(RW + "file.txt").find(">red<"));
}

TEST_F(DavProperty, ReadOnlyShareKeepsItsProperties)
{
    // RO maps the same folder, so reading through RW shows the refused set stored nothing.
    EXPECT_EQ(403, set(RO + "file.txt", "green"));
    EXPECT_EQ(std::string::npos, get(RW + "file.txt").find(">green<"));
}

const std::string EXCLUSIVE = "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                              "<D:locktype><D:write/></D:locktype><D:owner>tester</D:owner></D:lockinfo>";
const std::string SHARED = "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope>"
                           "<D:locktype><D:write/></D:locktype></D:lockinfo>";

class DavLocking : public DavFixture
{
protected:
    // Takes a lock, checks its status without stopping the test and returns the token without its
    // angle brackets; a header of two characters or fewer comes back as it is.
    std::string lock(const std::string& uri, const std::string& body, int expected,
                     const HttpTestClient::Headers& headers = {})
    {
        const HttpReply reply = client().send("LOCK", uri, body, "application/xml", headers);
        EXPECT_EQ(expected, reply.status) << reply.body;
        std::string token = reply.header("Lock-Token");
        if (token.size() > 2)
            token = token.substr(1, token.size() - 2);
        return token;
    }
    void unlock(const std::string& uri, const std::string& token)
    {
        // The token is wrapped in angle brackets again, as Lock-Token requires.
        EXPECT_EQ(204, client().send("UNLOCK", uri, "", "", {{"Lock-Token", "<" + token + ">"}}).status);
    }
};

TEST_F(DavLocking, ExclusiveLockGuardsWritesUntilUnlocked)
{
    const std::string token = lock(RW + "file.txt", EXCLUSIVE, 200);
    // The token must begin with the opaquelocktoken scheme.
    ASSERT_EQ(0u, token.find("opaquelocktoken:"));
    HttpTestClient http = client();
    // Without a token, writes to the locked file are Locked.
    EXPECT_EQ(423, http.send("PUT", RW + "file.txt", "x", "text/plain").status);
    EXPECT_EQ(423, http.send("DELETE", RW + "file.txt", "", "").status);
    // The token plus "x" is a different token, so the first list fails; the second holds, making
    // the header true, but no held token was offered, so 423.
    EXPECT_EQ(423, http.send("PUT", RW + "file.txt", "x", "text/plain",
                             {{"If", "(<" + token + "x>) (Not <DAV:no-lock>)"}})
                       .status);
    // The right token joined with a wrong entity tag makes the only list false: 412.
    EXPECT_EQ(412, http.send("PUT", RW + "file.txt", "x", "text/plain", {{"If", "(<" + token + "> [\"bad\"])"}})
                       .status);
    // A shared lock cannot join an exclusive one.
    lock(RW + "file.txt", SHARED, 423);
    EXPECT_EQ("file body", readFile(root + "/file.txt"));
    // With the token the write goes through.
    EXPECT_EQ(204, http.send("PUT", RW + "file.txt", "mine", "text/plain", {{"If", "(<" + token + ">)"}}).status);
    const HttpReply found = http.send("PROPFIND", RW + "file.txt",
                                      "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/></D:prop></D:propfind>",
                                      "application/xml", {{"Depth", "0"}});
    EXPECT_NE(std::string::npos, found.body.find(token));
    EXPECT_NE(std::string::npos, found.body.find("tester"));
    unlock(RW + "file.txt", token);
    // After UNLOCK the token matches nothing, so naming it fails the condition.
    EXPECT_EQ(412, http.send("PUT", RW + "file.txt", "x", "text/plain", {{"If", "(<" + token + ">)"}}).status);
    EXPECT_EQ(204, http.send("PUT", RW + "file.txt", "free", "text/plain").status);
}

TEST_F(DavLocking, SharedLocksStandTogetherButNotBesideAnExclusiveOne)
{
    // Each shared lock gets its own token.
    const std::string first = lock(RW + "file.txt", SHARED, 200);
    const std::string second = lock(RW + "file.txt", SHARED, 200);
    EXPECT_NE(first, second);
    lock(RW + "file.txt", EXCLUSIVE, 423);
    // Either shared token is enough to write.
    EXPECT_EQ(204,
              client().send("PUT", RW + "file.txt", "x", "text/plain", {{"If", "(<" + second + ">)"}}).status);
    unlock(RW + "file.txt", first);
    unlock(RW + "file.txt", second);
}

TEST_F(DavLocking, FolderLockCoversItsMembers)
{
    // Depth infinity spreads the lock over the folder and everything below it.
    const std::string token = lock(RW + "folder", EXCLUSIVE, 200, {{"Depth", "infinity"}});
    HttpTestClient http = client();
    EXPECT_EQ(423, http.send("PUT", RW + "folder/new.txt", "x", "text/plain").status);
    EXPECT_EQ(423, http.send("DELETE", RW + "folder/sub", "", "").status);
    // Moving a file into the locked folder needs the lock, as does moving the folder itself out.
    EXPECT_EQ(423, http.send("MOVE", RW + "file.txt", "", "", {{"Destination", destination(RW + "folder/f.txt")}})
                       .status);
    EXPECT_EQ(423, http.send("MOVE", RW + "folder", "", "", {{"Destination", destination(RW + "elsewhere")}})
                       .status);
    EXPECT_TRUE(exists(root + "/folder/sub/b.txt"));
    // With the token a new member may be created.
    EXPECT_EQ(201, http.send("PUT", RW + "folder/new.txt", "x", "text/plain", {{"If", "(<" + token + ">)"}}).status);
    // A refresh through a member names the folder's lock.
    const HttpReply refreshed =
        http.send("LOCK", RW + "folder/a.txt", "", "", {{"If", "(<" + token + ">)"}, {"Timeout", "Second-100"}});
    // The refresh answer reports the newly asked timeout.
    EXPECT_EQ(200, refreshed.status);
    EXPECT_NE(std::string::npos, refreshed.body.find("Second-100")) << refreshed.body;
    // Deleting the folder with its token also ends the lock, so the token fails afterwards on
    // file.txt.
    EXPECT_EQ(204, http.send("DELETE", RW + "folder", "", "", {{"If", "(<" + token + ">)"}}).status);
    EXPECT_EQ(412, http.send("LOCK", RW + "file.txt", "", "", {{"If", "(<" + token + ">)"}}).status);
}

// A write into a held lock whose If header fails: the conditions are judged
// first (412), and nothing changes.
struct FailedConditionCase
{
    const char* name;
    const char* method;
    const char* path; // below the locked folder
    const char* body;
    const char* condition; // "TOKEN" stands for the lock's token
};

TEST_F(DavLocking, FailedConditionIsPreconditionFailedBeforeTheLockIsJudged)
{
    const std::string token = lock(RW + "folder", EXCLUSIVE, 200, {{"Depth", "infinity"}});
    // Each condition fails: <DAV:no-lock> never matches a lock, and "TOKENx" becomes the token
    // plus an x, a different token.
    const FailedConditionCase cases[] = {
        {"PutNoLock", "PUT", "a.txt", "x", "(<DAV:no-lock>)"},
        {"PutNoLockWithTag", "PUT", "a.txt", "x", "(<DAV:no-lock> [\"x\"])"},
        {"PutOtherToken", "PUT", "a.txt", "x", "(<TOKENx>)"},
        {"PutNew", "PUT", "new.txt", "x", "(<DAV:no-lock>)"},
        {"Mkcol", "MKCOL", "made", "", "(<DAV:no-lock>)"},
        {"Proppatch", "PROPPATCH", "a.txt",
         "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><z:p xmlns:z=\"urn:p\">x</z:p></D:prop></D:set>"
         "</D:propertyupdate>",
         "(<DAV:no-lock>)"},
        {"Delete", "DELETE", "a.txt", "", "(<DAV:no-lock>)"},
    };
    HttpTestClient http = client();
    for (const FailedConditionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string condition = c.condition;
        // Only the first "TOKEN" is replaced, 5 being its length; "(<TOKENx>)" becomes "(<" +
        // token + "x>)".
        const std::string::size_type at = condition.find("TOKEN");
        if (at != std::string::npos)
            condition.replace(at, 5, token);
        const HttpReply reply =
            http.send(c.method, RW + "folder/" + c.path, c.body, *c.body ? "application/xml" : "", {{"If", condition}});
        EXPECT_EQ(412, reply.status) << reply.body;
    }
    // None of the refused writes left a trace.
    EXPECT_EQ("a", readFile(root + "/folder/a.txt"));
    EXPECT_FALSE(exists(root + "/folder/new.txt"));
    EXPECT_FALSE(exists(root + "/folder/made"));
    // Conditions that hold leave the lock to be judged.
    EXPECT_EQ(423, http.send("PUT", RW + "folder/a.txt", "x", "text/plain", {{"If", "(Not <DAV:no-lock>)"}}).status);
    unlock(RW + "folder", token);
}

TEST_F(DavLocking, LockOnUnmappedAddressMakesAnEmptyFile)
{
    // A LOCK on an address with nothing behind it creates an empty file and answers 201.
    const std::string token = lock(RW + "locked-new.txt", EXCLUSIVE, 201);
    EXPECT_TRUE(exists(root + "/locked-new.txt"));
    EXPECT_EQ("", readFile(root + "/locked-new.txt"));
    // Without a parent folder nothing can be made, so 409; the returned token is not used.
    lock(RW + "none/locked-new.txt", EXCLUSIVE, 409);
    unlock(RW + "locked-new.txt", token);
}

} // namespace
} // namespace Test
} // namespace Mavrin
