// What WebDAV clients send that the server must not take as it comes: bodies
// nested without end, names no listing can show, lock tokens of someone else.
// The test plug-in maps the share "rw" (writable) onto the folder "dav" of
// the storage root and lets every caller write.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/SAX/XMLReader.h>

#include <dirent.h>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// Share address every request starts from; the trailing slash lets a name be appended directly, as
// in RW + "file.txt".
const std::string RW = "/app/echoplugin/share/rw/";

// LOCK body for an exclusive write lock with a fixed owner text, used where the depth of the body
// is not what is being tested.
const std::string EXCLUSIVE = "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                              "<D:locktype><D:write/></D:locktype><D:owner>alice</D:owner></D:lockinfo>";

// Fixture giving each test a fresh "dav" folder holding file.txt and an empty folder, plus helpers
// to snapshot that folder and to check the server still answers.
class DavInput : public HttpFrontFixture
{
protected:
    // Removes whatever an earlier test left before rebuilding, so every test that compares
    // contents() or reads file.txt starts from the same two entries.
    void SetUp() override
    {
        root = storage() + "/dav";
        if (Poco::File(root).exists())
            Poco::File(root).remove(true);
        Poco::File(root + "/folder").createDirectories();
        writeFile(root + "/file.txt", "file body");
    }

    // Removing the folder again keeps it from carrying over into later tests that use the same
    // storage.
    void TearDown() override
    {
        if (Poco::File(root).exists())
            Poco::File(root).remove(true);
    }

    std::string destination(const std::string& uri) const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + uri;
    }

    // Every entry below the folder, by its path from there (byte for byte).
    std::set<std::string> contents() const
    {
        std::set<std::string> found;
        // Depth-first walk with an explicit stack; the empty start path stands for the folder
        // itself, and each entry is recorded as its parent's relative path plus "/" plus its name,
        // e.g. "/folder/x".
        std::vector<std::string> pending{""};
        while (!pending.empty())
        {
            const std::string relative = pending.back();
            pending.pop_back();
            // A directory that cannot be opened is skipped, not treated as an error.
            DIR* dir = ::opendir((root + relative).c_str());
            if (!dir)
                continue;
            while (struct dirent* item = ::readdir(dir))
            {
                const std::string name = item->d_name;
                // Skipping the self and parent entries keeps them out of the set and keeps the
                // walk from looping.
                if (name == "." || name == "..")
                    continue;
                found.insert(relative + "/" + name);
                // The walk descends only where readdir reports a directory type.
                if (item->d_type == DT_DIR)
                    pending.push_back(relative + "/" + name);
            }
            ::closedir(dir);
        }
        return found;
    }

    // The server still answers on a new connection.
    void expectServing()
    {
        EXPECT_EQ(200, client().send("OPTIONS", RW, "", "").status);
    }

    // Absolute path of the test folder on disk, set in SetUp.
    std::string root;
};

// --- Deep bodies -------------------------------------------------------------------------------------

// levels elements nested in one another.
std::string nested(int levels)
{
    std::string out;
    // Each level costs 3 bytes to open and 4 to close, 7 in all; for 30000 levels the string is
    // 210000 bytes.
    out.reserve(static_cast<std::size_t>(levels) * 7);
    for (int i = 0; i < levels; ++i)
        out += "<a>";
    for (int i = 0; i < levels; ++i)
        out += "</a>";
    return out;
}

// One row of the depth table: method, fixed wrapper of the body, how many wrapper levels are
// already open, total depth wanted and expected status.
struct DeepCase
{
    const char* name;
    const char* method;
    const std::string& head; // the body's levels above the nested part (levelsAbove of them), opened
    const std::string& tail;
    // Subtracted from levels, so the wrapper plus the nested part reach exactly the total.
    int levelsAbove;
    int levels; // of the whole body
    // Expected status: 207 multistatus for PROPFIND and PROPPATCH, 200 for a LOCK on an existing
    // file.
    int status;
};

const std::string PROPFIND_HEAD = "<D:propfind xmlns:D=\"DAV:\"><D:prop>";
const std::string PROPFIND_TAIL = "</D:prop></D:propfind>";
const std::string PROPPATCH_HEAD = "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>";
const std::string PROPPATCH_TAIL = "</D:prop></D:set></D:propertyupdate>";
const std::string LOCK_HEAD = "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                              "<D:locktype><D:write/></D:locktype><D:owner>";
const std::string LOCK_TAIL = "</D:owner></D:lockinfo>";

