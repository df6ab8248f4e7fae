// What the share pages answer over the real HTTP front where a client needs
// to be told more than "no": a folder address without its slash is moved to
// the folder, and each refusal (an upload's name, a clash, a locked login,
// an unknown static file) says what happened and for how long.

#include <cstdlib>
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

// The boundary that separates the parts of every multipart upload body.
const char* const kBoundary = "answers-boundary-7";
// Text that the body of each 301 answer to a GET must contain.
const char* const kMissingSlash = "It appears your URL is missing a '/' at the end.<br />";

// "Addr" (public, a sub-folder with a blank in its name) and "Desk" (the
// guest "wren" may write there); logins lock for two minutes.
class AnswersOverHttp : public ::testing::Test
{
protected:
    // The explorer plug-in is loaded alongside the share plug-in; a 120-second lock is what the
    // lock test's bounds and its "2 minutes" text rest on.
    static void SetUpTestSuite()
    {
        runtime = new RuntimeFixture({"quorvalepro", "explorer"}, {{"LoginLockSeconds", "120"}});
        runtime->start();
        HttpTestClient client(runtime->port());
        addr = runtime->storage() + "/addr";
        desk = runtime->storage() + "/desk";
        Poco::File(addr + "/Sub").createDirectories();
        Poco::File(addr + "/Mit Leer").createDirectories();
        writeFile(addr + "/f.txt", "file");
        // Addr is opened to anonymous visitors; Desk stays private and only its granted guest may
        // write there.
        const std::string addrId = addShare(client, "Addr", addr);
        EXPECT_EQ(200, client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + addrId + "&allowpublicaccess=1",
                                  owner())
                           .status);
        const std::string deskId = addShare(client, "Desk", desk);
        const std::string wren = addGuest(client, "wren", "wren-pass-1");
        // A guest used only by the lock test, so that locking it leaves the writing guest free.
        addGuest(client, "lock", "lock-pass-1");
        // The same share and user pair is used first to grant the share and then to allow writing.
        const std::string pair = "shareid=" + deskId + "&userid=" + wren;
        EXPECT_EQ(200, client.get("/app/quorvalepro/addusertoshare?" + pair, owner()).status);
        EXPECT_EQ(200, client.get("/app/quorvalepro/setuseraccessforshare?" + pair + "&write=1", owner()).status);
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    // Creates the folder first, then adds the share; a missing share id is recorded with
    // EXPECT_FALSE, since a fatal ASSERT cannot return a value.
    static std::string addShare(HttpTestClient& client, const std::string& name, const std::string& folder)
    {
        Poco::File(folder).createDirectories();
        const HttpReply added = client.post("/app/quorvalepro/addshare",
                                            "sharename=" + name + "&viewmode=LIST&sharelocation=" + encoded(folder),
                                            kForm, owner());
        const std::string id = firstElement(added.body, "shareid");
        EXPECT_FALSE(id.empty()) << added.body;
        return id;
    }
    static std::string addGuest(HttpTestClient& client, const std::string& name, const std::string& password)
    {
        const HttpReply added = client.post("/core/guestusers/add", "name=" + name + "&password=" + password, kForm, owner());
        const std::string id = firstElement(added.body, "message");
        EXPECT_FALSE(id.empty()) << added.body;
        return id;
    }

    static HttpTestClient::Headers owner() { return HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD); }
    static HttpTestClient::Headers writer() { return HttpTestClient::basic("wren", "wren-pass-1"); }

    // Posts a multipart body of the given parts to the upload address of Desk, logged in as the
    // writing guest, with a new client each time.
    static HttpReply upload(const std::vector<HttpTestClient::Part>& parts)
    {
        HttpTestClient client(runtime->port());
        return client.post("/app/quorvalepro/upload?appname=quorvalepro&expandzip=0&directory=x&dirname=Desk/"
                           "&sharename=Desk",
                           HttpTestClient::multipart(parts, kBoundary), HttpTestClient::multipartType(kBoundary),
                           writer());
    }

    static inline RuntimeFixture* runtime = nullptr;
    static inline std::string addr;
    static inline std::string desk;
};

