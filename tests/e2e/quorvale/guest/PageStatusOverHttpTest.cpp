// The statuses of the share pages over the real HTTP front: what is not there
// (an unknown share, a missing or hidden file or folder) is 404 with its
// page, a refused download or picture view and an unknown file-manager
// operation are refusals (never 204), and no page shows a server path.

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
using QuorvaleHttpTest::kForm;
using QuorvaleHttpTest::writeFile;

// Written into every hidden file and into the file in the hidden folder; no reply may ever hold
// it.
const char* const kHidden = "HIDDEN-CONTENT";
// HTML comments that mark the two kinds of 404 page.
const char* const kMissingShare = "<!-- MESSAGE: Missing or Incorrect Share -->";
const char* const kMissingItem = "<!-- MESSAGE: Missing File or Folder -->";

// Shares "Stat" (public) and "Held" (private, the guest "wes" may write
// there), each folder holding hidden names at several depths.
class PageStatusOverHttp : public ::testing::Test
{
protected:
    // Sets up one runtime for the suite with both apps, and two shares with the same tree: "Stat"
    // is public, and "Held" is private with write access for the guest wes.
    static void SetUpTestSuite()
    {
        // Owned here and deleted in TearDownTestSuite.
        runtime = new RuntimeFixture({"quorvalepro", "explorer"});
        runtime->start();
        share = runtime->storage() + "/stat";
        for (const std::string& folder : {share, runtime->storage() + "/held"})
        {
            // Creating Sub/.git also creates Sub.
            Poco::File(folder + "/Sub/.git").createDirectories();
            Poco::File(folder + "/.cache").createDirectories();
            writeFile(folder + "/notes.txt", "notes");
            writeFile(folder + "/.env", kHidden);
            writeFile(folder + "/Sub/ok.txt", "ok");
            writeFile(folder + "/Sub/.env", kHidden);
            writeFile(folder + "/Sub/.git/config", kHidden);
            // A plainly named picture inside a hidden folder: the folder alone must hide it.
            writeFile(folder + "/.cache/visible.jpg", kHidden);
        }
        HttpTestClient client(runtime->port());
        const std::string statId = addShare(client, "Stat", share);
        EXPECT_EQ(200, client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + statId + "&allowpublicaccess=1",
                                  owner())
                           .status);
        const std::string heldId = addShare(client, "Held", runtime->storage() + "/held");
        // The guest's id comes back in the reply's "message" element.
        const HttpReply guest = client.post("/core/guestusers/add", "name=wes&password=wes-pass-1", kForm, owner());
        const std::string guestId = firstElement(guest.body, "message");
        ASSERT_FALSE(guestId.empty()) << guest.body;
        // The same share and guest pair serves for the grant and for write access.
        const std::string pair = "shareid=" + heldId + "&userid=" + guestId;
        EXPECT_EQ(200, client.get("/app/quorvalepro/addusertoshare?" + pair, owner()).status);
        EXPECT_EQ(200, client.get("/app/quorvalepro/setuseraccessforshare?" + pair + "&write=1", owner()).status);
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    // Posts a new share as the owner and returns its id from "shareid"; on failure it returns an
    // empty id, checked only by a non-fatal EXPECT.
    static std::string addShare(HttpTestClient& client, const std::string& name, const std::string& folder)
    {
        const HttpReply added = client.post("/app/quorvalepro/addshare",
                                            "sharename=" + name + "&viewmode=LIST&sharelocation=" + encoded(folder),
                                            kForm, owner());
        const std::string id = firstElement(added.body, "shareid");
        EXPECT_FALSE(id.empty()) << added.body;
        return id;
    }

    static HttpTestClient::Headers owner() { return HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD); }
    // Credentials of the guest wes, who may read and write "Held".
    static HttpTestClient::Headers writer() { return HttpTestClient::basic("wes", "wes-pass-1"); }

    HttpReply get(const std::string& address, const HttpTestClient::Headers& headers = {})
    {
        HttpTestClient client(runtime->port());
        return client.get(address, headers);
    }

    // Inline statics need no definition outside the class.
    static inline RuntimeFixture* runtime = nullptr;
    static inline std::string share;
};

// One address, with the status it must answer and a text its body must hold.
struct StatusCase
{
    const char* name;
    const char* address;
    int status;
    const char* marker; // a text the body holds
};