// Each method is tried at 64 levels, which must pass, at 65, which must be refused, and at 30000,
// which must be refused without stopping the server; e.g. the PROPFIND wrapper opens 2 levels, so
// 62 <a> levels fill it to 64.
const DeepCase DEEP_BODIES[] = {
    {"PropfindAtTheLimit", "PROPFIND", PROPFIND_HEAD, PROPFIND_TAIL, 2, 64, 207},
    {"PropfindOneDeeper", "PROPFIND", PROPFIND_HEAD, PROPFIND_TAIL, 2, 65, 400},
    {"PropfindThirtyThousand", "PROPFIND", PROPFIND_HEAD, PROPFIND_TAIL, 2, 30000, 400},
    {"ProppatchAtTheLimit", "PROPPATCH", PROPPATCH_HEAD, PROPPATCH_TAIL, 3, 64, 207},
    {"ProppatchOneDeeper", "PROPPATCH", PROPPATCH_HEAD, PROPPATCH_TAIL, 3, 65, 400},
    {"ProppatchThirtyThousand", "PROPPATCH", PROPPATCH_HEAD, PROPPATCH_TAIL, 3, 30000, 400},
    {"LockAtTheLimit", "LOCK", LOCK_HEAD, LOCK_TAIL, 2, 64, 200},
    {"LockOneDeeper", "LOCK", LOCK_HEAD, LOCK_TAIL, 2, 65, 400},
    {"LockThirtyThousand", "LOCK", LOCK_HEAD, LOCK_TAIL, 2, 30000, 400},
};

// One server for the whole table: each body must leave it serving the next.
TEST_F(DavInput, DeepBodiesAreAnsweredAndLeaveNothingBehind)
{
    // Every case targets file.txt, which exists, so a LOCK answers 200 rather than creating a
    // file.
    const std::string uri = RW + "file.txt";
    for (const DeepCase& c : DEEP_BODIES)
    {
        SCOPED_TRACE(c.name);
        // Worked: ProppatchOneDeeper has 3 wrapper levels, so nested(62) is added and the body
        // reaches 65.
        const std::string body = c.head + nested(c.levels - c.levelsAbove) + c.tail;
        const HttpReply reply = client().send(c.method, uri, body, "application/xml", {{"Depth", "0"}});
        // Only the first 200 bytes of the answer are printed, keeping a failure message short.
        EXPECT_EQ(c.status, reply.status) << reply.body.substr(0, 200);
        expectServing();
        // A refused body stored no property and took no lock.
        const HttpReply found = client().send(
            "PROPFIND", uri,
            "<D:propfind xmlns:D=\"DAV:\"><D:prop><a xmlns=\"\"/><D:lockdiscovery/></D:prop></D:propfind>",
            "application/xml", {{"Depth", "0"}});
        // The check asks for the property <a> in no namespace, which an accepted PROPPATCH would
        // have set, and for lockdiscovery; ASSERT stops the whole table if even this plain
        // PROPFIND fails.
        ASSERT_EQ(207, found.status);
        // For a refused body, the lock list must be empty and <a> must come back 404, i.e. not
        // stored.
        if (c.status == 400)
        {
            EXPECT_NE(std::string::npos, found.body.find("<D:lockdiscovery></D:lockdiscovery>")) << found.body;
            EXPECT_NE(std::string::npos, found.body.find("HTTP/1.1 404")) << found.body;
        }
        // What was taken goes again before the next case.
        const std::string token = reply.header("Lock-Token");
        // The Lock-Token header comes in angle brackets; two characters or fewer hold no token, as
        // after a refused LOCK, so no UNLOCK is tried.
        if (token.size() > 2)
        {
            EXPECT_EQ(204, client().send("UNLOCK", uri, "", "", {{"Lock-Token", token}}).status);
        }
        // A PROPPATCH at the limit stored <a>; removing it keeps the next case's 404 check from
        // seeing it.
        if (reply.status == 207 && std::string(c.method) == "PROPPATCH")
        {
            EXPECT_EQ(207, client()
                               .send("PROPPATCH", uri,
                                     "<D:propertyupdate xmlns:D=\"DAV:\"><D:remove><D:prop><a xmlns=\"\"/></D:prop>"
                                     "</D:remove></D:propertyupdate>",
                                     "application/xml")
                               .status);
        }
    }
}

