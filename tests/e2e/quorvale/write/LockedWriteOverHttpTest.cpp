// WebDAV locks on every way of writing over the real front, with the share
// plug-in and the file manager: a guest locks a file and a folder tree of a
// share; page uploads and the file manager's operations of another guest or
// of the owner, which carry no lock token, change nothing locked, while the
// lock's taker still writes with the token.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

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
using QuorvaleHttpTest::readFile;
using QuorvaleHttpTest::writeFile;

const char* const kBoundary = "----lockedwrite7Hq3Vx";
const char* const kExclusive = "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                               "<D:locktype><D:write/></D:locktype><D:owner>lena</D:owner></D:lockinfo>";
// The refusals in the runtime's language, German.
const char* const kExplorerReason =
    "Das Element oder sein Ordner ist von einem anderen Benutzer gesperrt; es kann jetzt nicht geändert werden.";
const char* const kUploadReason = "Der Ordner ist von einem anderen Benutzer gesperrt; es wurde nichts hochgeladen.";

// Every entry below folder with its content ("/" for a folder).
void collect(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& out)
{
    // Poco's default-constructed iterator is the end marker. The order of entries does not matter,
    // because the map sorts its keys and is compared as a whole.
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        const std::string name = prefix + it.name();
        // Folders get a key with a trailing slash and empty content, so that empty folders such as
        // lk2/dir/sub/ appear in the map. A folder made or removed then changes the snapshot even
        // when no file inside it changes.
        if (it->isDirectory())
        {
            out[name + "/"] = "";
            // Recursion extends the prefix, so nested entries are keyed relative to the first
            // folder, e.g. "lk2/dir/inner.txt".
            collect(it->path(), name + "/", out);
        }
        else
            out[name] = readFile(it->path());
    }
}

// The share "Locks" (private) with the writers "lena", who takes the locks,
// and "otto"; one runtime for the suite, the share's folder made anew for
// each case: lk2/f.txt, lk2/other.txt, lk2/dir/inner.txt, lk2/dir/sub/ and
// free.txt beside lk2.
class LockedWriteOverHttp : public ::testing::Test
{
public:
    // Posts an urlencoded form to /app/explorer/<operation>. The headers decide which user the
    // file manager acts for; callers look for <success> elements in the reply body.
    HttpReply explorer(const std::string& operation, const std::string& form, const HttpTestClient::Headers& who)
    {
        return client.post("/app/explorer/" + operation, form, kForm, who);
    }

    // A page upload of one file into the share's folder dirname ("Locks/...").
    HttpReply pageUpload(const std::string& dirname, const std::string& name, const HttpTestClient::Headers& who)
    {
        // dirname is share-relative and encoded, while sharename is fixed to Locks. The single
        // part named "f" carries the file name and the content "uploaded", which tests later read
        // back from disk.
        return client.post("/app/quorvalepro/upload?dirname=" + encoded(dirname) + "&sharename=Locks",
                           HttpTestClient::multipart({{"f", name, "uploaded"}}, kBoundary),
                           HttpTestClient::multipartType(kBoundary), who);
    }

    // The file manager's upload of one file into the native folder.
    HttpReply explorerUpload(const std::string& folder, const std::string& name, const HttpTestClient::Headers& who)
    {
        // Unlike pageUpload, path here is a native filesystem folder under root, not a path inside
        // the share.
        return client.post("/app/explorer/upload?path=" + encoded(folder),
                           HttpTestClient::multipart({{"f", name, "uploaded"}}, kBoundary),
                           HttpTestClient::multipartType(kBoundary), who);
    }

protected:
    // World holds the state shared by every case of the suite: the running runtime and the native
    // folder behind the share. The function-local static is built on first use.
    struct World
    {
        std::unique_ptr<RuntimeFixture> runtime;
        std::string root;
    };

    static World& world()
    {
        static World instance;
        return instance;
    }

