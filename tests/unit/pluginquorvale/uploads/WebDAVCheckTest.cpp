// The WebDAV check as the share page hands it over: each row is one request
// on a share address and the answer the core must act on.

#include <unistd.h>

#include <ostream>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "../fixtures/GuestWriteFixture.h"

namespace GuestWriteTest {
namespace {

// Selects the rights given in SetUp and whether the request carries credentials.
enum Caller
{
    // Write right 1 on both "docs" and "other".
    Writer,    // a guest with the write right on "docs" and "other"
    Reader,    // the same guest without it
    // Gets the same read-only rows as Reader but sends no credentials.
    Anonymous, // no credentials
};

struct WebDAVCase
{
    std::string name;
    // Used as the request's name, the part of the address after the plug-in's prefix.
    std::string operation;
    // Written into both WEBDAV_OPERATION and HTTPMethod.
    std::string method;
    std::string fullURL;
    std::string destination; // "" for none
    Caller caller;
    // When set, 1100 bytes are added to docs, which holds a 1 KB limit and already has 10 bytes.
    bool fillOverLimit;
    // "none", "challenge" or "answer".
    std::string outcome;
    // The expected ALLOW and ALLOW_WRITE, compared as ints.
    int allow;
    int allowWrite;
    std::string dirname;     // below the test folder; "" stays ""
    // The expected BASE, the full share address; it is compared as given, not below the test
    // folder.
    std::string base;
    std::string destinationPath; // below the test folder; "" stays ""
    std::string sharename;
};

std::ostream& operator<<(std::ostream& out, const WebDAVCase& row)
{
    return out << row.name;
}

const std::string S = "/app/quorvalepro/share/";

// A refusal gives ALLOW 0 with every path field empty; an expired share still names itself in
// SHARENAME. An anonymous caller gets read access on the public share with no challenge, but a
// challenge on a private one. A folder address without a slash gets one added to BASE, while a
// file keeps its address. A destination is mapped only when it stays inside the same share, below
// its folder and not through a link. Over the limit, only PUT loses the write right. The share
// folder itself can never be deleted or moved.
const WebDAVCase kCases[] = {
    {"RefusesTheBareShareAddress", "share", "PROPFIND", "/app/quorvalepro/share", "", Writer, false, "answer", 0, 0,
     "", "", "", ""},
    {"RefusesTheShareFolderAddress", "share/", "PROPFIND", S, "", Writer, false, "answer", 0, 0, "", "", "", ""},
    {"RefusesDotDotAnywhere", "share/docs/a..b", "PUT", S + "docs/a..b", "", Writer, false, "answer", 0, 0, "", "", "",
     ""},
    {"RefusesAnEmptyShareName", "share//x", "PROPFIND", S + "/x", "", Writer, false, "answer", 0, 0, "", "", "", ""},
    {"RefusesAnUnknownShare", "share/nosuch/", "PROPFIND", S + "nosuch/", "", Writer, false, "answer", 0, 0, "", "",
     "", ""},
    {"RefusesAnExpiredShareNamingIt", "share/old/", "PROPFIND", S + "old/", "", Writer, false, "answer", 0, 0, "", "",
     "", "old"},
    {"GivesAPublicShareNoWriteAndAsksNoCredentials", "share/open/", "PUT", S + "open/", "", Anonymous, false,
     "answer", 1, 0, "/open/", S + "open/", "", "open"},
    {"AsksForCredentialsOnAPrivateShare", "share/docs/", "PROPFIND", S + "docs/", "", Anonymous, false, "challenge", 0,
     0, "", "", "", ""},
    {"GivesTheWriterTheWriteRight", "share/docs/", "MKCOL", S + "docs/", "", Writer, false, "answer", 1, 1, "/docs/",
     S + "docs/", "", "docs"},
    {"GivesTheReaderNoWriteRight", "share/docs/a.txt", "DELETE", S + "docs/a.txt", "", Reader, false, "answer", 1, 0,
     "/docs/a.txt", S + "docs/a.txt", "", "docs"},
    {"EndsTheBaseOfAFolderAddressWithoutSlashWithOne", "share/docs/sub", "PROPFIND", S + "docs/sub", "", Writer,
     false, "answer", 1, 1, "/docs/sub", S + "docs/sub/", "", "docs"},
    {"KeepsTheBaseOfAFileAsItsShareAddress", "share/docs/a.txt", "PROPFIND", S + "docs/a.txt", "", Writer, false,
     "answer", 1, 1, "/docs/a.txt", S + "docs/a.txt", "", "docs"},
    {"MapsADestinationInTheSameShare", "share/docs/a.txt", "MOVE", S + "docs/a.txt", S + "docs/sub/b.txt", Writer,
     false, "answer", 1, 1, "/docs/a.txt", S + "docs/a.txt", "/docs/sub/b.txt", "docs"},
    {"DropsADestinationInAnotherShare", "share/docs/a.txt", "COPY", S + "docs/a.txt", S + "other/b.txt", Writer,
     false, "answer", 1, 1, "/docs/a.txt", S + "docs/a.txt", "", "docs"},
    {"DropsADestinationThatClimbs", "share/docs/a.txt", "MOVE", S + "docs/a.txt", S + "docs/../other/b.txt", Writer,
     false, "answer", 1, 1, "/docs/a.txt", S + "docs/a.txt", "", "docs"},
    {"TakesTheWriteRightFromAPutOverTheLimit", "share/docs/new.txt", "PUT", S + "docs/new.txt", "", Writer, true,
     "answer", 1, 0, "/docs/new.txt", S + "docs/new.txt", "", "docs"},
    {"KeepsTheWriteRightOfOtherMethodsOverTheLimit", "share/docs/newdir", "MKCOL", S + "docs/newdir", "", Writer,
     true, "answer", 1, 1, "/docs/newdir", S + "docs/newdir", "", "docs"},
    {"LetsAPutUnderTheLimitWrite", "share/docs/new.txt", "PUT", S + "docs/new.txt", "", Writer, false, "answer", 1, 1,
     "/docs/new.txt", S + "docs/new.txt", "", "docs"},
    // The share's own folder outlives its writers; what lies in it does not.
    {"RefusesADeleteOfTheShareFolder", "share/docs/", "DELETE", S + "docs/", "", Writer, false, "answer", 0, 0, "", "",
     "", "docs"},
    {"RefusesADeleteOfTheShareFolderWithoutSlash", "share/docs", "DELETE", S + "docs", "", Writer, false, "answer", 0,
     0, "", "", "", "docs"},
    {"RefusesADeleteOfTheShareFolderThroughADot", "share/docs/./", "DELETE", S + "docs/./", "", Writer, false,
     "answer", 0, 0, "", "", "", "docs"},
    {"RefusesAMoveOfTheShareFolder", "share/docs/", "MOVE", S + "docs/", S + "docs/sub/moved", Writer, false, "answer",
     0, 0, "", "", "", "docs"},
    {"LetsTheWriterDeleteAFileInside", "share/docs/a.txt", "DELETE", S + "docs/a.txt", "", Writer, false, "answer", 1,
     1, "/docs/a.txt", S + "docs/a.txt", "", "docs"},
    {"LetsTheWriterDeleteAFolderInside", "share/docs/sub/", "DELETE", S + "docs/sub/", "", Writer, false, "answer", 1,
     1, "/docs/sub/", S + "docs/sub/", "", "docs"},
    {"LetsTheWriterMoveAFolderInside", "share/docs/sub/", "MOVE", S + "docs/sub/", S + "docs/moved", Writer, false,
     "answer", 1, 1, "/docs/sub/", S + "docs/sub/", "/docs/moved", "docs"},
    {"DropsACopyDestinationOntoTheShareFolder", "share/docs/a.txt", "COPY", S + "docs/a.txt", S + "docs/", Writer,
     false, "answer", 1, 1, "/docs/a.txt", S + "docs/a.txt", "", "docs"},
    {"DropsAMoveDestinationOntoTheShareFolder", "share/docs/sub/", "MOVE", S + "docs/sub/", S + "docs/.", Writer, false,
     "answer", 1, 1, "/docs/sub/", S + "docs/sub/", "", "docs"},
    // The check of a copy's or a move's destination, asked on the destination's own address.
    {"RefusesTheDestinationCheckOfACopyOntoTheShareFolder", "share/docs/", "COPY", S + "docs/", "", Writer, false,
     "answer", 0, 0, "", "", "", "docs"},
    {"RefusesTheDestinationCheckOfAMoveOntoTheShareFolder", "share/docs/", "MOVE", S + "docs/", "", Writer, false,
     "answer", 0, 0, "", "", "", "docs"},
    {"AnswersTheDestinationCheckOfAMoveInside", "share/docs/sub/b.txt", "MOVE", S + "docs/sub/b.txt", "", Writer,
     false, "answer", 1, 1, "/docs/sub/b.txt", S + "docs/sub/b.txt", "", "docs"},
    {"AnswersTheDestinationCheckOfACopyWithTheReadersRight", "share/docs/sub/b.txt", "COPY", S + "docs/sub/b.txt", "",
     Reader, false, "answer", 1, 0, "/docs/sub/b.txt", S + "docs/sub/b.txt", "", "docs"},
    {"RefusesTheDestinationCheckOfAMoveThroughALinkOut", "share/docs/l_other/b.txt", "MOVE",
     S + "docs/l_other/b.txt", "", Writer, false, "answer", 0, 0, "", "", "", "docs"},
    // A link in the share to a folder of another share leads nowhere.
    {"RefusesAPathThroughALinkOutOfTheShare", "share/docs/l_other/x.txt", "PROPFIND", S + "docs/l_other/x.txt", "",
     Writer, false, "answer", 0, 0, "", "", "", "docs"},
    {"RefusesAPutThroughALinkOutOfTheShare", "share/docs/l_other/new.txt", "PUT", S + "docs/l_other/new.txt", "",
     Writer, false, "answer", 0, 0, "", "", "", "docs"},
    {"DropsADestinationThroughALinkOutOfTheShare", "share/docs/a.txt", "MOVE", S + "docs/a.txt",
     S + "docs/l_other/b.txt", Writer, false, "answer", 1, 1, "/docs/a.txt", S + "docs/a.txt", "", "docs"},
};

class WebDAVCheck : public PluginTable, public ::testing::WithParamInterface<WebDAVCase>
{
public:
    void SetUp() override
    {
        PluginTable::SetUp();
        // The last argument is the limit in KB: 1024 bytes, which the 10-byte a.txt stays under
        // until big.bin is added.
        const int docs = addShare("docs", folder + "/docs", 0, 1);
        const int other = addShare("other", folder + "/other");
        // Its validity lies in the past, so "old" is expired.
        addShare("old", folder + "/old", 0, 0, "2000-01-01 00:00:00");
        // Public, so anonymous callers are answered without a challenge.
        addShare("open", folder + "/open", 1);
        Poco::File(folder + "/docs/sub").createDirectories();
        writeBytes(folder + "/docs/a.txt", 10);
        writeBytes(folder + "/other/x.txt", 10);
        // A link inside docs pointing to the folder of another share; every row that passes
        // through it is refused or has its destination dropped.
        ASSERT_EQ(0, ::symlink((folder + "/other").c_str(), (folder + "/docs/l_other").c_str()));
        guestId = addGuest(guest);
        // The row is already known in SetUp, so the rights can depend on its caller.
        const int write = GetParam().caller == Writer ? 1 : 0;
        plugin->shareStore().addUserToShare(docs, guestId, write);
        plugin->shareStore().addUserToShare(other, guestId, write);
    }