// Rows naming "/Stat/" are asked again in "Held"; the rows for a missing share are asked only
// anonymously.
const StatusCase kStatuses[] = {
    {"ShareTop", "/app/quorvalepro/share/Stat/", 200, "title=\"notes.txt\""},
    {"File", "/app/quorvalepro/share/Stat/notes.txt", 200, "notes"},
    {"SubFolder", "/app/quorvalepro/share/Stat/Sub/", 200, "title=\"ok.txt\""},
    {"NoShareName", "/app/quorvalepro/share/", 404, kMissingShare},
    {"UnknownShare", "/app/quorvalepro/share/NoSuchShare/", 404, kMissingShare},
    {"FileOfAnUnknownShare", "/app/quorvalepro/share/NoSuchShare/notes.txt", 404, kMissingShare},
    {"MissingFile", "/app/quorvalepro/share/Stat/gone.txt", 404, kMissingItem},
    {"MissingFolder", "/app/quorvalepro/share/Stat/gone/", 404, kMissingItem},
    {"MissingFolderAsGallery", "/app/quorvalepro/share/Stat/gone/?vm=gallery", 404, kMissingItem},
    {"MissingFileIsNamedEscaped", "/app/quorvalepro/share/Stat/Sub/gone%20%3Cb%3E.txt", 404,
     "<b class=\"missing_name\">Sub/gone &lt;b&gt;.txt</b>"},
    {"MissingFileLinksToTheShareTop", "/app/quorvalepro/share/Stat/Sub/gone.txt", 404,
     "/app/quorvalepro/share/Stat/\">Back to the top of the share</a>"},
    {"HiddenFile", "/app/quorvalepro/share/Stat/.env", 404, kMissingItem},
    {"HiddenFileAsDownload", "/app/quorvalepro/share/Stat/.env?action=download", 404, kMissingItem},
    {"HiddenFileInASubFolder", "/app/quorvalepro/share/Stat/Sub/.env", 404, kMissingItem},
    {"FileInAHiddenFolder", "/app/quorvalepro/share/Stat/Sub/.git/config", 404, kMissingItem},
    {"HiddenFolder", "/app/quorvalepro/share/Stat/.cache/", 404, kMissingItem},
    {"HiddenFolderAsGallery", "/app/quorvalepro/share/Stat/.cache/?vm=gallery", 404, kMissingItem},
    {"HiddenFolderZip", "/app/quorvalepro/share/Stat/.cache/?startzip", 404, kMissingItem},
    {"PictureInAHiddenFolder", "/app/quorvalepro/share/Stat/.cache/visible.jpg?thumbsize=1", 404, kMissingItem},
    {"HiddenNameEncoded", "/app/quorvalepro/share/Stat/%2Eenv", 404, kMissingItem},
};

// One runtime for the whole table: each row is one address, asked in both shares.
TEST_F(PageStatusOverHttp, EveryShareAddressAnswersWithItsStatusAndPage)
{
    for (const StatusCase& row : kStatuses)
    {
        // Names the row in any failure from this loop.
        SCOPED_TRACE(row.name);
        for (const bool privately : {false, true})
        {
            std::string address = row.address;
            std::string marker = row.marker;
            if (privately)
            {
                // The same addresses in the private share, for its guest.
                const std::string::size_type at = address.find("/Stat/");
                // Rows with no "/Stat/" are the missing-share rows, and they are not repeated.
                if (at == std::string::npos)
                    continue;
                // 6 is the length of both "/Stat/" and "/Held/", so the swap leaves the rest of
                // the address intact.
                address.replace(at, 6, "/Held/");
                // Only markers holding a share address, such as the back-to-top link, name the
                // share.
                const std::string::size_type named = marker.find("/Stat/");
                if (named != std::string::npos)
                    marker.replace(named, 6, "/Held/");
            }
            // The private share is asked with wes's login, the guest given access to it.
            const HttpReply reply = get(address, privately ? writer() : HttpTestClient::Headers{});
            EXPECT_EQ(row.status, reply.status) << address;
            EXPECT_NE(std::string::npos, reply.body.find(marker)) << address << "\n" << reply.body;
            // No row, whether its item exists or not, may leak the hidden text.
            EXPECT_EQ(std::string::npos, reply.body.find(kHidden)) << address;
        }
    }
}