    // Starts one runtime with the two plug-ins and German as its language, then has the owner
    // create the share and give each guest write access. A failing ASSERT here only leaves this
    // static function, so the guests after it are not added.
    static void SetUpTestSuite()
    {
        World& w = world();
        w.runtime.reset(new RuntimeFixture({"quorvalepro", "explorer"}, {{"Language", "german"}}));
        w.runtime->start();
        HttpTestClient client(w.runtime->port());
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        w.root = w.runtime->storage() + "/locks";
        Poco::File(w.root).createDirectories();
        // The share's location is the native root folder, so file-manager paths under root and
        // WebDAV paths under /Locks name the same files.
        const HttpReply share = client.post("/app/quorvalepro/addshare",
                                            "sharename=Locks&viewmode=LIST&sharelocation=" + encoded(w.root), kForm,
                                            owner);
        ASSERT_EQ(200, share.status) << share.body;
        // Each guest's password is its name plus "-pass-1", which matches the Basic headers the
        // constructor builds for lena and otto.
        for (const char* guest : {"lena", "otto"})
        {
            const HttpReply added = client.post(
                "/core/guestusers/add", std::string("name=") + guest + "&password=" + guest + "-pass-1", kForm, owner);
            ASSERT_EQ(200, added.status) << added.body;
            // The share id comes from the addshare reply's "shareid" element and the user id from
            // the guest reply's "message" element; both name the pair the next two calls act on.
            const std::string pair = "shareid=" + firstElement(share.body, "shareid") +
                                     "&userid=" + firstElement(added.body, "message");
            ASSERT_EQ(200, client.get("/app/quorvalepro/addusertoshare?" + pair, owner).status);
            // write=1 gives both guests write access, so the refusals checked later come from the
            // locks and not from missing rights.
            ASSERT_EQ(200, client.get("/app/quorvalepro/setuseraccessforshare?" + pair + "&write=1", owner).status);
        }
    }

    // Destroys the runtime once, after the suite's last case.
    static void TearDownTestSuite() { world().runtime.reset(); }

    // Reads world(), so it relies on SetUpTestSuite having created the runtime before any case is
    // built.
    LockedWriteOverHttp()
        : client(world().runtime->port()), root(world().root),
          owner(HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD)),
          lena(HttpTestClient::basic("lena", "lena-pass-1")), otto(HttpTestClient::basic("otto", "otto-pass-1"))
    {
    }

    // Each case starts from the same files, whatever the previous case moved, renamed or uploaded.
    void SetUp() override { fresh(); }

    void fresh()
    {
        // Removes the whole folder recursively, then createDirectories rebuilds root together with
        // lk2/dir/sub in one call.
        Poco::File(root).remove(true);
        Poco::File(root + "/lk2/dir/sub").createDirectories();
        writeFile(root + "/lk2/f.txt", "file");
        writeFile(root + "/lk2/other.txt", "other");
        writeFile(root + "/lk2/dir/inner.txt", "inner");
        writeFile(root + "/free.txt", "free");
    }

    // Releases with lena's credentials every lock still recorded in tokens, so no lock taken here
    // outlives the case in the runtime shared by the suite. The reply is ignored, so a lock that
    // is already gone fails nothing.
    void TearDown() override
    {
        for (const auto& taken : tokens)
        {
            HttpTestClient::Headers headers = lena;
            headers["Lock-Token"] = "<" + taken.second + ">";
            client.send("UNLOCK", dav(taken.first), "", "", headers);
        }
    }

    // The share's WebDAV URL. A folder's relative path keeps its trailing slash, e.g. "lk2/dir/".
    static std::string dav(const std::string& relative) { return "/app/quorvalepro/share/Locks/" + relative; }

    // lena's lock on the share's relative path; its token.
    std::string lock(const std::string& relative, bool infinite, int seconds = 3600)
    {
        // Depth 0 locks just the resource; infinity also covers everything below a folder. The
        // default timeout gives "Second-3600".
        HttpTestClient::Headers headers = lena;
        headers["Depth"] = infinite ? "infinity" : "0";
        headers["Timeout"] = "Second-" + std::to_string(seconds);
        const HttpReply reply = client.send("LOCK", dav(relative), kExclusive, "application/xml", headers);
        EXPECT_EQ(200, reply.status) << reply.body;
        // The Lock-Token header comes wrapped in angle brackets, and substr drops the first and
        // last character: "<t>" has size 3, so substr(1, 1) gives "t". A header of two characters
        // or fewer yields an empty token.
        const std::string token = reply.header("Lock-Token").size() > 2
                                      ? reply.header("Lock-Token").substr(1, reply.header("Lock-Token").size() - 2)
                                      : std::string();
        // Recorded under the relative path so that unlock and TearDown can release it; locking the
        // same path again replaces the entry.
        tokens[relative] = token;
        return token;
    }

    // Expects 204 No Content. If nothing was recorded, tokens[relative] sends "<>" and the entry
    // it creates is erased again.
    void unlock(const std::string& relative)
    {
        HttpTestClient::Headers headers = lena;
        headers["Lock-Token"] = "<" + tokens[relative] + ">";
        EXPECT_EQ(204, client.send("UNLOCK", dav(relative), "", "", headers).status);
        tokens.erase(relative);
    }

    // A snapshot of every entry under root with its content. Equal snapshots before and after a
    // request show that the request changed nothing on disk.
    std::map<std::string, std::string> tree() const
    {
        std::map<std::string, std::string> entries;
        collect(root, "", entries);
        return entries;
    }

    HttpTestClient client;
    std::string root;
    HttpTestClient::Headers owner;
    HttpTestClient::Headers lena;
    HttpTestClient::Headers otto;
    // Maps each locked relative path to its token without brackets, for the lifetime of one case.
    std::map<std::string, std::string> tokens;
};

