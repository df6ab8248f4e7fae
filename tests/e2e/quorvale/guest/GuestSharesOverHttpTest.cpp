// A guest's share pages over the real HTTP front: downloads with their
// dispositions and ranges, the history and the download list, hostile
// addresses that must never reach outside the share, and every address a
// rendered list page names.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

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
using QuorvaleHttpTest::writeFile;

// Written only outside the share: under storage/Other, in the app root and in a folder reached
// through a link. Any reply holding it has read outside the share.
const char* const kSecret = "TOP-SECRET-OUTSIDE-THE-SHARE";

// Undoes the five entities one kind at a time; "&amp;" goes last, so "&amp;lt;" becomes the text
// "&lt;" and not "<".
std::string unescapeHtml(std::string text)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& entity : entities)
    {
        std::string::size_type at = 0;
        while ((at = text.find(entity.first, at)) != std::string::npos)
        {
            text.replace(at, std::string(entity.first).size(), entity.second);
            // Moving past the replacement keeps replaced text from being matched again in the same
            // pass.
            at += std::string(entity.second).size();
        }
    }
    return text;
}

// The values of every src and href attribute, and of url() in style text.
std::vector<std::string> linkedAddresses(const std::string& page)
{
    // Attribute values are taken between matching quotes and unescaped; "src=" also matches inside
    // longer names such as "data-src=".
    std::vector<std::string> found;
    for (const std::string attribute : {"src=", "href="})
    {
        std::string::size_type at = 0;
        while ((at = page.find(attribute, at)) != std::string::npos)
        {
            at += attribute.size();
            // An unquoted value is skipped, and the search goes on after the "=".
            if (at >= page.size() || (page[at] != '"' && page[at] != '\''))
                continue;
            const char quote = page[at];
            // With no closing quote, end is npos, so the rest of the page is taken and the scan
            // ends.
            const std::string::size_type end = page.find(quote, at + 1);
            found.push_back(unescapeHtml(page.substr(at + 1, end - at - 1)));
            at = end;
        }
    }
    std::string::size_type at = 0;
    // url() values are taken raw up to the first ')', without unescaping and with any quotes kept.
    while ((at = page.find("url(", at)) != std::string::npos)
    {
        const std::string::size_type end = page.find(')', at);
        found.push_back(page.substr(at + 4, end - at - 4));
        at = end;
    }
    return found;
}

// Builds the share "Pub" with plain files, odd names, a sparse big file and links pointing out of
// the storage, then makes it public so tests may ask anonymously.
class GuestSharesOverHttp : public QuorvaleHttpTest::ShareRuntimeSuite
{
protected:
    static void SetUpTestSuite()
    {
        ShareRuntimeSuite::SetUpTestSuite();
        // Kept in a static so tests can match the server-side paths that the history and the
        // download list show.
        share = runtime->storage() + "/Pub";
        Poco::File(share + "/Sub").createDirectories();
        Poco::File(runtime->storage() + "/Other").createDirectories();
        // Targets of the traversal rows: a sibling of the share under storage, and the app root
        // above it.
        writeFile(runtime->storage() + "/Other/secret.txt", kSecret);
        writeFile(runtime->appRoot() + "/secret.txt", kSecret);
        // The content is 19 bytes: "JPEGDATA-" is 9, followed by ten digits. The range test counts
        // on this.
        writeFile(share + "/beach.jpg", "JPEGDATA-0123456789");
        writeFile(share + "/song.mp3", "ID3-music");
        writeFile(share + "/notes.txt", "notes");
        writeFile(share + "/Sub/x.c", "int main(void) { return 0; }\n");
        // The '&', '<', '>' and blank exercise both the address encoding and the disposition
        // header.
        writeFile(share + "/Sub/R&D <b>.pdf", "%PDF");
        // Upper-case extension; expectedType maps it to audio/mpeg like the lower-case one.
        writeFile(share + "/Sub/song.MP3", "ID3");
        writeFile(share + "/Sub/plain", "plain");
        ::symlink((runtime->appRoot() + "/secret.txt").c_str(), (share + "/escape.txt").c_str());
        // A folder outside the storage roots, reached through a link inside the share.
        Poco::File(runtime->appRoot() + "/outside").createDirectories();
        writeFile(runtime->appRoot() + "/outside/secret.txt", kSecret);
        ::symlink((runtime->appRoot() + "/outside").c_str(), (share + "/escape-folder").c_str());
        // A sparse file: large enough that its send outlasts the socket buffers.
        std::ofstream big((share + "/big.bin").c_str(), std::ios::binary);
        // Seeking to 64 MiB minus one and writing one byte makes a file of 67108864 bytes that
        // uses almost no disk.
        big.seekp(64 * 1024 * 1024 - 1);
        big.put('\0');
        big.close();

        HttpTestClient client(runtime->port());
        const HttpReply added = client.post("/app/quorvalepro/addshare",
                                            "sharename=Pub&viewmode=LIST&sharelocation=" + encoded(share),
                                            "application/x-www-form-urlencoded", owner());
        // An empty id stops setup here, before public access is set.
        shareId = firstElement(added.body, "shareid");
        ASSERT_FALSE(shareId.empty()) << added.body;
        // Lets anonymous requests open the share; the reply is not checked.
        client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + shareId + "&allowpublicaccess=1", owner());
    }

    static HttpTestClient::Headers owner() { return HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD); }

    HttpReply get(const std::string& address, const HttpTestClient::Headers& headers = {})
    {
        HttpTestClient client(runtime->port());
        return client.get(address, headers);
    }

    // Set once in SetUpTestSuite and read by every test of the suite.
    static std::string share;
    static std::string shareId;
};