// The wrapper opens 3 levels and <z:p> a fourth, so 60 nested levels bring the body to exactly 64,
// and the property value is the 60 <a> elements.
TEST_F(DavInput, PropertyAtTheLimitComesBackWhole)
{
    const std::string value = nested(64 - 4);
    ASSERT_EQ(207, client()
                       .send("PROPPATCH", RW + "file.txt",
                             PROPPATCH_HEAD + "<z:p xmlns:z=\"urn:p\">" + value + "</z:p>" + PROPPATCH_TAIL,
                             "application/xml")
                       .status);
    const HttpReply found = client().send(
        "PROPFIND", RW + "file.txt", "<D:propfind xmlns:D=\"DAV:\"><D:prop><p xmlns=\"urn:p\"/></D:prop></D:propfind>",
        "application/xml", {{"Depth", "0"}});
    ASSERT_EQ(207, found.status);
    std::string opened;
    // Each <a> is expected back with an empty default namespace declaration; finding 60 openings
    // followed by a close shows the innermost element came back, so nothing was cut.
    for (int i = 0; i < 60; ++i)
        opened += "<a xmlns=\"\">";
    EXPECT_NE(std::string::npos, found.body.find(opened + "</a>")) << found.body.substr(0, 400);
}

// --- Names -------------------------------------------------------------------------------------------

struct NameCase
{
    const char* name;
    std::string encoded; // as it stands in the address
    int status;          // of PUT and MKCOL
    int lockStatus;      // of a LOCK that would make the file
    // Status for a COPY or MOVE of file.txt with this name as Destination.
    int destinationStatus;
};

// Each row pairs a name the server must refuse with its percent-encoded form; all are 400 except
// the dot name, which is forbidden (403) for writes and unreachable (404) for LOCK.
const NameCase NAMES[] = {
    {"Backslash", "a%5Cb.txt", 400, 400, 400},
    {"CarriageReturnLineFeed", "d22%0D%0AX-Injected%3A%20yes", 400, 400, 400},
    {"LineFeed", "line%0Afeed.txt", 400, 400, 400},
    {"Tab", "tab%09.txt", 400, 400, 400},
    {"ControlOne", "one%01.txt", 400, 400, 400},
    {"Delete", "del%7F.txt", 400, 400, 400},
    {"Latin1", "caf%E9.txt", 400, 400, 400},
    {"OverlongDot", "%C0%AE", 400, 400, 400},
    {"Hidden", ".env", 403, 404, 403}, // a LOCK does not reach hidden names at all
};

TEST_F(DavInput, NewNamesOutsideTheRuleAreRefusedAndNothingIsStored)
{
    Poco::File(root + "/a").createDirectories(); // where a "\" would lead if it were a separator
    // Snapshot of every path, compared after each request to show that no refused request created,
    // moved or removed anything.
    const std::set<std::string> before = contents();
    // Every method is crossed with every name, 5 × 9 = 45 requests against the same server.
    for (const char* method : {"PUT", "MKCOL", "LOCK", "COPY", "MOVE"})
        for (const NameCase& c : NAMES)
        {
            SCOPED_TRACE(std::string(method) + " " + c.name);
            const std::string way = method;
            HttpReply reply;
            if (way == "PUT")
                reply = client().send("PUT", RW + c.encoded, "new body", "text/plain");
            else if (way == "MKCOL")
                reply = client().send("MKCOL", RW + c.encoded, "", "");
            else if (way == "LOCK")
                reply = client().send("LOCK", RW + c.encoded, EXCLUSIVE, "application/xml");
            else
                reply = client().send(method, RW + "file.txt", "", "", {{"Destination", destination(RW + c.encoded)}});
            // E.g. MKCOL with ".env" expects 403, LOCK with it 404, MOVE to it 403.
            const int expected = way == "PUT" || way == "MKCOL" ? c.status
                                 : way == "LOCK"                  ? c.lockStatus
                                                                  : c.destinationStatus;
            EXPECT_EQ(expected, reply.status) << reply.body;
            // A refusal must still carry a body.
            EXPECT_FALSE(reply.body.empty());
            EXPECT_EQ(before, contents());
            // A refused MOVE must leave its source in place with its content.
            EXPECT_EQ("file body", readFile(root + "/file.txt"));
        }
    expectServing();
}