// Which lock a case is refused by; the second test takes only that lock and derives its path from
// this value.
enum Held
{
    FILE_LOCK,   // exclusive, depth 0, on lk2/f.txt
    FOLDER_LOCK, // exclusive, Depth infinity, on lk2/dir/
};

// Chooses how a refusal is checked: the file manager still answers 200 and reports the refusal in
// its body, while uploads answer with a status.
enum Kind
{
    EXPLORER, // the file manager's answer: refused with the translated reason
    UPLOAD,   // 423 with the translated reason
};

// One write without a token: what it tries, under which lock.
struct WriteCase
{
    // Shown in SCOPED_TRACE so that a failure names the case.
    const char* name;
    Held held;
    Kind kind;
    // Sends the write as who; root is the share's folder.
    std::function<HttpReply(LockedWriteOverHttp& fixture, const std::string& root, const HttpTestClient::Headers& who)>
        send;
};

// A form of file manager values, each encoded.
std::string form(const std::vector<std::pair<std::string, std::string>>& values)
{
    // Keys are sent as they are and only values are encoded. {{"path", "/x"}, {"name", "f"}}
    // becomes "path=" + encoded("/x") + "&name=f", with no leading "&" because the first pair
    // finds text empty.
    std::string text;
    for (const auto& value : values)
        text += (text.empty() ? "" : "&") + value.first + "=" + encoded(value.second);
    return text;
}

// Wraps a file-manager operation into a case. The lambda captures operation and values by copy, so
// the case stays valid after op returns. values receives root when sent, so paths follow the
// fixture's folder.
WriteCase op(const char* name, Held held, const std::string& operation,
             std::function<std::vector<std::pair<std::string, std::string>>(const std::string&)> values)
{
    return WriteCase{name, held, EXPLORER,
                     [operation, values](LockedWriteOverHttp& fixture, const std::string& root,
                                         const HttpTestClient::Headers& who) {
                         return fixture.explorer(operation, form(values(root)), who);
                     }};
}