    std::string guest;
    int guestId = -1;
};

TEST_P(WebDAVCheck, AnswersAsTheTableSays)
{
    const WebDAVCase& row = GetParam();
    if (row.fillOverLimit)
        writeBytes(folder + "/docs/big.bin", 1100);
    // The query stays empty; everything the check reads comes from the request fields set below.
    MessagePtr message = request(row.operation, "");
    Mavrin::Data::VariantRow& fields = (*message)["HTTPRequest"];
    fields["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(row.method);
    fields["HTTPMethod"] = Mavrin::Data::VariantField(row.method);
    fields["HTTPFullURL"] = Mavrin::Data::VariantField(row.fullURL);
    if (!row.destination.empty())
        fields["DESTINATION"] = Mavrin::Data::VariantField(row.destination);
    if (row.caller != Anonymous)
        credentials(message, guest + ":guest-pass-1");

    // Called directly, followed by settleLaneJobs, before posted is read.
    plugin->onMessage(&dispatcher, message);
    settleLaneJobs();

    // No row uses "none" yet; it expects no answer at all.
    if (row.outcome == "none")
    {
        EXPECT_TRUE(dispatcher.posted.empty());
        return;
    }
    ASSERT_EQ(1u, dispatcher.posted.size());
    MessagePtr answer = dispatcher.posted.front();
    EXPECT_EQ(field(message, "SyncProxyService", "Token"), field(answer, "SyncProxyService", "Token"));
    if (row.outcome == "challenge")
    {
        EXPECT_NE("<absent>", field(answer, "HTTPResponse", "AUTHENTICATION_REALM"));
        EXPECT_EQ("<absent>", field(answer, "HTTPResponse", "ALLOW"));
        return;
    }
    Mavrin::Data::VariantRow& response = (*answer)["HTTPResponse"];
    // Both rights must be ints and never text.
    EXPECT_EQ(typeid(int), response["ALLOW"].value().type());
    EXPECT_EQ(typeid(int), response["ALLOW_WRITE"].value().type());
    EXPECT_EQ(row.allow, response["ALLOW"].getInt());
    EXPECT_EQ(row.allowWrite, response["ALLOW_WRITE"].getInt());
    // DIRNAME and DESTINATION are absolute paths under the test folder, while BASE and SHARENAME
    // stay as the address gives them.
    EXPECT_EQ(row.dirname.empty() ? "" : folder + row.dirname, field(answer, "HTTPResponse", "DIRNAME"));
    EXPECT_EQ(row.base, field(answer, "HTTPResponse", "BASE"));
    EXPECT_EQ(row.destinationPath.empty() ? "" : folder + row.destinationPath,
              field(answer, "HTTPResponse", "DESTINATION"));
    EXPECT_EQ(row.sharename, field(answer, "HTTPResponse", "SHARENAME"));
    // The answer has no body, only the response fields.
    EXPECT_EQ(0u, answer->getRawDataLen());
}

INSTANTIATE_TEST_SUITE_P(Table, WebDAVCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WebDAVCase>& info) { return info.param.name; });

class WebDAVCheckDetail : public PluginTable
{
};

TEST_F(WebDAVCheckDetail, RegisteredNameGetsNoAnswer)
{
    addShare("docs", folder + "/docs");
    // The registered request name itself, even for an existing share, draws no answer at all.
    MessagePtr message = request("START_WEBDAV_REQ", "");
    (*message)["HTTPRequest"]["WEBDAV_OPERATION"] = Mavrin::Data::VariantField("PROPFIND");
    deliver(message);
    EXPECT_TRUE(dispatcher.posted.empty());
}

TEST_F(WebDAVCheckDetail, BadSourceGetsTheXmlRefusal)
{
    // A request built with 69 as its last argument is refused in XML with no ALLOW field, and the
    // answer is already posted when onMessage returns, without settling lane jobs.
    MessagePtr message = request("share/docs/", "", 0, "", 69);
    (*message)["HTTPRequest"]["WEBDAV_OPERATION"] = Mavrin::Data::VariantField("PROPFIND");
    plugin->onMessage(&dispatcher, message);
    ASSERT_EQ(1u, dispatcher.posted.size());
    EXPECT_EQ("text/xml; charset=utf-8", field(dispatcher.posted[0], "HTTPResponse", "Content-Type"));
    EXPECT_EQ("<absent>", field(dispatcher.posted[0], "HTTPResponse", "ALLOW"));
}

} // namespace
} // namespace GuestWriteTest