TEST_F(DavInput, GoodNamesBeyondAsciiAndWithSubDelimitersAreStoredAsSent)
{
    HttpTestClient http = client();
    // Each escape is decoded once and the raw UTF-8 bytes become the name on disk, with "%20",
    // "%2B" and "%40" turning into space, "+" and "@".
    ASSERT_EQ(201, http.send("PUT", RW + "na%C3%AFve%20caf%C3%A9%20(1)%2B%40.txt", "x", "text/plain").status);
    EXPECT_EQ("x", readFile(root + "/na\xC3\xAFve caf\xC3\xA9 (1)+@.txt"));
    ASSERT_EQ(201, http.send("MKCOL", RW + "%E2%82%AC", "", "").status);
    EXPECT_TRUE(Poco::File(root + "/\xE2\x82\xAC").isDirectory());
    // Depth 1 lists the share and its direct children; in the href check below, "(1)" sent
    // unescaped is expected back as "%281%29", and the folder's href ends in "/".
    const HttpReply listing = http.send("PROPFIND", RW, "", "", {{"Depth", "1"}});
    // Every byte that is not unreserved is escaped in an href.
    EXPECT_NE(std::string::npos, listing.body.find(RW + "na%C3%AFve%20caf%C3%A9%20%281%29%2B%40.txt"))
        << listing.body;
    EXPECT_NE(std::string::npos, listing.body.find(RW + "%E2%82%AC/")) << listing.body;
}

// The texts of every element of the answer named DAV:name, in order.
std::vector<std::string> davTexts(Poco::XML::Document& document, const std::string& name)
{
    std::vector<std::string> texts;
    // Matches by namespace URI "DAV:" whatever prefix the answer uses, which needs namespace
    // processing on in the parser; the AutoPtr releases the node list.
    Poco::AutoPtr<Poco::XML::NodeList> nodes = document.getElementsByTagNameNS("DAV:", name);
    // innerText joins all text below the element, so an href yields the whole address.
    for (unsigned long i = 0; i < nodes->length(); ++i)
        texts.push_back(nodes->item(i)->innerText());
    return texts;
}