const std::vector<WriteCase>& writeCases()
{
    typedef std::vector<std::pair<std::string, std::string>> Values;
    // Built once on first call, and the lambdas read root only when sent. The file-lock rows
    // include deleting, renaming and moving the folder lk2 that holds f.txt, which would take the
    // locked file with it although its lock has depth 0. The doubled-separator row hides the same
    // file behind "//lk2/".
    static const std::vector<WriteCase> cases = {
        op("DeleteTheFile", FILE_LOCK, "deletefile",
           [](const std::string& r) { return Values{{"path", r + "/lk2"}, {"name", "f.txt"}}; }),
        op("RenameTheFile", FILE_LOCK, "renamefile",
           [](const std::string& r) { return Values{{"path", r + "/lk2"}, {"name", "f.txt"}, {"newname", "g.txt"}}; }),
        op("MoveTheFileOut", FILE_LOCK, "renameormove",
           [](const std::string& r) { return Values{{"fromname", r + "/lk2/f.txt"}, {"toname", r + "/moved.txt"}}; }),
        op("DeleteTheFolderHoldingTheFile", FILE_LOCK, "deletefile",
           [](const std::string& r) { return Values{{"path", r}, {"name", "lk2"}}; }),
        op("RenameTheFolderHoldingTheFile", FILE_LOCK, "renamefile",
           [](const std::string& r) { return Values{{"path", r}, {"name", "lk2"}, {"newname", "lk3"}}; }),
        op("MoveTheFolderHoldingTheFile", FILE_LOCK, "renameormove",
           [](const std::string& r) { return Values{{"fromname", r + "/lk2"}, {"toname", r + "/lk9"}}; }),
        op("DeleteTheFileByADoubledSeparator", FILE_LOCK, "deletefile",
           [](const std::string& r) { return Values{{"path", r + "//lk2/"}, {"name", "f.txt"}}; }),
        op("DeleteTheLockedFolder", FOLDER_LOCK, "deletefile",
           [](const std::string& r) { return Values{{"path", r + "/lk2"}, {"name", "dir"}}; }),
        op("RenameTheLockedFolder", FOLDER_LOCK, "renamefile",
           [](const std::string& r) { return Values{{"path", r + "/lk2"}, {"name", "dir"}, {"newname", "dir2"}}; }),
        op("DeleteInsideTheFolder", FOLDER_LOCK, "deletefile",
           [](const std::string& r) { return Values{{"path", r + "/lk2/dir"}, {"name", "inner.txt"}}; }),
        op("DeleteASubFolderOfTheFolder", FOLDER_LOCK, "deletefile",
           [](const std::string& r) { return Values{{"path", r + "/lk2/dir"}, {"name", "sub"}}; }),
        op("RenameInsideTheFolder", FOLDER_LOCK, "renamefile",
           [](const std::string& r) {
               // Renaming inside the folder changes a member covered by the Depth infinity lock,
               // although lk2/dir itself keeps its name.
               return Values{{"path", r + "/lk2/dir"}, {"name", "inner.txt"}, {"newname", "x.txt"}};
           }),
        op("MoveOutOfTheFolder", FOLDER_LOCK, "renameormove",
           [](const std::string& r) {
               // Moving out removes inner.txt from the locked folder even though the destination
               // out.txt lies outside every lock.
               return Values{{"fromname", r + "/lk2/dir/inner.txt"}, {"toname", r + "/out.txt"}};
           }),
        op("MoveIntoTheFolder", FOLDER_LOCK, "renameormove",
           [](const std::string& r) {
               // Here the source free.txt is unlocked; only the destination inside lk2/dir falls
               // under the lock.
               return Values{{"fromname", r + "/free.txt"}, {"toname", r + "/lk2/dir/free.txt"}};
           }),
        op("CreateAFolderInsideIt", FOLDER_LOCK, "createfolder",
           [](const std::string& r) { return Values{{"path", r + "/lk2/dir"}, {"name", "made"}}; }),
        op("CreateAFolderDeeperInsideIt", FOLDER_LOCK, "createfolder",
           [](const std::string& r) { return Values{{"path", r + "/lk2/dir/sub"}, {"name", "made"}}; }),
        op("CopyIntoIt", FOLDER_LOCK, "copyfile",
           [](const std::string& r) { return Values{{"path", r}, {"name", "free.txt"}, {"copyto", r + "/lk2/dir"}}; }),
        op("CopyIntoItsSubFolder", FOLDER_LOCK, "copyfile",
           [](const std::string& r) {
               // The "./" segment must still resolve to lk2/dir/sub, inside the locked tree.
               return Values{{"path", r}, {"name", "free.txt"}, {"copyto", r + "/lk2/dir/./sub"}};
           }),
        WriteCase{"FileManagerUploadIntoIt", FOLDER_LOCK, UPLOAD,
                  [](LockedWriteOverHttp& f, const std::string& r, const HttpTestClient::Headers& who) {
                      // The file manager's own upload, checked like page uploads: 423 with
                      // kUploadReason.
                      return f.explorerUpload(r + "/lk2/dir", "up.txt", who);
                  }},
    };
    // The same list serves otto and the owner in the first test.
    return cases;
}