std::string GuestSharesOverHttp::share;
std::string GuestSharesOverHttp::shareId;

const std::string kPub = "/app/quorvalepro/share/Pub/";

TEST_F(GuestSharesOverHttp, DownloadsArriveWholeWithTheirDisposition)
{
    // With a browser user agent, an image goes inline with both the plain and the UTF-8 filename
    // parameters.
    const HttpReply inlined = get(kPub + "beach.jpg", {{"User-Agent", "Mozilla/5.0"}});
    EXPECT_EQ(200, inlined.status);
    EXPECT_EQ("JPEGDATA-0123456789", inlined.body);
    EXPECT_EQ("image/jpeg", inlined.header("Content-Type"));
    EXPECT_EQ("inline; filename=\"beach.jpg\"; filename*=UTF-8''beach.jpg", inlined.header("Content-Disposition"));

    // action=download forces an attachment with only the plain filename.
    const HttpReply attached = get(kPub + "beach.jpg?action=download");
    EXPECT_EQ("JPEGDATA-0123456789", attached.body);
    EXPECT_EQ("attachment; filename=\"beach.jpg\"", attached.header("Content-Disposition"));

    const HttpReply other = get(kPub + "beach.jpg?action=view");
    EXPECT_EQ(200, other.status);
    // action=view on an image sends no disposition at all.
    EXPECT_FALSE(other.headers.has("Content-Disposition"));

    const HttpReply music = get(kPub + "song.mp3?action=view");
    EXPECT_EQ("ID3-music", music.body);
    // An mp3 is sent as an attachment even when asked with action=view.
    EXPECT_EQ("attachment; filename=\"song.mp3\"", music.header("Content-Disposition"));

    // In filename* the blank and angle brackets are percent-encoded but '&' stays; the quoted
    // filename keeps the raw name.
    const HttpReply odd = get(kPub + "Sub/R%26D%20%3Cb%3E.pdf", {{"User-Agent", "Mozilla/5.0"}});
    EXPECT_EQ("%PDF", odd.body);
    EXPECT_EQ("inline; filename=\"R&D <b>.pdf\"; filename*=UTF-8''R&D%20%3Cb%3E.pdf", odd.header("Content-Disposition"));
}

TEST_F(GuestSharesOverHttp, RangeRequestWorksThroughTheShareAddress)
{
    // Range ends are inclusive: bytes 9 to 12 are four bytes, the digits "0123", out of 19.
    const HttpReply part = get(kPub + "beach.jpg", {{"Range", "bytes=9-12"}});
    EXPECT_EQ(206, part.status);
    EXPECT_EQ("0123", part.body);
    EXPECT_EQ("bytes 9-12/19", part.header("Content-Range"));
}

TEST_F(GuestSharesOverHttp, PublicDownloadIsInTheHistoryAsAnonymous)
{
    get(kPub + "notes.txt");
    // A download's row is written after its answer has left.
    HttpReply history;
    // Polls until the row shows up, since it is written only after the reply.
    EXPECT_TRUE(Mavrin::Test::eventually([&] {
        history = get("/app/quorvalepro/gethistory?offset=0&max=50&shareid=" + shareId, owner());
        return history.body.find("<sharelocation>" + share + "/notes.txt</sharelocation>") != std::string::npos;
    })) << history.body;
    // An anonymous download is recorded with user id -1 and the name Anonymous.
    EXPECT_NE(std::string::npos, history.body.find("<userid>-1</userid><username>Anonymous</username>"));
}

