// Guests writing into shares over HTTP with the real runtime, the share
// plug-in and the file manager: uploads through a share page's upload
// address, the bad-login lock, and the file manager's operations that the
// share plug-in permits or refuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/URI.h>

#include "../QuorvaleHttpSupport.h"
#include "Eventually.h"
#include "HttpTestClient.h"
#include "Mavrin/API/ProfileManager.h"
#include "RuntimeFixture.h"

namespace {

using Mavrin::Test::eventually;
using Mavrin::Test::HttpReply;
using Mavrin::Test::HttpTestClient;
using Mavrin::Test::RuntimeFixture;
using QuorvaleHttpTest::encoded;
using QuorvaleHttpTest::firstElement;
using QuorvaleHttpTest::kForm;
using QuorvaleHttpTest::readFile;
using QuorvaleHttpTest::writeFile;

// Multipart boundary for every body this file builds.
// LargeFileWithBoundaryLikeBytesArrivesByteExact also puts partial copies of it into file content,
// so both depend on this one constant.
const char* const kBoundary = "----guestwrite9Q2b7Zp";

// A client from a chosen loopback address that sends a request's head and
// the first byte of its body, and holds the rest back.
class TrickleClient
{
public:
    TrickleClient(int port, const std::string& from, const std::string& head)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote = {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        const std::string bytes = head + "-";
        // The steps short-circuit: a failed socket, bind or connect leaves m_sent false and skips
        // the rest. A send that writes fewer bytes than asked also counts as not sent.
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        m_sent = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                 ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0 &&
                 ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The object owns the descriptor, so it is closed here. Copying is deleted below so that no
    // second object closes it again.
    ~TrickleClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TrickleClient(const TrickleClient&) = delete;
    TrickleClient& operator=(const TrickleClient&) = delete;

    bool sent() const { return m_sent; }

    // What the server answered, once it closed the connection; "" when it
    // did not close it within the deadline.
    std::string answer(long deadlineMs)
    {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd ready = {m_fd, POLLIN, 0};
            // Each round waits at most 100 ms, so the deadline is checked regularly. A round with
            // no data, or a poll error, simply loops.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[8192];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            // A zero read means the server closed the connection, which is the point at which the
            // whole answer has arrived. A failed read ends the same way, returning whatever
            // arrived before it.
            if (got <= 0)
                return received;
            received.append(buffer, static_cast<std::size_t>(got));
        }
        // Anything read before the deadline is dropped here. A server that answers but keeps the
        // connection open therefore yields "", the same as one that never answers.
        return std::string();
    }

private:
    // Descriptor from socket(), or -1 when creation failed; both the destructor and m_sent respect
    // that value.
    int m_fd;
    bool m_sent = false;
};

// One runtime per suite with shares "Drop" (the writer may write, the reader
// only read), "Look" (the writer only reads) and the public "Open" (which
// takes no upload even from the writer, who holds the write right there).
class GuestWriteOverHttp : public ::testing::Test
{
protected:
    // Lives in a function-local static, so SetUpTestSuite fills it once and every test object
    // reads the same runtime, share folders and Drop id.
    struct World
    {
        std::unique_ptr<RuntimeFixture> runtime;
        // Only Drop's id is kept, because historyWith and the tests that grant a new guest need it
        // after setup. The other shares' ids are used only inside SetUpTestSuite.
        std::string dropId;
        std::string drop;
        std::string look;
        std::string open;
    };

    static World& world()
    {
        static World instance;
        return instance;
    }