// The share page takes uploads from its guests only: these run as otto.
const std::vector<WriteCase>& pageUploadCases()
{
    // root is unused because dirname is share-relative. who comes from the caller, which here is
    // always otto.
    static const std::vector<WriteCase> cases = {
        WriteCase{"PageUploadIntoIt", FOLDER_LOCK, UPLOAD,
                  [](LockedWriteOverHttp& f, const std::string&, const HttpTestClient::Headers& who) {
                      return f.pageUpload("Locks/lk2/dir/", "up.txt", who);
                  }},
        WriteCase{"PageUploadIntoANewFolderInsideIt", FOLDER_LOCK, UPLOAD,
                  [](LockedWriteOverHttp& f, const std::string&, const HttpTestClient::Headers& who) {
                      // Neither new nor deeper exists, so a granted upload would create both
                      // folders inside the locked tree.
                      return f.pageUpload("Locks/lk2/dir/new/deeper/", "up.txt", who);
                  }},
    };
    return cases;
}

TEST_F(LockedWriteOverHttp, EveryRouteWithoutTheTokenIsRefusedAndChangesNothing)
{
    // Both locks are held at once, and the snapshot is taken only after locking, so every later
    // tree() must equal it.
    lock("lk2/f.txt", false);
    lock("lk2/dir/", true);
    const std::map<std::string, std::string> before = tree();
    struct Writer
    {
        const char* name;
        HttpTestClient::Headers headers;
        const std::vector<WriteCase>* cases;
    };
    // The owner runs the same file-manager cases as otto: owning the share does not get past a
    // lock held by another.
    const std::vector<Writer> writers = {
        {"otto", otto, &writeCases()}, {"owner", owner, &writeCases()}, {"otto", otto, &pageUploadCases()}};
    for (const Writer& writer : writers)
        for (const WriteCase& row : *writer.cases)
        {
            SCOPED_TRACE(std::string(row.name) + " as " + writer.name);
            const HttpReply reply = row.send(*this, root, writer.headers);
            if (row.kind == EXPLORER)
            {
                // A refused file-manager operation still answers 200 and reports success false
                // with the German reason; the reason is matched as a substring.
                EXPECT_EQ(200, reply.status);
                EXPECT_NE(std::string::npos, reply.body.find("<success>false</success>")) << reply.body;
                EXPECT_NE(std::string::npos, reply.body.find(kExplorerReason)) << reply.body;
            }
            else
            {
                // Upload refusals must answer 423 Locked, and the whole body must equal the
                // reason, not merely contain it.
                EXPECT_EQ(423, reply.status) << reply.body;
                EXPECT_EQ(kUploadReason, reply.body);
            }
            // Checked after each request, so any change is traced to the single case that made it.
            EXPECT_EQ(before, tree());
        }
}