// One address with the status and Location header it must get; an empty location is compared with
// what header() returns when no Location header came.
struct AddressCase
{
    const char* address;
    int status;
    const char* location; // "" for none
};

// Folder addresses without a trailing slash, with or without a query, move to the slashed address
// with the query kept; addresses already ending in a slash are answered 200.
const AddressCase kAddresses[] = {
    {"/app/quorvalepro/share/Addr", 301, "/app/quorvalepro/share/Addr/"},
    {"/app/quorvalepro/share/Addr?vm=gallery", 301, "/app/quorvalepro/share/Addr/?vm=gallery"},
    {"/app/quorvalepro/share/Addr/", 200, ""},
    {"/app/quorvalepro/share/Addr/?vm=gallery", 200, ""},
    {"/app/quorvalepro/share/Addr/Sub", 301, "/app/quorvalepro/share/Addr/Sub/"},
    {"/app/quorvalepro/share/Addr/Sub?vm=list&am=share", 301, "/app/quorvalepro/share/Addr/Sub/?vm=list&am=share"},
    {"/app/quorvalepro/share/Addr/Sub/", 200, ""},
    {"/app/quorvalepro/share/Addr/Sub/?vm=music", 200, ""},
    // The address is kept as the client wrote it, escapes included.
    {"/app/quorvalepro/share/Addr/Mit%20Leer", 301, "/app/quorvalepro/share/Addr/Mit%20Leer/"},
    {"/app/quorvalepro/share/Addr/Mit%20Leer/", 200, ""},
    // A file is no folder: it is sent as it is.
    {"/app/quorvalepro/share/Addr/f.txt", 200, ""},
};

TEST_F(AnswersOverHttp, FolderAddressesWithoutTheirSlashMoveToTheFolder)
{
    for (const AddressCase& row : kAddresses)
    {
        for (const bool head : {false, true})
        {
            // Names the method and address in any failure, since every row runs twice.
            SCOPED_TRACE(std::string(head ? "HEAD " : "GET ") + row.address);
            HttpTestClient client(runtime->port());
            const HttpReply reply = head ? client.head(row.address) : client.get(row.address);
            EXPECT_EQ(row.status, reply.status);
            EXPECT_EQ(row.location, reply.header("Location"));
            // Only a GET carries the page that explains the move.
            if (row.status == 301 && !head)
            {
                EXPECT_NE(std::string::npos, reply.body.find(kMissingSlash)) << reply.body;
                EXPECT_EQ("text/html; charset=utf-8", reply.header("Content-Type"));
            }
            if (head)
            {
                // A HEAD answer carries headers but no body.
                EXPECT_EQ("", reply.body);
            }
        }
    }
}