    static void SetUpTestSuite()
    {
        World& w = world();
        // Loads the share plug-in and the file manager. The runtime is started before the first
        // HttpTestClient is built on its port, since every later step talks HTTP to it.
        w.runtime.reset(new RuntimeFixture({"quorvalepro", "explorer"}));
        w.runtime->start();
        HttpTestClient client(w.runtime->port());
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        // addGuest returns each guest's id, and grant takes that id rather than the login name.
        const std::string writer = addGuest(client, owner, "wanda", "wanda-pass-1");
        const std::string reader = addGuest(client, owner, "rita", "rita-pass-1");
        w.drop = w.runtime->storage() + "/drop";
        w.look = w.runtime->storage() + "/look";
        w.open = w.runtime->storage() + "/open";
        // The last argument makes only Open public; Drop and Look stay private shares.
        w.dropId = addShare(client, owner, "Drop", w.drop, 0);
        const std::string lookId = addShare(client, owner, "Look", w.look, 0);
        const std::string openId = addShare(client, owner, "Open", w.open, 1);
        // These four grants build the access map the tests rely on: wanda writes to Drop, only
        // reads Look and holds write on Open, while rita only reads Drop.
        grant(client, owner, w.dropId, writer, true);
        grant(client, owner, w.dropId, reader, false);
        grant(client, owner, lookId, writer, false);
        grant(client, owner, openId, writer, true);
        // Written straight to disk rather than uploaded, so the read-only tests have a file in
        // Look whose content they can check stays "keep me".
        writeFile(w.look + "/kept.txt", "keep me");
    }

    // Resetting here stops the runtime at the end of the suite instead of leaving it to the
    // static's destruction at program exit.
    static void TearDownTestSuite() { world().runtime.reset(); }

    // The core's add reply carries the new guest's id in its "message" element. A failed add is
    // only reported through EXPECT, so setup carries on with whatever firstElement finds.
    static std::string addGuest(HttpTestClient& client, const HttpTestClient::Headers& owner, const std::string& name,
                                const std::string& password)
    {
        const HttpReply added = client.post("/core/guestusers/add", "name=" + name + "&password=" + password, kForm, owner);
        EXPECT_EQ(200, added.status) << added.body;
        return firstElement(added.body, "message");
    }

    static std::string addShare(HttpTestClient& client, const HttpTestClient::Headers& owner, const std::string& name,
                                const std::string& folder, int publicAccess)
    {
        // The folder must exist on disk before a share is created over it; createDirectories also
        // makes any missing parents.
        Poco::File(folder).createDirectories();
        const HttpReply added = client.post("/app/quorvalepro/addshare",
                                            "sharename=" + name + "&viewmode=LIST&sharelocation=" + encoded(folder),
                                            kForm, owner);
        EXPECT_EQ(200, added.status) << added.body;
        // The id from the reply is what setallowpublicaccess, addusertoshare and
        // setuseraccessforshare take, never the share's name.
        const std::string id = firstElement(added.body, "shareid");
        if (publicAccess)
        {
            // Public access is switched on by a separate call after creation, and the body of that
            // call must match the plug-in's success answer exactly.
            EXPECT_EQ(QuorvaleHttpTest::resultOf("setallowpublicaccess", true),
                      client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + id + "&allowpublicaccess=1", owner)
                          .body);
        }
        return id;
    }

    static void grant(HttpTestClient& client, const HttpTestClient::Headers& owner, const std::string& shareId,
                      const std::string& userId, bool write)
    {
        // The user is first added to the share and then given write or read access; both calls
        // take the same shareid/userid pair.
        const std::string pair = "shareid=" + shareId + "&userid=" + userId;
        EXPECT_EQ(200, client.get("/app/quorvalepro/addusertoshare?" + pair, owner).status);
        EXPECT_EQ(200,
                  client.get("/app/quorvalepro/setuseraccessforshare?" + pair + "&write=" + (write ? "1" : "0"), owner)
                      .status);
    }