// Each lock alone refuses its own cases, and only while it is held: after
// UNLOCK the same write goes through.
TEST_F(LockedWriteOverHttp, EachLockAloneRefusesItsCasesUntilUnlocked)
{
    for (const Held held : {FILE_LOCK, FOLDER_LOCK})
    {
        // The folder lock's path ends in a slash, matching the key that lock() records and
        // unlock() erases.
        const std::string relative = held == FILE_LOCK ? "lk2/f.txt" : "lk2/dir/";
        for (const std::vector<WriteCase>* cases : {&writeCases(), &pageUploadCases()})
            for (const WriteCase& row : *cases)
            {
                if (row.held != held)
                    continue;
                SCOPED_TRACE(row.name);
                // Rebuilds the files before each case, because the previous case's write went
                // through after its unlock.
                fresh();
                lock(relative, held == FOLDER_LOCK);
                const std::map<std::string, std::string> before = tree();
                const HttpReply refused = row.send(*this, root, otto);
                EXPECT_EQ(before, tree());
                // Only the status is checked here; the first test checks the refusal bodies.
                EXPECT_EQ(row.kind == UPLOAD ? 423 : 200, refused.status) << refused.body;
                unlock(relative);
                // The identical request, now without any lock, must succeed, which shows the
                // refusal came from the lock and not from the request itself.
                const HttpReply done = row.send(*this, root, otto);
                EXPECT_EQ(200, done.status) << done.body;
                if (row.kind == EXPLORER)
                {
                    EXPECT_NE(std::string::npos, done.body.find("<success>true</success>")) << done.body;
                }
                // A copy goes on in the background after its answer; the next may start once it has ended.
                EXPECT_TRUE(eventually(
                    [&] {
                        // Runs after every case, not only copies. copyfilestatus reporting success
                        // false is taken as "no copy running", polled every 20 ms for up to 10 s.
                        return explorer("copyfilestatus", "", owner).body.find("<success>false</success>") !=
                               std::string::npos;
                    },
                    std::chrono::seconds(10), std::chrono::milliseconds(20)));
                // The granted write must change the tree, or the case would not test a real write.
                EXPECT_NE(before, tree());
            }
    }
}

TEST_F(LockedWriteOverHttp, TheLockHolderStillWritesOverWebDAVWithItsToken)
{
    // lena takes both locks and keeps their tokens to send in If headers.
    const std::string fileToken = lock("lk2/f.txt", false);
    const std::string folderToken = lock("lk2/dir/", true);
    HttpTestClient::Headers withFileToken = lena;
    withFileToken["If"] = "(<" + fileToken + ">)";
    HttpTestClient::Headers withFolderToken = lena;
    withFolderToken["If"] = "(<" + folderToken + ">)";
    HttpTestClient::Headers ottoWithToken = otto;
    // otto presents lena's folder token.
    ottoWithToken["If"] = "(<" + folderToken + ">)";

    // No If header on the locked file gives 423 Locked.
    EXPECT_EQ(423, client.send("PUT", dav("lk2/f.txt"), "otto", "text/plain", otto).status);
    // Another's token is no condition that holds for otto: the If header fails first.
    EXPECT_EQ(412, client.send("PUT", dav("lk2/dir/new.txt"), "otto", "text/plain", ottoWithToken).status);
    // Overwriting the existing f.txt answers 204, and creating new.txt in the locked folder
    // answers 201.
    EXPECT_EQ(204, client.send("PUT", dav("lk2/f.txt"), "lena", "text/plain", withFileToken).status);
    EXPECT_EQ(201, client.send("PUT", dav("lk2/dir/new.txt"), "lena", "text/plain", withFolderToken).status);
    // Both files hold the body of lena's PUT, not otto's.
    EXPECT_EQ("lena", readFile(root + "/lk2/f.txt"));
    EXPECT_EQ("lena", readFile(root + "/lk2/dir/new.txt"));
}

