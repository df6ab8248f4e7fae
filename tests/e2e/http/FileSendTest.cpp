// File sends named by "SEND_FILE": whole, ranges, HEAD, completion reports.
#include <chrono>

#include <gtest/gtest.h>

#include <vips/vips.h>

#include <Poco/File.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include "Eventually.h"
#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

class FileSendTest : public HttpFrontFixture
{
protected:
    void SetUp() override
    {
        folder = freshFolder("send");
        content.clear();
        // Multiplying by 7919 scatters the letters, so a range shifted by one byte would not
        // match; the product is taken as long long because 299999 * 7919 = 2375692081 is more than
        // an int holds.
        for (int i = 0; i < 300000; ++i)
            content += static_cast<char>('a' + (static_cast<long long>(i) * 7919) % 26);
        path = folder + "/data.bin";
        writeFile(path, content);
    }

    std::string sendURI(const std::string& file) const { return "/app/echoplugin/sendfile?path=" + file; }

    // The plug-in's record of starts and completions, once every send has reported.
    HttpReply settledStats()
    {
        // Polls sendstats through eventually (4 s, 20 ms) until started equals completed, and
        // returns the last reply even when they never match, so the callers' own checks report the
        // mismatch.
        HttpReply stats;
        eventually(
            [&] {
                stats = client().get("/app/echoplugin/sendstats");
                return stats.line("started") == stats.line("completed");
            },
            std::chrono::seconds(4), std::chrono::milliseconds(20));
        return stats;
    }

    std::string folder;
    std::string content;
    std::string path;
};

TEST_F(FileSendTest, SendsTheWholeFileByteExact)
{
    const HttpReply reply = client().get(sendURI(path));
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ(content, reply.body);
    EXPECT_EQ(std::to_string(content.size()), reply.header("Content-Length"));
    EXPECT_FALSE(reply.header("Last-Modified").empty());
    EXPECT_EQ("bytes", reply.header("Accept-Ranges"));
    EXPECT_EQ("attachment; filename=\"f.bin\"", reply.header("Content-Disposition"));
    EXPECT_EQ("nosniff", reply.header("X-Content-Type-Options"));
}

struct RangeCase
{
    const char* name;
    const char* range;
    int status;
    // A negative first is a suffix length, counted back from the end of the file.
    long long first; // -1: no body expected
    long long last;
};

std::ostream& operator<<(std::ostream& out, const RangeCase& c)
{
    return out << c.name;
}

class FileRangeTest : public FileSendTest, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(FileRangeTest, AnswersTheRange)
{
    const RangeCase& c = GetParam();
    const HttpReply reply = client().get(sendURI(path), {{"Range", c.range}});
    ASSERT_EQ(c.status, reply.status);
    const long long size = static_cast<long long>(content.size());
    if (c.status == 416)
    {
        EXPECT_EQ("bytes */" + std::to_string(size), reply.header("Content-Range"));
        return;
    }
    const long long last = c.last < 0 ? size - 1 : c.last;
    // For the suffix case, first -10 becomes 299990 and last becomes 299999, so Content-Range must
    // read "bytes 299990-299999/300000".
    const long long first = c.first < 0 ? size + c.first : c.first;
    EXPECT_EQ(content.substr(first, last - first + 1), reply.body);
    if (c.status == 206)
    {
        EXPECT_EQ("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size),
                  reply.header("Content-Range"));
    }
}