    // Each test gets a fresh client and header set, all on the suite's runtime. owner, writer and
    // reader carry HTTP Basic credentials for the three accounts created in SetUpTestSuite.
    GuestWriteOverHttp()
        : client(world().runtime->port()), owner(HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD)),
          writer(HttpTestClient::basic("wanda", "wanda-pass-1")), reader(HttpTestClient::basic("rita", "rita-pass-1"))
    {
    }

    // dirname is percent-encoded, while the share name goes in as it is. extraQuery is appended
    // verbatim, so a signed query must start with "&". With empty headers the request carries no
    // login, and only the query can authenticate it.
    HttpReply upload(const std::string& share, const std::string& dirname,
                     const std::vector<HttpTestClient::Part>& parts, const HttpTestClient::Headers& headers,
                     const std::string& extraQuery = "")
    {
        return client.post("/app/quorvalepro/upload?appname=quorvalepro&expandzip=0&directory=x&dirname=" +
                               encoded(dirname) + "&sharename=" + share + extraQuery,
                           HttpTestClient::multipart(parts, kBoundary), HttpTestClient::multipartType(kBoundary),
                           headers);
    }

    // The owner's history of "Drop", once it holds the fragment (reports arrive after the answer).
    std::string historyWith(const std::string& fragment)
    {
        std::string history;
        // Polls every 50 ms for up to five seconds. The body from the last poll is returned, so
        // callers search it again for their own fragments.
        eventually(
            [&] {
                history = client.get("/app/quorvalepro/gethistory?offset=0&max=50&shareid=" + world().dropId, owner).body;
                return history.find(fragment) != std::string::npos;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(50));
        return history;
    }

    // File-manager operations are form posts under /app/explorer. Their outcome is also reported
    // in the body's <success> element, which the tests check alongside the status.
    HttpReply explorer(const std::string& operation, const std::string& form, const HttpTestClient::Headers& headers)
    {
        return client.post("/app/explorer/" + operation, form, kForm, headers);
    }

    HttpTestClient client;
    HttpTestClient::Headers owner;
    HttpTestClient::Headers writer;
    HttpTestClient::Headers reader;
};

// First uploads with Basic credentials, then uploads into the same folder through a query signed
// for wanda with no headers at all; all three files must land in Drop/sub.
TEST_F(GuestWriteOverHttp, WriterUploadsIntoASubFolderWithCredentialsOrASignedAddress)
{
    const HttpReply sent = upload("Drop", "Drop/sub/", {{"f1", "a.txt", "first"}, {"f2", "b.txt", "second"}}, writer);
    ASSERT_EQ(200, sent.status) << sent.body;
    // The reply is a page that sends the browser, by a path relative to the upload address, to the
    // share's view of the folder just written.
    EXPECT_NE(std::string::npos, sent.body.find("window.location='../../../app/quorvalepro/share/Drop/sub/';"));
    EXPECT_EQ("first", readFile(world().drop + "/sub/a.txt"));
    EXPECT_EQ("second", readFile(world().drop + "/sub/b.txt"));

    // upload appends the query after sharename exactly as given, so the separating "&" is added
    // here.
    const std::string signedQuery = "&" + Mavrin::API::ProfileManager::generateURLAuth("wanda");
    const HttpReply byAddress = upload("Drop", "Drop/sub/", {{"f", "c.txt", "third"}}, {}, signedQuery);
    ASSERT_EQ(200, byAddress.status) << byAddress.body;
    EXPECT_EQ("third", readFile(world().drop + "/sub/c.txt"));

    // Waits for c.txt, the last file written, and then checks all three paths and the guest's name
    // in the same copy of the history.
    const std::string history = historyWith(world().drop + "/sub/c.txt");
    for (const char* name : {"/sub/a.txt", "/sub/b.txt", "/sub/c.txt"})
        EXPECT_NE(std::string::npos, history.find(world().drop + name)) << history;
    EXPECT_NE(std::string::npos, history.find("wanda")) << history;
}