TEST_F(DavInput, NamesOnDiskThatAreNoUtf8ListAsWellFormedXml)
{
    // Three names written straight to disk that are not valid UTF-8 or hold a control byte, none
    // of which a request may create.
    writeFile(root + "/caf\xE9.txt", "latin");
    writeFile(root + "/\xC0\xAE", "overlong");
    writeFile(root + "/bell\x07.txt", "control");
    const HttpReply listing = client().send("PROPFIND", RW, "", "", {{"Depth", "1"}});
    ASSERT_EQ(207, listing.status);
    Poco::XML::DOMParser parser;
    // Without namespace processing the DAV: lookups in davTexts would match nothing.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    Poco::AutoPtr<Poco::XML::Document> document;
    try
    {
        document = parser.parseString(listing.body);
    }
    catch (const Poco::Exception& e)
    {
        // FAIL returns from the test body, so a null document is never used below; the whole
        // answer is printed to show where it broke.
        FAIL() << e.displayText() << "\n" << listing.body;
    }
    const std::vector<std::string> hrefs = davTexts(*document, "href");
    const std::vector<std::string> names = davTexts(*document, "displayname");
    const auto has = [](const std::vector<std::string>& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    // In hrefs each raw byte is percent-encoded as it stands on disk, e.g. byte 0xE9 as "%E9".
    EXPECT_TRUE(has(hrefs, RW + "caf%E9.txt"));
    EXPECT_TRUE(has(hrefs, RW + "%C0%AE"));
    EXPECT_TRUE(has(hrefs, RW + "bell%07.txt"));
    // In display names each byte that cannot be shown becomes U+FFFD (bytes EF BF BD), so the
    // two-byte name becomes two replacement characters.
    EXPECT_TRUE(has(names, "caf\xEF\xBF\xBD.txt"));
    EXPECT_TRUE(has(names, "\xEF\xBF\xBD\xEF\xBF\xBD"));
    EXPECT_TRUE(has(names, "bell\xEF\xBF\xBD.txt"));
    // The href leads back to the very name on disk, which stays usable though no new name may be so.
    EXPECT_EQ(207, client().send("PROPFIND", RW + "caf%E9.txt", "", "", {{"Depth", "0"}}).status);
    // A lock can be taken on such a name, and a DELETE with its token in If removes the very bytes
    // on disk.
    const HttpReply locked = client().send("LOCK", RW + "caf%E9.txt", EXCLUSIVE, "application/xml");
    EXPECT_EQ(200, locked.status) << locked.body;
    EXPECT_EQ(204, client().send("DELETE", RW + "caf%E9.txt", "", "", {{"If", "(" + locked.header("Lock-Token") + ")"}})
                       .status);
    EXPECT_FALSE(Poco::File(root + "/caf\xE9.txt").exists());
}

// --- Lock principals ---------------------------------------------------------------------------------

// Alice, a guest of the core, takes the lock; the others may write too.
TEST_F(DavInput, LockTokenServesOnlyWhoTookTheLock)
{
    // Credentials header for alice with the fixture's guest password.
    const HttpTestClient::Headers alice = HttpTestClient::basic("alice", HttpFrontFixture::GUEST_PASSWORD);
    // Merges the credentials of who with the request's own headers.
    const auto as = [](const HttpTestClient::Headers& who, const HttpTestClient::Headers& more) {
        HttpTestClient::Headers headers = who;
        headers.insert(more.begin(), more.end());
        return headers;
    };
    // Three callers who may write to the share but did not take the lock: the owner, a share user
    // with any password, and a caller with no credentials.
    const std::pair<const char*, HttpTestClient::Headers> others[] = {
        {"owner", HttpTestClient::basic("owner", HttpFrontFixture::OWNER_PASSWORD)},
        {"share user", HttpTestClient::basic("mallory", "any-password")},
        {"no credentials", {}}};
    for (const auto& writer : others)
    {
        SCOPED_TRACE(writer.first);
        const HttpTestClient::Headers& other = writer.second;
        // A fresh lock per caller; the end of each pass releases it and restores file.txt.
        const HttpReply locked = client().send("LOCK", RW + "file.txt", EXCLUSIVE, "application/xml", alice);
        ASSERT_EQ(200, locked.status) << locked.body;
        const std::string token = locked.header("Lock-Token");
        ASSERT_GT(token.size(), 2u);
        const std::string ifToken = "(" + token + ")";

        // The token is there for anyone to read in lockdiscovery ...
        const HttpReply found = client().send(
            "PROPFIND", RW + "file.txt",
            "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/></D:prop></D:propfind>", "application/xml",
            as(other, {{"Depth", "0"}}));
        // The token's text without its angle brackets is readable by the other caller.
        EXPECT_NE(std::string::npos, found.body.find(token.substr(1, token.size() - 2)));
        // ... but it serves no one else: a request whose If header names it
        // fails its condition, and with conditions that hold a write is Locked.
        const std::string orTrue = ifToken + " (Not <DAV:no-lock>)";
        EXPECT_EQ(412,
                  client().send("PUT", RW + "file.txt", "taken", "text/plain", as(other, {{"If", ifToken}})).status);
        EXPECT_EQ(423,
                  client().send("PUT", RW + "file.txt", "taken", "text/plain", as(other, {{"If", orTrue}})).status);
        // PROPPATCH splits the same way as PUT: 412 with ifToken, 423 with orTrue.
        for (const std::string& condition : {ifToken, orTrue})
            EXPECT_EQ(condition == ifToken ? 412 : 423,
                      client()
                          .send("PROPPATCH", RW + "file.txt",
                                PROPPATCH_HEAD + "<z:p xmlns:z=\"urn:p\">x</z:p>" + PROPPATCH_TAIL,
                                "application/xml", as(other, {{"If", condition}}))
                          .status);
        EXPECT_EQ(412, client().send("DELETE", RW + "file.txt", "", "", as(other, {{"If", ifToken}})).status);
        EXPECT_EQ(412, client()
                           .send("MOVE", RW + "file.txt", "", "",
                                 as(other, {{"If", ifToken}, {"Destination", destination(RW + "moved.txt")}}))
                           .status);
        // A bodiless refresh LOCK through someone else's token fails like the writes.
        EXPECT_EQ(412, client().send("LOCK", RW + "file.txt", "", "", as(other, {{"If", ifToken}})).status);
        // UNLOCK by anyone else is forbidden even with the exact token.
        EXPECT_EQ(403, client().send("UNLOCK", RW + "file.txt", "", "", as(other, {{"Lock-Token", token}})).status);
        // None of the refused requests changed the file.
        EXPECT_EQ("file body", readFile(root + "/file.txt"));

        // Alice's own requests with it pass, and her lock is still there to release.
        EXPECT_EQ(204,
                  client().send("PUT", RW + "file.txt", "mine", "text/plain", as(alice, {{"If", ifToken}})).status);
        // Alice's refresh succeeds, showing the lock outlived her PUT.
        EXPECT_EQ(200, client().send("LOCK", RW + "file.txt", "", "", as(alice, {{"If", ifToken}})).status);
        EXPECT_EQ(204, client().send("UNLOCK", RW + "file.txt", "", "", as(alice, {{"Lock-Token", token}})).status);
        EXPECT_EQ("mine", readFile(root + "/file.txt"));
        // Restores the content, since the next caller's checks expect "file body".
        writeFile(root + "/file.txt", "file body");
    }
}

} // namespace
} // namespace Test
} // namespace Mavrin