// A last byte past the end is cut back to 299999; a start at 300000, which equals the size, cannot
// be satisfied; several ranges or another unit give the whole file with 200.
INSTANTIATE_TEST_SUITE_P(Ranges, FileRangeTest,
                         ::testing::Values(RangeCase{"FirstByte", "bytes=0-0", 206, 0, 0},
                                           RangeCase{"Middle", "bytes=1000-1999", 206, 1000, 1999},
                                           RangeCase{"OpenEnd", "bytes=299990-", 206, 299990, -1},
                                           RangeCase{"Suffix", "bytes=-10", 206, -10, -1},
                                           RangeCase{"LastBeyondEnd", "bytes=299995-400000", 206, 299995, -1},
                                           RangeCase{"StartBeyondEnd", "bytes=300000-", 416, 0, 0},
                                           RangeCase{"SeveralRangesGiveTheWhole", "bytes=0-1,5-6", 200, 0, -1},
                                           RangeCase{"OtherUnitGivesTheWhole", "items=0-1", 200, 0, -1}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(FileSendTest, StoredPagesAreSandboxedAndOtherFilesAreNot)
{
    const struct
    {
        const char* type;
        const char* policy;
    } cases[] = {
        {"text/html", "sandbox"},
        {"application/xhtml+xml", "sandbox"},
        {"image/svg+xml", "sandbox"},
        {"text/xml", "sandbox"},
        {"TEXT/HTML; charset=utf-8", "sandbox"},
        {"image/jpeg", ""},
        {"application/pdf", ""},
        {"audio/mpeg", ""},
        {"text/plain", ""},
    };
    // Markup types, including an uppercase one with a charset, must carry a sandbox policy, while
    // the other types carry no policy; every body must still be the file unchanged.
    for (const auto& c : cases)
    {
        std::string type;
        // "+" and ";" are escaped so the type reaches the server unchanged in the query.
        Poco::URI::encode(c.type, "+;", type);
        const HttpReply reply = client().get(sendURI(path) + "&type=" + type);
        ASSERT_EQ(200, reply.status) << c.type;
        EXPECT_EQ(c.policy, reply.header("Content-Security-Policy")) << c.type;
        EXPECT_EQ(content, reply.body) << c.type;
    }
}

TEST_F(FileSendTest, StatusLinesCarryTheirReasons)
{
    const struct
    {
        std::string uri;
        const char* range;
        const char* line;
    } cases[] = {
        {sendURI(path), "", "HTTP/1.1 200 OK\r\n"},
        {sendURI(path), "Range: bytes=0-0\r\n", "HTTP/1.1 206 Partial Content\r\n"},
        {sendURI(path), "Range: bytes=999999999-\r\n", "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"},
        {sendURI(folder + "/gone.bin"), "", "HTTP/1.1 404 Not Found\r\n"},
        {"/app/nosuchplugin/x", "", "HTTP/1.1 404 Not Found\r\n"},
    };
    for (const auto& c : cases)
    {
        // A raw request lets the test compare the status line with its exact reason phrase;
        // Connection: close ends the reply at the end of the stream.
        const std::string reply =
            client().raw("GET " + c.uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.range + "Connection: close\r\n\r\n");
        EXPECT_EQ(c.line, reply.substr(0, reply.find("\r\n") + 2)) << c.uri << " " << c.range;
    }
}

TEST_F(FileSendTest, HeadSendsHeadersOnly)
{
    HttpTestClient http = client();
    const HttpReply reply = http.head(sendURI(path));
    EXPECT_EQ(200, reply.status);
    // HEAD must report the full length but send no body; the next GET on the same connection shows
    // that no stray bytes were left in the stream.
    EXPECT_EQ(std::to_string(content.size()), reply.header("Content-Length"));
    EXPECT_TRUE(reply.body.empty());
    // The connection carries on after a HEAD.
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
}

TEST_F(FileSendTest, VanishedFileIsNotFoundAndStillCompletes)
{
    // A send whose file is missing still has to report completion, or started and completed would
    // never match.
    EXPECT_EQ(404, client().get(sendURI(folder + "/gone.bin")).status);
    const HttpReply stats = settledStats();
    EXPECT_EQ(stats.line("started"), stats.line("completed"));
}

TEST_F(FileSendTest, ReportsCompletionOncePerSendAlsoWhenTheClientHangsUp)
{
    const std::string big = folder + "/big.bin";
    // The 32 MiB file keeps the send going long after the client reads its first block of at most
    // 4096 bytes and closes the socket.
    writeFile(big, std::string(32 * 1024 * 1024, 'z'));
    HttpTestClient http = client();
    EXPECT_EQ(200, http.get(sendURI(path)).status);
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port())));
        const std::string request = "GET " + sendURI(big) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        char buffer[4096];
        socket.receiveBytes(buffer, sizeof(buffer));
        socket.close(); // gone after the first bytes
    }
    const HttpReply stats = settledStats();
    EXPECT_EQ(stats.line("started"), stats.line("completed"));
    // Each send must report exactly once and match a send it started, even after the hang-up.
    EXPECT_EQ("0", stats.line("duplicates"));
    EXPECT_EQ("0", stats.line("badauth"));
    EXPECT_EQ("0", stats.line("unmatched"));
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
}

TEST_F(FileSendTest, RefusesAFileOutsideTheStorageRoots)
{
    // A file in the app root outside every storage root is refused with 403.
    const std::string outside = appRoot() + "/outside.txt";
    writeFile(outside, "not shared");
    EXPECT_EQ(403, client().get(sendURI(outside)).status);
}

