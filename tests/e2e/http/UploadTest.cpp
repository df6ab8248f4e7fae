// Streamed multipart uploads into the folder the plug-in allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/StreamSocket.h>

#include "Eventually.h"
#include "HttpFrontFixture.h"
#include "LogCapture.h"

namespace Mavrin {
namespace Test {
namespace {

const char* const BOUNDARY = "----testboundary7MA4YWxkTrZu0gW";

// Names are sorted so comparisons do not depend on directory order. Hidden names are included as
// well.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh folder. upload posts a multipart form to the upload operation with
// sharename=docs and dir set to that folder.
class UploadTest : public HttpFrontFixture
{
protected:
    void SetUp() override { folder = freshFolder("upload"); }

    // extraQuery is appended as is, so it must start with "&".
    HttpReply upload(const std::vector<HttpTestClient::Part>& parts, const std::string& extraQuery = "")
    {
        return client().post("/app/echoplugin/upload?sharename=docs&dir=" + folder + extraQuery,
                             HttpTestClient::multipart(parts, BOUNDARY), HttpTestClient::multipartType(BOUNDARY));
    }

    std::string folder;
};

TEST_F(UploadTest, StoresTwoFilesUnderTheirNamesAndReportsEach)
{
    // The "note" part has no filename, so it is a plain field and nothing is stored for it.
    const HttpReply reply = upload({{"note", "", "a plain field"},
                                    {"file1", "one.txt", "first file"},
                                    {"file2", "two words.bin", std::string(200000, '\x01')}});
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("upload page", reply.body);
    EXPECT_EQ((std::vector<std::string>{"one.txt", "two words.bin"}), namesIn(folder));
    EXPECT_EQ("first file", readFile(folder + "/one.txt"));
    EXPECT_EQ(std::string(200000, '\x01'), readFile(folder + "/two words.bin"));

    const std::string reports = client().get("/app/echoplugin/uploads").body;
    // Each report line holds the path, the size, the share name and a trailing 0. 10 is the length
    // of "first file".
    EXPECT_NE(std::string::npos, reports.find(folder + "/one.txt|10|docs|0"));
    EXPECT_NE(std::string::npos, reports.find(folder + "/two words.bin|200000|docs|0"));
}

// What the plug-in does for a stored file's report, up to the end of its
// lane's turn (where the history row is committed), is done before the answer.
TEST_F(UploadTest, AnswersOnceEachStoredFileWasReportedAndItsTurnEnded)
{
    // The plug-in appends each reported path to this file. Its full content on arrival of the
    // answer shows that both reports were finished first.
    const std::string mark = freshFolder("uploadmark") + "/reported";
    const HttpReply reply = upload({{"file1", "one.txt", "1"}, {"file2", "two.txt", "2"}}, "&markdone=" + mark);
    ASSERT_EQ(200, reply.status);
    ASSERT_TRUE(Poco::File(mark).exists());
    EXPECT_EQ(folder + "/one.txt\n" + folder + "/two.txt\n", readFile(mark));
}

TEST_F(UploadTest, AsksThePluginWithTheRequestRows)
{
    // Before storing anything, the plug-in is asked with operation START_UPLOAD and the upload
    // request's own query.
    ASSERT_EQ(200, upload({{"file", "x.txt", "x"}}, "&extra=1").status);
    const std::string checks = client().get("/app/echoplugin/uploadchecks").body;
    EXPECT_NE(std::string::npos, checks.find("operation=START_UPLOAD"));
    EXPECT_NE(std::string::npos, checks.find("HTTPRequest.HTTPRequest=sharename=docs&dir=" + folder + "&extra=1"));
    EXPECT_NE(std::string::npos, checks.find("HTTPRequest.HTTPFullURL=/app/echoplugin/upload"));
}

TEST_F(UploadTest, NeverLeavesTheFolderWhateverTheSentName)
{
    // Folder parts are dropped, so "../x" is stored as x and "a/b" as b. ".", ".." and the
    // unstorable names are refused. The answer is 400, yet the names that could be kept are still
    // stored.
    const HttpReply reply = upload({{"a", "../x", "up"},
                                    {"b", "a/b", "sub"},
                                    {"c", "C:\\Users\\me\\win.txt", "win"},
                                    {"d", "..", "dots"},
                                    {"e", ".", "dot"},
                                    {"f", "bad\x01name.txt", "ctl"}});
    EXPECT_EQ(400, reply.status); // "..", "." and the names that cannot be kept were refused
    EXPECT_EQ((std::vector<std::string>{"b", "x"}), namesIn(folder));
    // The "../" prefix did not put a file directly under the storage root.
    EXPECT_FALSE(Poco::File(storage() + "/x").exists());
    EXPECT_EQ("up", readFile(folder + "/x"));
}

struct SentNameCase
{
    // label feeds SCOPED_TRACE, so a failing row names itself.
    const char* label;
    std::string sentName;
    int status;
    std::string reason; // a part of the answer; "" for a stored file
    std::string stored; // the name stored, "" for none
};

const std::string kNotKept =
    "cannot be stored as sent: it holds a backslash, a control character or bytes that are not UTF-8.";
const std::string kHidden = "begins with \".\": such names are hidden and cannot be uploaded.";

// In the quoted name a byte that cannot be shown appears as '?', so "x\x01.txt" reads "x?.txt".
// Overlong and surrogate sequences are invalid UTF-8. "conf/.env" is judged by its last part.
const SentNameCase kSentNames[] = {
    {"Backslash", "back\\slash.txt", 400, "The name \"back\\slash.txt\" " + kNotKept, ""},
    {"Tab", "tab\t.txt", 400, kNotKept, ""},
    {"ControlByte", "x\x01.txt", 400, "The name \"x?.txt\" " + kNotKept, ""},
    {"Delete", "del\x7f.txt", 400, kNotKept, ""},
    {"Latin1", "caf\xe9.txt", 400, "The name \"caf?.txt\" " + kNotKept, ""},
    {"OverlongDot", "\xc0\xae.txt", 400, kNotKept, ""},
    {"Surrogate", "\xed\xa0\x80.txt", 400, kNotKept, ""},
    {"Hidden", ".env", 403, "The name \".env\" " + kHidden, ""},
    {"HiddenAfterAFolder", "conf/.env", 403, kHidden, ""},
    {"Utf8IsKept", "na\xc3\xafve caf\xc3\xa9 \xf0\x9f\x8e\xb5.txt", 200, "",
     "na\xc3\xafve caf\xc3\xa9 \xf0\x9f\x8e\xb5.txt"},
    {"DotInsideIsKept", "archive.tar.gz", 200, "", "archive.tar.gz"},
};

// A name is stored exactly as sent, or refused with its reason and nothing stored.
TEST_F(UploadTest, SentNamesAreStoredAsSentOrRefusedWithTheirReason)
{
    // One fixture folder serves every row. A kept file is removed after its check, so the next row
    // again starts from an empty folder.
    for (const SentNameCase& row : kSentNames)
    {
        SCOPED_TRACE(row.label);
        const HttpReply reply = upload({{"file", row.sentName, "data"}});
        EXPECT_EQ(row.status, reply.status) << reply.body;
        if (row.stored.empty())
        {
            EXPECT_TRUE(namesIn(folder).empty());
            EXPECT_NE(std::string::npos, reply.body.find(row.reason)) << reply.body;
            // Refusals answer in plain text, so the reason reaches the client as written.
            EXPECT_EQ(0u, reply.header("Content-Type").find("text/plain"));
            continue;
        }
        EXPECT_EQ(std::vector<std::string>{row.stored}, namesIn(folder));
        Poco::File(folder + "/" + row.stored).remove();
    }
}

TEST_F(UploadTest, EmptyFileInputIsSkipped)
{
    // A file input left empty sends no filename and no data. It is skipped without failing the
    // upload.
    EXPECT_EQ(200, upload({{"file", "", ""}, {"file2", "real.txt", "r"}}).status);
    EXPECT_EQ(std::vector<std::string>{"real.txt"}, namesIn(folder));
}

TEST_F(UploadTest, KeepsAnExistingFileAndTakesAFreeName)
{
    // " (n)" goes before the extension, and the first unused n wins. (1) is taken here, so the new
    // file becomes "report (2).pdf".
    writeFile(folder + "/report.pdf", "old");
    writeFile(folder + "/report (1).pdf", "older");
    ASSERT_EQ(200, upload({{"file", "report.pdf", "new"}}).status);
    EXPECT_EQ("old", readFile(folder + "/report.pdf"));
    EXPECT_EQ("older", readFile(folder + "/report (1).pdf"));
    EXPECT_EQ("new", readFile(folder + "/report (2).pdf"));
}

// A name of the file system's full length: the free name is shortened to fit.
TEST_F(UploadTest, SecondFileOfA255ByteNameGetsAShortenedFreeName)
{
    // 251 + 4 = 255 bytes. Adding " (1)" would make 259, so four 'l's are cut: 247 + 4 + 4 = 255.
    const std::string name = std::string(251, 'l') + ".txt";
    ASSERT_EQ(200, upload({{"file", name, "first"}}).status);
    ASSERT_EQ(200, upload({{"file", name, "second"}}).status);
    const std::string freeName = std::string(247, 'l') + " (1).txt";
    EXPECT_EQ((std::vector<std::string>{freeName, name}), namesIn(folder));
    EXPECT_EQ("first", readFile(folder + "/" + name));
    EXPECT_EQ("second", readFile(folder + "/" + freeName));
}

TEST_F(UploadTest, RefusalWritesNothingAndShowsThePage)
{
    // deny=1 makes the plug-in refuse the upload. Its page and 403 are passed on, and nothing is
    // written.
    const HttpReply reply = upload({{"file", "no.txt", "data"}}, "&deny=1");
    EXPECT_EQ(403, reply.status);
    EXPECT_EQ("upload denied", reply.body);
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(UploadTest, RefusesAFolderOutsideTheStorageRoots)
{
    // logs lies under the app root but not inside any storage root, so the dir parameter is
    // refused with 403.
    const std::string outside = appRoot() + "/logs";
    Poco::File(outside).createDirectories();
    const HttpReply reply = client().post("/app/echoplugin/upload?dir=" + outside,
                                          HttpTestClient::multipart({{"file", "evil.txt", "x"}}, BOUNDARY),
                                          HttpTestClient::multipartType(BOUNDARY));
    EXPECT_EQ(403, reply.status);
    EXPECT_FALSE(Poco::File(outside + "/evil.txt").exists());
}

TEST_F(UploadTest, ChallengeOfThePluginIsPassedOn)
{
    // realm=1 makes the plug-in answer with a challenge, which is passed on as 401 before any file
    // is written.
    const HttpReply reply = upload({{"file", "x.txt", "x"}}, "&realm=1");
    EXPECT_EQ(401, reply.status);
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(UploadTest, ClientGoneMidUploadLeavesNoFile)
{
    const std::string head = "--" + std::string(BOUNDARY) +
                             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"half.bin\"\r\n\r\n";
    // Content-Length promises 10000000 bytes and only about 100 KB follow, so the server is still
    // reading when the client hangs up.
    const std::string body = head + std::string(100000, 'h');
    // The capture is made before the request is sent, so the request's access line cannot be
    // missed.
    LogCapture access("Access");
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port())));
        const std::string request = "POST /app/echoplugin/upload?dir=" + folder +
                                    " HTTP/1.1\r\nHost: x\r\nContent-Type: " +
                                    HttpTestClient::multipartType(BOUNDARY) +
                                    "\r\nContent-Length: 10000000\r\n\r\n" + body;
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        // Hang up once the plug-in has let the upload in, while the body still arrives.
        ASSERT_TRUE(eventually([&] {
            return client().get("/app/echoplugin/uploadchecks").body.find(folder) != std::string::npos;
        })) << "the upload never reached the plug-in";
        socket.close();
    }
    // The server notices the end of the body, removes the partial file and reports nothing.
    // It is done with the request once it has logged it (the partial file may
    // appear only after the plug-in's answer, later than the hang-up).
    ASSERT_TRUE(access.waitFor(" POST /app/echoplugin/upload "));
    EXPECT_TRUE(namesIn(folder).empty());
    // The partial file must not be reported either.
    EXPECT_EQ(std::string::npos, client().get("/app/echoplugin/uploads").body.find("half.bin"));
}

class UploadLimitTest : public UploadTest
{
public:
    // With a 1000-byte limit, the 5000-byte file gets 413 and the 500-byte one is stored.
    static void SetUpTestSuite() { startFront({{"MaxUploadBytes", "1000"}}); }
};

TEST_F(UploadLimitTest, RefusesAnUploadOverMaxUploadBytesAndKeepsNoPart)
{
    const HttpReply reply = upload({{"file", "big.bin", std::string(5000, 'b')}});
    EXPECT_EQ(413, reply.status);
    EXPECT_TRUE(namesIn(folder).empty());
    EXPECT_EQ(200, upload({{"file", "small.bin", std::string(500, 's')}}).status);
    EXPECT_EQ(std::vector<std::string>{"small.bin"}, namesIn(folder));
}

// What a killed run was writing is recorded in the profile; the next start removes it.
class UploadLeftoverTest : public HttpFrontFixture
{
public:
    // The setup runs before the server starts. One hidden file is listed in
    // profile/core/temporary-files, as a line of '+' followed by its path; the other is not. Only
    // the listed file may be removed.
    static void SetUpTestSuite()
    {
        Poco::File(appRoot() + "/profile/core").createDirectories();
        Poco::File(storage()).createDirectories();
        writeFile(storage() + "/.part-left-by-a-killed-run", "half");
        writeFile(storage() + "/.not-recorded", "kept");
        writeFile(appRoot() + "/profile/core/temporary-files", "+" + storage() + "/.part-left-by-a-killed-run\n");
        startFront();
    }
};

TEST_F(UploadLeftoverTest, StartRemovesTheRecordedTemporaryFilesOnly)
{
    EXPECT_FALSE(Poco::File(storage() + "/.part-left-by-a-killed-run").exists());
    EXPECT_TRUE(Poco::File(storage() + "/.not-recorded").exists());
}

} // namespace
} // namespace Test
} // namespace Mavrin