TEST_F(AnswersOverHttp, RefusedUploadsSayWhyAndAClashSaysTheStoredName)
{
    // 96 three-byte characters and ".txt": 292 bytes, more than a name may hold.
    std::string longName;
    // Each of the 96 three-byte UTF-8 characters adds 3 bytes: 288 bytes, plus 4 for ".txt", makes
    // 292.
    for (int i = 0; i < 96; ++i)
        longName += "\xe6\x97\xa5";
    longName += ".txt";

    writeFile(desk + "/diary.txt", "first");
    // diary.txt already exists, so the upload is stored as "diary (1).txt" and the old file is
    // left as it was.
    const HttpReply clash = upload({{"f", "diary.txt", "second"}});
    EXPECT_EQ(200, clash.status) << clash.body;
    // The stored name is sent percent-encoded: the blank becomes %20.
    EXPECT_EQ("diary%20(1).txt", clash.header("X-Stored-Name"));
    EXPECT_EQ("second", readFile(desk + "/diary (1).txt"));
    EXPECT_EQ("first", readFile(desk + "/diary.txt"));

    const HttpReply plain = upload({{"f", "plain.txt", "p"}});
    EXPECT_EQ(200, plain.status);
    EXPECT_EQ("plain.txt", plain.header("X-Stored-Name"));

    const HttpReply tooLong = upload({{"f", longName, "x"}});
    // A name over 255 bytes is refused with 400 and a plain-text message that repeats the name.
    EXPECT_EQ(400, tooLong.status);
    EXPECT_EQ("text/plain; charset=utf-8", tooLong.header("Content-Type"));
    EXPECT_EQ("The name \"" + longName + "\" is too long: a name may be at most 255 bytes.", tooLong.body);

    // The good file of a mixed choice is stored; the answer names the refused one.
    const HttpReply mixed = upload({{"f1", "good.txt", "g"}, {"f2", ".secret", "s"}});
    // One refused part makes the whole answer 403, although the good part was stored.
    EXPECT_EQ(403, mixed.status);
    EXPECT_EQ("The name \".secret\" begins with \".\": such names are hidden and cannot be uploaded.", mixed.body);
    EXPECT_EQ("g", readFile(desk + "/good.txt"));
    EXPECT_FALSE(Poco::File(desk + "/.secret").exists());

    HttpTestClient client(runtime->port());
    std::string encodedLong;
    // Percent-encodes every byte except '.' and lowercase letters: c >> 4 picks the high hex digit
    // and c & 15 the low one, so byte 0xE6 becomes "%E6" while "t" stays as it is.
    for (unsigned char c : longName)
    {
        static const char* const hex = "0123456789ABCDEF";
        encodedLong += c == '.' || (c >= 'a' && c <= 'z') ? std::string(1, static_cast<char>(c))
                                                          : std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    // The same name is refused over PUT and MKCOL as well, with 400.
    const HttpReply put = client.send("PUT", "/app/quorvalepro/share/Desk/" + encodedLong, "x", "text/plain", writer());
    EXPECT_EQ(400, put.status);
    EXPECT_NE(std::string::npos, put.body.find("at most 255 bytes")) << put.body;
    const HttpReply mkcol = client.send("MKCOL", "/app/quorvalepro/share/Desk/" + encodedLong, "", "", writer());
    EXPECT_EQ(400, mkcol.status);
}

TEST_F(AnswersOverHttp, LockedLoginSaysTheTimeLeftAndUnknownStaticFilesAreMissing)
{
    HttpTestClient client(runtime->port());
    const HttpTestClient::Headers wrong = HttpTestClient::basic("lock", "not-the-password");
    HttpReply reply;
    // Up to six wrong passwords, stopping at the first 429; the ASSERT below requires the lock
    // within those six.
    for (int i = 0; i < 6 && reply.status != 429; ++i)
        reply = client.get("/app/quorvalepro/share/Desk/", wrong);
    ASSERT_EQ(429, reply.status) << reply.body;
    // Locked for 120 s a moment ago: two minutes left, in whole seconds.
    const int seconds = std::atoi(reply.header("Retry-After").c_str());
    EXPECT_GT(seconds, 60);
    EXPECT_LE(seconds, 120);
    EXPECT_EQ("Too many failed logins; try again later. Try again in 2 minutes.", reply.body);
    // The right password learns nothing while the lock holds; another name is free.
    const HttpReply right = client.get("/app/quorvalepro/share/Desk/", HttpTestClient::basic("lock", "lock-pass-1"));
    // While the lock holds, even the right password gets 429, with no longer wait than before.
    EXPECT_EQ(429, right.status);
    EXPECT_LE(std::atoi(right.header("Retry-After").c_str()), seconds);
    // The lock is kept per guest name: the writing guest still gets in.
    EXPECT_EQ(200, client.get("/app/quorvalepro/share/Desk/", writer()).status);

    for (const char* address : {"/app/quorvalepro/nonexist.js", "/app/quorvalepro/images/none.png"})
    {
        const HttpReply missing = client.get(address);
        EXPECT_EQ(404, missing.status) << address;
        // A missing static file is sent with no-store, so a browser does not keep the miss.
        EXPECT_EQ("no-store", missing.header("Cache-Control")) << address;
    }
}

} // namespace