// A send marked as spooled takes only a file directly in a plug-in's spool,
// which the path rule alone refuses.
TEST_F(FileSendTest, SpooledSendsTakeOnlyAFileDirectlyInAPluginsSpool)
{
    // Only a file directly in the spool, sent with spooled=1, is allowed; a missing or 0 mark, a
    // deeper file, the folder itself, another plug-in data folder and an ordinary storage file all
    // get 403.
    const std::string spool = appRoot() + "/profile/plugindata/echoplugin/spool";
    Poco::File(spool + "/inner").createDirectories();
    Poco::File(appRoot() + "/profile/plugindata/echoplugin/other").createDirectories();
    writeFile(spool + "/archive.zip", "spooled");
    writeFile(spool + "/inner/deeper.zip", "deeper");
    writeFile(appRoot() + "/profile/plugindata/echoplugin/other/store.db", "private");
    const struct
    {
        std::string path;
        const char* mark;
        int status;
    } cases[] = {
        {spool + "/archive.zip", "&spooled=1", 200},
        {spool + "/archive.zip", "", 403},
        {spool + "/archive.zip", "&spooled=0", 403},
        {spool + "/inner/deeper.zip", "&spooled=1", 403},
        {spool + "/inner", "&spooled=1", 403},
        {appRoot() + "/profile/plugindata/echoplugin/other/store.db", "&spooled=1", 403},
        {path, "&spooled=1", 403},
    };
    for (const auto& row : cases)
    {
        const HttpReply reply = client().get(sendURI(row.path) + row.mark);
        EXPECT_EQ(row.status, reply.status) << row.path << row.mark;
        if (row.status == 200)
        {
            EXPECT_EQ("spooled", reply.body);
        }
    }
}

TEST_F(FileSendTest, UserManagerSendsAPermittedGuestDownload)
{
    // The download is named after the stored file, data.bin.
    const HttpReply reply = client().get("/app/echoplugin/downloadfile?filepath=" + path);
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ(content, reply.body);
    EXPECT_EQ("attachment; filename=\"data.bin\"", reply.header("Content-Disposition"));
}

TEST_F(FileSendTest, UserManagerRefusesWithoutPermission)
{
    // allow=0 turns a download that would be permitted into 403, while a missing file answers 404.
    EXPECT_EQ(403, client().get("/app/echoplugin/downloadfile?allow=0&filepath=" + path).status);
    EXPECT_EQ(404, client().get("/app/echoplugin/downloadfile?filepath=" + folder + "/none").status);
}

// Width and height of a picture the server sent, 0x0 when it is none.
std::pair<int, int> pictureSize(const std::string& bytes)
{
    // An unreadable body clears the libvips error and gives 0x0, so the size comparison fails
    // plainly.
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", NULL);
    if (!image)
    {
        vips_error_clear();
        return std::make_pair(0, 0);
    }
    const std::pair<int, int> size(vips_image_get_width(image), vips_image_get_height(image));
    g_object_unref(image);
    return size;
}

TEST_F(FileSendTest, UserManagerAnswersPermittedPicturesAsJpegsInTheirBox)
{
    ASSERT_EQ(0, VIPS_INIT("e2e_tests"));
    VipsImage* black = 0;
    // Both expected sizes keep the 1.6 ratio of the 1600x1000 source: scaling by 0.08 gives 128x80
    // and scaling by 0.5 gives 800x500.
    ASSERT_EQ(0, vips_black(&black, 1600, 1000, "bands", 3, NULL));
    const std::string picture = folder + "/wide.png";
    ASSERT_EQ(0, vips_image_write_to_file(black, picture.c_str(), NULL));
    g_object_unref(black);
    writeFile(folder + "/notes.txt", "not a picture");

    const struct
    {
        const char* operation;
        int width;
        int height;
    } cases[] = {{"getfsthumbimage", 128, 80}, {"getfsslideimage", 800, 500}};
    for (const auto& c : cases)
    {
        const std::string uri = std::string("/app/echoplugin/") + c.operation + "?name=" + picture;
        const HttpReply first = client().get(uri);
        ASSERT_EQ(200, first.status) << c.operation;
        EXPECT_EQ("image/jpeg", first.header("Content-Type")) << c.operation;
        EXPECT_EQ(std::make_pair(c.width, c.height), pictureSize(first.body)) << c.operation;

        // A file that is not a picture is answered with 415, and allow=0 turns a permitted picture
        // into 403.
        EXPECT_EQ(415, client().get(std::string("/app/echoplugin/") + c.operation + "?name=" + folder + "/notes.txt")
                           .status)
            << c.operation;
        EXPECT_EQ(403, client().get(uri + "&allow=0").status) << c.operation;
    }
}

} // namespace
} // namespace Test
} // namespace Mavrin