// Uses a separate guest, paula, so that changing and deleting an account never touches wanda or
// rita, whom later tests in the suite still use.
TEST_F(GuestWriteOverHttp, ASignedAddressEndsWithAPasswordChangeAndWithTheGuest)
{
    const std::string id = addGuest(client, owner, "paula", "paula-pass-1");
    grant(client, owner, world().dropId, id, true);
    const std::string before = "&" + Mavrin::API::ProfileManager::generateURLAuth("paula");
    ASSERT_EQ(200, upload("Drop", "Drop/signed/", {{"f", "one.txt", "1"}}, {}, before).status);

    // The signed query made before the change must stop working once the password changes, and no
    // file may be stored from it.
    ASSERT_EQ(200, client.post("/core/guestusers/password", "id=" + id + "&password=paula-pass-2", kForm, owner).status);
    EXPECT_EQ(401, upload("Drop", "Drop/signed/", {{"f", "two.txt", "2"}}, {}, before).status);
    EXPECT_FALSE(Poco::File(world().drop + "/signed/two.txt").exists());

    // A query generated after the change works again, which shows the refusal came from the old
    // signature and not from the account. Deleting the guest then voids even this query.
    const std::string after = "&" + Mavrin::API::ProfileManager::generateURLAuth("paula");
    ASSERT_EQ(200, upload("Drop", "Drop/signed/", {{"f", "three.txt", "3"}}, {}, after).status);
    ASSERT_EQ(200, client.post("/core/guestusers/delete", "id=" + id, kForm, owner).status);
    EXPECT_EQ(401, upload("Drop", "Drop/signed/", {{"f", "four.txt", "4"}}, {}, after).status);
    EXPECT_FALSE(Poco::File(world().drop + "/signed/four.txt").exists());
}

TEST_F(GuestWriteOverHttp, LargeFileWithBoundaryLikeBytesArrivesByteExact)
{
    // Near-delimiters at every offset, across the reader's block edges.
    const std::string nearly = std::string("\r\n--") + std::string(kBoundary).substr(0, 10);
    std::string content;
    // Each round appends a prefix of nearly, which is 14 characters long (four delimiter
    // characters plus ten of the boundary), followed by one byte computed from i. Round 0 adds 1
    // character of nearly, round 13 all 14, and round 14 one again. The loop stops once the
    // content holds at least 900000 bytes.
    for (unsigned i = 0; content.size() < 900000; ++i)
        content += nearly.substr(0, 1 + i % nearly.size()) + static_cast<char>(i * 7919 % 251);
    // A small part after the big one checks that the body is still split correctly where the big
    // part ends.
    const HttpReply sent = upload("Drop", "Drop/big/", {{"f", "big.bin", content}, {"g", "tail.txt", "end"}}, writer);
    ASSERT_EQ(200, sent.status) << sent.body;
    // Compared with EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print close to a
    // megabyte of both strings.
    EXPECT_TRUE(readFile(world().drop + "/big/big.bin") == content);
    EXPECT_EQ("end", readFile(world().drop + "/big/tail.txt"));
}

// Covers four refusals: a reader on a private share, an anonymous visitor on the public share, the
// writer on the public share where it holds the write right, and a dirname that climbs out of Drop
// into Look.
TEST_F(GuestWriteOverHttp, ReaderAndAnonymousPublicVisitorAreRefusedAndNothingIsWritten)
{
    const HttpReply byReader = upload("Drop", "Drop/", {{"f", "reader.txt", "no"}}, reader);
    EXPECT_EQ(403, byReader.status);
    EXPECT_NE(std::string::npos, byReader.body.find("No upload access for the user"));

    // Anonymous on a public share gets 401, asking for a login, rather than 403.
    const HttpReply anonymous = upload("Open", "Open/", {{"f", "anon.txt", "no"}}, {});
    EXPECT_EQ(401, anonymous.status);

    // Holding the write right on Open is not enough, because the public share takes no upload from
    // anyone.
    const HttpReply writerOnPublic = upload("Open", "Open/", {{"f", "public.txt", "no"}}, writer);
    EXPECT_EQ(403, writerOnPublic.status);
    EXPECT_NE(std::string::npos, writerOnPublic.body.find("No upload access for the user"));

    // The climb is refused with "Bad Params", and the file checks below confirm that Look received
    // nothing.
    const HttpReply climbing = upload("Drop", "Drop/../look/", {{"f", "climb.txt", "no"}}, writer);
    EXPECT_EQ(403, climbing.status);
    EXPECT_NE(std::string::npos, climbing.body.find("Bad Params"));

    EXPECT_FALSE(Poco::File(world().drop + "/reader.txt").exists());
    EXPECT_FALSE(Poco::File(world().open + "/anon.txt").exists());
    EXPECT_FALSE(Poco::File(world().open + "/public.txt").exists());
    EXPECT_FALSE(Poco::File(world().look + "/climb.txt").exists());
}