// What the locks leave alone stays writable by others, and the taker's own
// uploads, which need no token for her own lock, go on.
TEST_F(LockedWriteOverHttp, WhatNoLockCoversStaysWritable)
{
    lock("lk2/f.txt", false);
    lock("lk2/dir/", true);
    // lk2 itself is unlocked, so an upload there goes through. The name f.txt is taken, so the
    // upload lands as "f (1).txt" and the locked file keeps "file".
    const HttpReply beside = pageUpload("Locks/lk2/", "f.txt", otto);
    EXPECT_EQ(200, beside.status) << beside.body;
    EXPECT_EQ("file", readFile(root + "/lk2/f.txt"));
    EXPECT_EQ("uploaded", readFile(root + "/lk2/f (1).txt"));
    // other.txt sits beside the locked file but is not covered by its depth-0 lock.
    EXPECT_NE(std::string::npos,
              explorer("renamefile", form({{"path", root + "/lk2"}, {"name", "other.txt"}, {"newname", "o.txt"}}), otto)
                  .body.find("<success>true</success>"));
    // The owner may create folders in lk2, since no lock covers lk2's member names.
    EXPECT_NE(std::string::npos,
              explorer("createfolder", form({{"path", root + "/lk2"}, {"name", "made"}}), owner)
                  .body.find("<success>true</success>"));
    // lena uploads into her own locked folder without a token and is not refused.
    EXPECT_EQ(200, pageUpload("Locks/lk2/dir/", "hers.txt", lena).status);
    EXPECT_EQ("uploaded", readFile(root + "/lk2/dir/hers.txt"));
}

// A depth-0 lock on a folder guards its members' names, not what lies deeper.
TEST_F(LockedWriteOverHttp, ADepthZeroFolderLockGuardsOnlyTheFolderItself)
{
    // A depth-0 lock on lk2/ guards its member names: creating, renaming and uploading into lk2,
    // or into a new folder under it, are refused.
    lock("lk2/", false);
    EXPECT_NE(std::string::npos, explorer("createfolder", form({{"path", root + "/lk2"}, {"name", "made"}}), otto)
                                     .body.find(kExplorerReason));
    EXPECT_NE(std::string::npos,
              explorer("renamefile", form({{"path", root + "/lk2"}, {"name", "other.txt"}, {"newname", "o.txt"}}), otto)
                  .body.find(kExplorerReason));
    EXPECT_EQ(423, pageUpload("Locks/lk2/", "up.txt", otto).status);
    EXPECT_EQ(423, pageUpload("Locks/lk2/new/", "up.txt", otto).status);
    // Nothing from the refused requests reaches the disk, and other.txt keeps its name.
    EXPECT_FALSE(Poco::File(root + "/lk2/made").exists());
    EXPECT_FALSE(Poco::File(root + "/lk2/new").exists());
    EXPECT_TRUE(Poco::File(root + "/lk2/other.txt").exists());

    // Inside lk2/dir the depth-0 lock on lk2 reaches nothing, so folders and uploads, even into
    // the new folder new, go through.
    EXPECT_NE(std::string::npos, explorer("createfolder", form({{"path", root + "/lk2/dir"}, {"name", "made"}}), otto)
                                     .body.find("<success>true</success>"));
    EXPECT_EQ(200, pageUpload("Locks/lk2/dir/", "up.txt", otto).status);
    EXPECT_EQ(200, pageUpload("Locks/lk2/dir/new/", "up.txt", otto).status);
    EXPECT_EQ("uploaded", readFile(root + "/lk2/dir/new/up.txt"));
}

TEST_F(LockedWriteOverHttp, AnExpiredLockRefusesNoMore)
{
    // The lock lasts one second. Each poll made before it expires is a refused request that
    // changes nothing, and polling runs every 100 ms for up to 10 s.
    lock("lk2/dir/", true, 1);
    const std::string made = form({{"path", root + "/lk2/dir"}, {"name", "made"}});
    // Once the lock's second has passed, the request makes the folder.
    EXPECT_TRUE(eventually(
        [&] { return explorer("createfolder", made, otto).body.find("<success>true</success>") != std::string::npos; },
        std::chrono::seconds(10), std::chrono::milliseconds(100)));
    EXPECT_TRUE(Poco::File(root + "/lk2/dir/made").isDirectory());
    // With the lock expired, uploads into the folder are no longer refused either.
    EXPECT_EQ(200, pageUpload("Locks/lk2/dir/", "late.txt", otto).status);
    // Clears the expired lock's token so TearDown sends no UNLOCK for it.
    tokens.clear();
}

} // namespace