TEST_F(PageStatusOverHttp, RefusedDownloadsPicturesAndOperationsAreRefusalsNeverSilence)
{
    // Absolute server paths, percent-encoded for the query: the public share's file, and the
    // private share's file, which the guest may fetch.
    const std::string file = encoded(share + "/notes.txt");
    const std::string outside = encoded(runtime->storage() + "/held/notes.txt");
    struct Refusal
    {
        std::string address;
        HttpTestClient::Headers headers;
        int status;
    };
    // Downloads and pictures asked by server path are refused with 403, even for a guest whose
    // share does not hold the file; an unknown explorer operation answers 404.
    const Refusal refusals[] = {
        {"/app/quorvalepro/downloadfile?filepath=" + file, {}, 403},
        {"/app/quorvalepro/getfsthumbimage?name=" + file, {}, 403},
        {"/app/quorvalepro/getfsslideimage?name=" + file, {}, 403},
        {"/app/quorvalepro/downloadfile", {}, 403},
        // The guest's own share holds this file, the public one is none of the guest's.
        {"/app/quorvalepro/downloadfile?filepath=" + file, writer(), 403},
        {"/app/quorvalepro/getfsthumbimage?name=" + file, writer(), 403},
        {"/app/explorer/nosuchoperation", {}, 404},
        {"/app/explorer/nosuchoperation", writer(), 404},
    };
    for (const Refusal& refusal : refusals)
    {
        const HttpReply reply = get(refusal.address, refusal.headers);
        EXPECT_EQ(refusal.status, reply.status) << refusal.address;
        // Every refusal is an HTML page, not an empty answer.
        EXPECT_EQ("text/html; charset=utf-8", reply.header("Content-Type")) << refusal.address;
        // A page that says why: the short refusal page heads its text, others hold a paragraph.
        EXPECT_TRUE(reply.body.find("<h1>") != std::string::npos || reply.body.find("<p>") != std::string::npos)
            << refusal.address;
        EXPECT_EQ(std::string::npos, reply.body.find("notes</")) << refusal.address;
    }
    // The guest's own file still goes out.
    const HttpReply allowed = get("/app/quorvalepro/downloadfile?filepath=" + outside, writer());
    EXPECT_EQ(200, allowed.status);
    EXPECT_EQ("notes", allowed.body);
}

TEST_F(PageStatusOverHttp, NoPageShowsTheSharesFolder)
{
    // The storage root, which holds both share folders.
    const std::string storage = runtime->storage();
    std::string storageEncoded;
    // The same path with each '/' written as %2F, e.g. "/srv/x" becomes "%2Fsrv%2Fx", the form it
    // would take in a query.
    for (char c : storage)
        storageEncoded += c == '/' ? std::string("%2F") : std::string(1, c);
    struct Page
    {
        std::string address;
        HttpTestClient::Headers headers;
        bool uploads;
    };
    // List, gallery and music views of each share; only the writer's pages in "Held" may offer
    // uploads.
    const Page pages[] = {
        {"/app/quorvalepro/share/Stat/", {}, false},
        {"/app/quorvalepro/share/Stat/Sub/?vm=gallery", {}, false},
        {"/app/quorvalepro/share/Stat/?vm=music", {}, false},
        {"/app/quorvalepro/share/Held/", writer(), true},
        {"/app/quorvalepro/share/Held/Sub/?vm=gallery", writer(), true},
        {"/app/quorvalepro/share/Held/?vm=music", writer(), true},
    };
    for (const Page& page : pages)
    {
        const HttpReply reply = get(page.address, page.headers);
        // ASSERT stops at the first page that does not open, since the checks below need a real
        // page.
        ASSERT_EQ(200, reply.status) << page.address;
        EXPECT_EQ(std::string::npos, reply.body.find(storage)) << page.address;
        EXPECT_EQ(std::string::npos, reply.body.find(storageEncoded)) << page.address;
        // No query parameter may name a server folder.
        EXPECT_EQ(std::string::npos, reply.body.find("directory=")) << page.address;
        // The upload address only for a visitor who may upload.
        EXPECT_EQ(page.uploads, reply.body.find("/app/quorvalepro/upload?") != std::string::npos) << page.address;
    }
}

} // namespace