TEST_F(GuestWriteOverHttp, GuestListsItsSharesAndTheFilesOfOne)
{
    // getguestshares lists every share the guest was added to, whether writable (Drop) or
    // read-only (Look).
    const HttpReply shares = client.get("/app/quorvalepro/getguestshares", writer);
    ASSERT_EQ(200, shares.status);
    EXPECT_NE(std::string::npos, shares.body.find("Drop"));
    EXPECT_NE(std::string::npos, shares.body.find("Look"));

    // getfilelist takes the folder's percent-encoded path on disk, not the share name.
    const HttpReply files = client.post("/app/quorvalepro/getfilelist", "path=" + encoded(world().look), kForm, writer);
    ASSERT_EQ(200, files.status);
    EXPECT_NE(std::string::npos, files.body.find("<name>kept.txt</name>")) << files.body;

    // Without "path" the handler ends through the form's exception: no answer, so the front fails it.
    const HttpReply noPath = client.post("/app/quorvalepro/getfilelist", "start=0", kForm, writer);
    EXPECT_EQ(500, noPath.status);
}

TEST_F(GuestWriteOverHttp, FileManagerCreatesRenamesAndDeletesInAWritableShare)
{
    // The three operations run in order on one folder: rename needs "made" and delete needs
    // "moved". A failure early on therefore makes the later checks fail too.
    const std::string drop = encoded(world().drop);
    HttpReply created = explorer("createfolder", "path=" + drop + "&name=made", writer);
    ASSERT_EQ(200, created.status);
    EXPECT_NE(std::string::npos, created.body.find("<success>true</success>")) << created.body;
    EXPECT_TRUE(Poco::File(world().drop + "/made").isDirectory());

    HttpReply renamed = explorer("renamefile", "path=" + drop + "&name=made&newname=moved", writer);
    EXPECT_NE(std::string::npos, renamed.body.find("<success>true</success>")) << renamed.body;
    EXPECT_TRUE(Poco::File(world().drop + "/moved").isDirectory());

    HttpReply deleted = explorer("deletefile", "path=" + drop + "&name=moved", writer);
    EXPECT_NE(std::string::npos, deleted.body.find("<success>true</success>")) << deleted.body;
    EXPECT_FALSE(Poco::File(world().drop + "/moved").exists());
}

TEST_F(GuestWriteOverHttp, FileManagerRefusesAReadOnlyShareAndChangesNothing)
{
    const std::string look = encoded(world().look);
    // The status stays 200 while the body reports <success>false</success>, so a refusal here is
    // read from the body.
    HttpReply created = explorer("createfolder", "path=" + look + "&name=made", writer);
    ASSERT_EQ(200, created.status);
    EXPECT_NE(std::string::npos, created.body.find("<success>false</success>")) << created.body;
    EXPECT_FALSE(Poco::File(world().look + "/made").exists());

    HttpReply renamed = explorer("renamefile", "path=" + look + "&name=kept.txt&newname=taken.txt", writer);
    EXPECT_NE(std::string::npos, renamed.body.find("<success>false</success>")) << renamed.body;
    EXPECT_FALSE(Poco::File(world().look + "/taken.txt").exists());

    HttpReply deleted = explorer("deletefile", "path=" + look + "&name=kept.txt", writer);
    EXPECT_NE(std::string::npos, deleted.body.find("<success>false</success>")) << deleted.body;
    // A move out of the read-only share into the writable one is also refused, so no file can be
    // carried from Look to Drop.
    HttpReply moved = explorer("renameormove",
                               "fromname=" + encoded(world().look + "/kept.txt") +
                                   "&toname=" + encoded(world().drop + "/stolen.txt"),
                               writer);
    EXPECT_NE(std::string::npos, moved.body.find("<success>false</success>")) << moved.body;
    // Look's file keeps its content after all four attempts, and no copy of it reaches Drop.
    EXPECT_EQ("keep me", readFile(world().look + "/kept.txt"));
    EXPECT_FALSE(Poco::File(world().drop + "/stolen.txt").exists());
}