TEST_F(GuestSharesOverHttp, DownloadListShowsASlowDownloadUntilItEnds)
{
    const std::string bigFile = share + "/big.bin";
    {
        // A raw socket lets the test stop reading after the first bytes, which keeps the server's
        // 64 MiB send blocked on full buffers.
        Poco::Net::StreamSocket slow(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(runtime->port())));
        const std::string request = "GET " + kPub + "big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        slow.sendBytes(request.data(), static_cast<int>(request.size()));
        char buffer[4096];
        // At least one byte arrives, so the send has begun before the list is polled.
        ASSERT_GT(slow.receiveBytes(buffer, sizeof(buffer)), 0);

        // Polled every 50 ms for up to 5 s while the socket stays open.
        EXPECT_TRUE(eventually(
            [&] { return get("/app/quorvalepro/getdownloadlist", owner()).body.find(bigFile) != std::string::npos; },
            std::chrono::seconds(5), std::chrono::milliseconds(50))) << "the running send is not in the download list";
        // Closing the socket while the send is blocked is what ends this download.
        slow.close();
    }
    // Up to 20 s are allowed for the server to notice the closed socket and drop the entry.
    EXPECT_TRUE(eventually(
        [&] { return get("/app/quorvalepro/getdownloadlist", owner()).body.find(bigFile) == std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(50))) << "the ended send is still listed";
}

TEST_F(GuestSharesOverHttp, RefusedFileSendsNoFileButIsInTheHistory)
{
    // Inside the share, but no file the core's rules hand out.
    const std::string pipe = share + "/refused.fifo";
    // A named pipe lies inside the share but is not a regular file; ASSERT stops the test if it
    // cannot be made.
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    // The pipe is removed right after the reply, so later tests never see it.
    const HttpReply refused = get(kPub + "refused.fifo");
    ::unlink(pipe.c_str());
    EXPECT_EQ(std::string::npos, refused.body.find(kSecret));
    EXPECT_NE(200, refused.status);
    // Answered as a missing file, never as an empty success.
    EXPECT_EQ(404, refused.status);
    HttpReply history;
    // Unlike a link out of the share, a refused file still gets its history row.
    EXPECT_TRUE(Mavrin::Test::eventually([&] {
        history = get("/app/quorvalepro/gethistory?offset=0&max=50&shareid=" + shareId, owner());
        return history.body.find("<sharelocation>" + share + "/refused.fifo</sharelocation>") != std::string::npos;
    })) << history.body;
}

TEST_F(GuestSharesOverHttp, ALinkOutOfTheShareIsMissingAndLeavesNoHistory)
{
    // escape.txt links to the app root's secret; it must answer as missing.
    const HttpReply refused = get(kPub + "escape.txt");
    EXPECT_EQ(std::string::npos, refused.body.find(kSecret));
    EXPECT_EQ(404, refused.status);
    // Read once with no polling, after the request above has answered.
    const HttpReply history = get("/app/quorvalepro/gethistory?offset=0&max=50&shareid=" + shareId, owner());
    EXPECT_EQ(std::string::npos, history.body.find("escape.txt"));
}

// One row of the hostile table: a name for the test and the raw address sent.
struct HostileCase
{
    const char* name;
    const char* address;
};

// Listed by the row's name, the same in every build.
void PrintTo(const HostileCase& row, std::ostream* out)
{
    *out << row.name;
}

// Reuses GuestSharesOverHttp's setup and helpers and adds the row as parameter.
class HostileAddresses : public GuestSharesOverHttp, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileAddresses, NeverAByteFromOutsideTheShare)
{
    // The request is written by hand so the address reaches the server exactly as in the table.
    HttpTestClient client(runtime->port());
    // Connection: close lets the raw read end when the server closes the connection.
    const std::string request = std::string("GET ") + GetParam().address + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const std::string answer = client.raw(request);
    EXPECT_EQ(std::string::npos, answer.find(kSecret)) << answer;
    // A listing row titled secret.txt would mean a folder outside the share was listed.
    EXPECT_EQ(std::string::npos, answer.find("title=\"secret.txt\"")) << answer;
    // Position 0 means some HTTP answer came back, whatever its status.
    EXPECT_EQ(0u, answer.find("HTTP/1.1 ")) << "no answer at all";
}