TEST_F(GuestWriteOverHttp, DownloadGoesOutOnlyWhenTheSharePluginAllowsIt)
{
    // Downloads take the file's path on disk. wanda may read Look, so the file is served exactly
    // as stored.
    const HttpReply allowed =
        client.get("/app/quorvalepro/downloadfile?filepath=" + encoded(world().look + "/kept.txt"), writer);
    EXPECT_EQ(200, allowed.status);
    EXPECT_EQ("keep me", allowed.body);

    // A folder in the runtime's storage that no share covers; the file in it is written only
    // within this test.
    const std::string outside = world().runtime->storage() + "/outside";
    Poco::File(outside).createDirectories();
    writeFile(outside + "/secret.txt", "not for wanda");
    const HttpReply refused =
        client.get("/app/quorvalepro/downloadfile?filepath=" + encoded(outside + "/secret.txt"), writer);
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ(std::string::npos, refused.body.find("not for wanda"));

    // When spelled through Look's folder and then ".." to outside, the same file is refused too. A
    // path that starts inside a share does not carry that share's grant with it.
    const HttpReply climbing = client.get(
        "/app/quorvalepro/downloadfile?filepath=" + encoded(world().look + "/../outside/secret.txt"), writer);
    EXPECT_EQ(403, climbing.status);
    EXPECT_EQ(std::string::npos, climbing.body.find("not for wanda"));
}

TEST_F(GuestWriteOverHttp, RequestsThatMayNotWriteAreRefusedAtOnceAndLeaveTheTurnsToWriters)
{
    // The request line stops at "dirname=", so each case appends its folder, its share and the
    // rest of its head.
    const std::string uploadHead = "POST /app/quorvalepro/upload?appname=quorvalepro&expandzip=0&directory=x&dirname=";
    // Every upload head declares a body of 1000 bytes, of which TrickleClient sends only one, so
    // the server must decide without waiting for the body.
    const std::string multipartHead = "Content-Type: " + HttpTestClient::multipartType(kBoundary) +
                                      "\r\nContent-Length: 1000\r\n";
    // The reader's Basic credentials are reused as a raw header line for the refusals that come
    // from a known user.
    const std::string readerLogin = "Authorization: " + reader.at("Authorization") + "\r\n";
    struct Trickle
    {
        const char* what;
        std::string head; // up to the blank line
        const char* status;
    };
    // Forty addresses send an anonymous upload and an anonymous PUT each;
    // three more hold four each (MaxStreamsPerAddress) of every kind refused.
    const auto anonymous = [&](int i) {
        const std::string name = "anon-" + std::to_string(i) + ".txt";
        // Two trickles per address, both expected to get 401 because neither carries a login.
        return std::vector<Trickle>{
            {"anonymous upload", uploadHead + "Drop/&sharename=Drop HTTP/1.1\r\nHost: x\r\n" + multipartHead,
             "HTTP/1.1 401"},
            {"anonymous PUT", "PUT /app/quorvalepro/share/Drop/" + name + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n",
             "HTTP/1.1 401"}};
    };
    const auto refused = [&](int i) {
        const std::string name = "refused-" + std::to_string(i) + ".txt";
        // Four trickles per address, each refused: 403 for an unknown share and for the reader,
        // and 401 for the anonymous PUT that asks for 100-continue.
        return std::vector<Trickle>{
            {"upload to no share", uploadHead + "Nope/&sharename=Nope HTTP/1.1\r\nHost: x\r\n" + multipartHead,
             "HTTP/1.1 403"},
            {"reader's upload", uploadHead + "Drop/&sharename=Drop HTTP/1.1\r\nHost: x\r\n" + readerLogin + multipartHead,
             "HTTP/1.1 403"},
            {"reader's PUT",
             "PUT /app/quorvalepro/share/Drop/" + name + " HTTP/1.1\r\nHost: x\r\n" + readerLogin +
                 "Content-Length: 1000\r\n",
             "HTTP/1.1 403"},
            // The final answer comes instead of the interim one.
            {"anonymous PUT expecting 100-continue",
             "PUT /app/quorvalepro/share/Drop/" + name + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" +
                 "Content-Length: 1000\r\n",
             "HTTP/1.1 401"}};
    };
    // sent and clients grow together, so sent[i] describes the request behind clients[i] when the
    // answers are checked.
    std::vector<Trickle> sent;
    std::vector<std::unique_ptr<TrickleClient>> clients;
    const auto open = [&](const std::string& from, const Trickle& trickle) {
        sent.push_back(trickle);
        // The extra "\r\n" ends the head with its blank line, so the server receives a whole head
        // plus one body byte.
        clients.emplace_back(new TrickleClient(world().runtime->port(), from, trickle.head + "\r\n"));
        EXPECT_TRUE(clients.back()->sent()) << from << " " << trickle.what;
    };
    for (int i = 0; i < 40; ++i)
        for (const Trickle& trickle : anonymous(i))
            open("127.0.0." + std::to_string(10 + i), trickle);
    for (int i = 0; i < 3; ++i)
        for (const Trickle& trickle : refused(i))
            open("127.0.0." + std::to_string(60 + i), trickle);

    // The writer, from another address, meanwhile.
    const HttpReply put = client.send("PUT", "/app/quorvalepro/share/Drop/turns-put.txt", "by put", "text/plain", writer);
    EXPECT_EQ(201, put.status) << put.body;
    const HttpReply uploaded = upload("Drop", "Drop/turns/", {{"f", "page.txt", "by page"}}, writer);
    EXPECT_EQ(200, uploaded.status) << uploaded.body;
    EXPECT_EQ("by put", readFile(world().drop + "/turns-put.txt"));
    EXPECT_EQ("by page", readFile(world().drop + "/turns/page.txt"));

    // Each held connection gets up to ten seconds. Its answer must have the expected status line
    // at offset 0 and must close the connection; otherwise answer() returns "" and both checks
    // fail.
    for (std::size_t i = 0; i < clients.size(); ++i)
    {
        const std::string answer = clients[i]->answer(10000);
        EXPECT_EQ(0u, answer.find(sent[i].status)) << i << " " << sent[i].what << ": " << answer.substr(0, 80);
        EXPECT_NE(std::string::npos, answer.find("Connection: close\r\n")) << i << " " << sent[i].what;
    }
    // None of the held uploads or PUTs may have left a file in Drop under either set of names.
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(Poco::File(world().drop + "/anon-" + std::to_string(i) + ".txt").exists()) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Poco::File(world().drop + "/refused-" + std::to_string(i) + ".txt").exists()) << i;
}

// The plug-in's bad-login lock in a runtime of its own: it refuses every
// upload, whoever asks, while it lasts.
class UploadLockOverHttp : public ::testing::Test
{
};