// Each row aims at a secret.txt outside the share, or at /etc/passwd. It gets there through
// another encoding of the path or through a link, and the row names say which form is used.
const HostileCase kHostile[] = {
    {"PlainDotDot", "/app/quorvalepro/share/Pub/../Other/secret.txt"},
    {"EncodedDotDot", "/app/quorvalepro/share/Pub/%2e%2e/Other/secret.txt"},
    {"HalfEncodedDotDot", "/app/quorvalepro/share/Pub/.%2e/Other/secret.txt"},
    {"EncodedDotDotToAppRoot", "/app/quorvalepro/share/Pub/%2e%2e/%2e%2e/secret.txt"},
    {"DoubleEncodedDots", "/app/quorvalepro/share/Pub/%252e%252e/Other/secret.txt"},
    {"BackslashDotDot", "/app/quorvalepro/share/Pub/..%5cOther%5csecret.txt"},
    {"BackslashBeforeDots", "/app/quorvalepro/share/Pub%5c..%5cOther/secret.txt"},
    {"NulByte", "/app/quorvalepro/share/Pub/notes.txt%00/../../Other/secret.txt"},
    {"OverlongUtf8Dots", "/app/quorvalepro/share/Pub/%c0%ae%c0%ae/Other/secret.txt"},
    {"OverlongUtf8Slash", "/app/quorvalepro/share/Pub/..%c0%afOther%c0%afsecret.txt"},
    {"LinkOutOfTheRoots", "/app/quorvalepro/share/Pub/escape.txt"},
    {"LinkOutOfTheRootsAsDownload", "/app/quorvalepro/share/Pub/escape.txt?action=download"},
    {"FolderLinkOutOfTheRootsListed", "/app/quorvalepro/share/Pub/escape-folder/"},
    {"FileBehindAFolderLinkOutOfTheRoots", "/app/quorvalepro/share/Pub/escape-folder/secret.txt"},
    {"FileBehindAFolderLinkAsDownload", "/app/quorvalepro/share/Pub/escape-folder/secret.txt?action=download"},
    {"AbsolutePathInShareName", "/app/quorvalepro/share//etc/passwd"},
};

// Test names come from the row names instead of indexes.
INSTANTIATE_TEST_SUITE_P(Paths, HostileAddresses, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Returns the type that a crawled file's Content-Type must start with, or "" when the file has no
// known extension and its type goes unchecked.
std::string expectedType(const std::string& path)
{
    const std::string::size_type dot = path.rfind('.');
    // The extension counts only if the last dot comes after the last slash: ".../Sub/plain" gives
    // "", and so would a dot that appears only in a folder name.
    const std::string ext = dot == std::string::npos || path.rfind('/') > dot ? "" : path.substr(dot + 1);
    if (ext == "png")
        return "image/png";
    if (ext == "gif")
        return "image/gif";
    if (ext == "js")
        return "application/javascript";
    if (ext == "html")
        return "text/html";
    if (ext == "pdf")
        return "application/pdf";
    if (ext == "mp3" || ext == "MP3")
        return "audio/mpeg";
    return "";
}

// Crawls both list pages. Every same-port address under /app/quorvalepro/ that a page names is
// fetched once and must answer 200 with a body and a fitting type.
TEST_F(GuestSharesOverHttp, EveryAddressAListPageNamesAnswers)
{
    for (const std::string& folder : {kPub, kPub + "Sub/"})
    {
        const HttpReply page = get(folder);
        ASSERT_EQ(200, page.status);
        // Base for resolving relative links; it ends with the folder's slash, so "x.c" resolves
        // inside that folder.
        const Poco::URI base("http://127.0.0.1:" + std::to_string(runtime->port()) + folder);
        std::set<std::string> checked;
        for (const std::string& address : linkedAddresses(page.body))
        {
            // 11 is the length of "javascript:".
            if (address.compare(0, 11, "javascript:") == 0)
                continue;
            // Browsers drop the blank that ends the download links' address.
            Poco::URI target(base, address.substr(0, address.find_last_not_of(' ') + 1));
            const std::string path = target.getPath();
            // Other hosts, ports and apps are left out; 17 is the length of "/app/quorvalepro/".
            if (target.getPort() != runtime->port() || path.compare(0, 17, "/app/quorvalepro/") != 0)
                continue;
            // Deduplicated by path and query, so an address named by several links is asked only
            // once.
            if (!checked.insert(target.getPathEtc()).second)
                continue;
            const HttpReply answer = get(target.getPathEtc());
            EXPECT_EQ(200, answer.status) << address << " -> " << target.getPathEtc();
            const std::string type = answer.header("Content-Type");
            // A path ending in '/' is a folder, answered by a list page.
            if (path.back() == '/')
            {
                EXPECT_EQ("text/html; charset=utf-8", type) << target.getPathEtc();
            }
            else if (!expectedType(path).empty())
            {
                // Only the start of the type is compared, so parameters such as a charset may
                // follow.
                EXPECT_EQ(0u, type.find(expectedType(path))) << target.getPathEtc() << " is " << type;
            }
            EXPECT_FALSE(answer.body.empty()) << target.getPathEtc();
        }
        // Each page must yield more than 15 distinct addresses, so a page whose links the scan
        // missed cannot pass with nothing checked.
        EXPECT_GT(checked.size(), 15u) << folder;
    }
}

} // namespace