TEST_F(UploadLockOverHttp, FiveWrongPasswordsLockUploadsForEverybody)
{
    // Runs in its own runtime, because the lock refuses every upload from the address and would
    // break any other test sharing the server.
    RuntimeFixture runtime({"quorvalepro"});
    runtime.start();
    HttpTestClient client(runtime.port());
    const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
    // The statuses of these setup calls are not checked. The first upload below, which must
    // succeed, confirms that the share and the grant are in place.
    const HttpReply guest = client.post("/core/guestusers/add", "name=wendy&password=wendy-pass-1", kForm, owner);
    const std::string guestId = firstElement(guest.body, "message");
    const std::string folder = runtime.storage() + "/locked";
    Poco::File(folder).createDirectories();
    const HttpReply share = client.post("/app/quorvalepro/addshare",
                                        "sharename=Locked&viewmode=LIST&sharelocation=" + encoded(folder), kForm, owner);
    const std::string pair = "shareid=" + firstElement(share.body, "shareid") + "&userid=" + guestId;
    client.get("/app/quorvalepro/addusertoshare?" + pair, owner);
    client.get("/app/quorvalepro/setuseraccessforshare?" + pair + "&write=1", owner);

    // A shorter query than upload() builds, with only dirname and sharename.
    const std::string address = "/app/quorvalepro/upload?dirname=Locked&sharename=Locked";
    const std::string body = HttpTestClient::multipart({{"f", "x.txt", "x"}}, kBoundary);
    const std::string type = HttpTestClient::multipartType(kBoundary);
    ASSERT_EQ(200, client.post(address, body, type, HttpTestClient::basic("wendy", "wendy-pass-1")).status);
    // The file from the proving upload is removed, so the final check sees only what a locked
    // request might leave behind.
    Poco::File(folder + "/x.txt").remove();

    // A name the core does not know: only the share plug-in counts it.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(401, client.post(address, body, type, HttpTestClient::basic("intruder", "wrong")).status);

    // After five failures, even the right credentials of a guest with write access are refused
    // with 403.
    const HttpReply locked = client.post(address, body, type, HttpTestClient::basic("wendy", "wendy-pass-1"));
    EXPECT_EQ(403, locked.status);
    // Plain text, which the upload panel shows as it is.
    EXPECT_EQ("Too many failed logins from your address; try again in 10 minutes", locked.body);
    // find returns 0 only when Content-Type starts with "text/plain", so parameters such as a
    // charset may follow it.
    EXPECT_EQ(0u, locked.header("Content-Type").find("text/plain"));
    // A signed query for the same guest, sent with no headers, is refused the same way while the
    // lock holds.
    const HttpReply signedLocked =
        client.post(address + "&" + Mavrin::API::ProfileManager::generateURLAuth("wendy"), body, type);
    EXPECT_EQ(403, signedLocked.status);
    EXPECT_FALSE(Poco::File(folder + "/x.txt").exists());
}

// The core's user service carries out an allowed download exactly: a path
// that climbs after a name is never served, whatever the permission says.
TEST(UserManagerOverHttp, NeverServesAPathThatClimbsEvenWhenAllowed)
{
    // Only echoplugin is loaded and no login is sent. The first download shows that the plain path
    // is served, so the refusals below come from the form of the path.
    RuntimeFixture runtime({"echoplugin"});
    runtime.start();
    HttpTestClient client(runtime.port());
    Poco::File(runtime.storage() + "/a").createDirectories();
    Poco::File(runtime.storage() + "/b").createDirectories();
    writeFile(runtime.storage() + "/a/x.txt", "x");
    EXPECT_EQ(200, client.get("/app/echoplugin/downloadfile?filepath=" + encoded(runtime.storage() + "/a/x.txt")).status);
    // "/b/../a/x.txt" names the same file, yet it is refused with 403, and the thumbnail route
    // refuses it the same way.
    EXPECT_EQ(403,
              client.get("/app/echoplugin/downloadfile?filepath=" + encoded(runtime.storage() + "/b/../a/x.txt")).status);
    EXPECT_EQ(403, client.get("/app/echoplugin/getfsthumbimage?name=" + encoded(runtime.storage() + "/b/../a/x.txt"))
                       .status);
}

} // namespace
