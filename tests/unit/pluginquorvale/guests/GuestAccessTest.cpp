// A guest logged in through the core: which paths lie in its shares, its
// three listings, and the permission answers on forwarded file operations,
// downloads, pictures and "GETFILE".

#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>

#include <gtest/gtest.h>

#include <Poco/Timestamp.h>

#include "../fixtures/GuestWriteFixture.h"
#include "guests/GuestAccess.h"

namespace GuestWriteTest {
namespace {

// Tests the guest side of the plug-in. doesGuestHaveAccess decides whether a path lies inside one
// of the logged-in guest's shares and sets the write flag. The listing operations answer through
// the dispatcher. Forwarded file operations return to the file manager carrying GUESTACCESS/ALLOW.
// Downloads and pictures go on to the user service or are answered with 403, and GETFILE is
// answered for allowed files only. SetUp builds three shares (writable, read-only, and one that
// expired in 2000) and links all of them to one guest. Each test then delivers messages and reads
// dispatcher.posted.
class GuestAccess : public PluginTable
{
public:
    void SetUp() override
    {
        PluginTable::SetUp();
        // The share folder is nested two levels deep so that its parent, /data/a, and a sibling
        // sharing its name prefix, /data/a/bc, can be tested.
        shareFolder = folder + "/data/a/b";
        writable = addShare("writable", shareFolder);
        readable = addShare("readable", folder + "/ro");
        // The expiry date lies in the past, so this share counts as expired.
        expired = addShare("expired", folder + "/gone", 0, 0, "2000-01-01 00:00:00");
        guestId = addGuest(guest);
        // The last argument is the write right: 1 for writable and expired, 0 for readable.
        plugin->shareStore().addUserToShare(writable, guestId, 1);
        plugin->shareStore().addUserToShare(readable, guestId, 0);
        plugin->shareStore().addUserToShare(expired, guestId, 1);
        // Gives the expired share a file so that a listing inside it has something to show.
        writeBytes(folder + "/gone/old.txt", 3);
    }

    MessagePtr guestMessage(const std::string& operation, const std::string& query = "")
    {
        // Role 30 with the guest's name; other tests use role 100, which doesGuestHaveAccess
        // refuses.
        return request(operation, query, 30, guest);
    }

    // The body's one path field as a forwarded operation carries it.
    MessagePtr forwarded(const std::string& operation, const std::string& formBody)
    {
        MessagePtr message = guestMessage(operation);
        // Addressed to this plug-in, as a forwarded operation is.
        message->destination = "quorvalepro";
        body(message, formBody);
        return message;
    }

    MessagePtr onlyPost()
    {
        // Expects exactly one post; with none it returns a null pointer, so the caller's
        // ASSERT_TRUE stops the test.
        EXPECT_EQ(1u, dispatcher.posted.size());
        return dispatcher.posted.empty() ? MessagePtr() : dispatcher.posted.front();
    }

    std::string shareFolder;
    std::string guest;
    // These ids stay -1 until SetUp stores what addGuest and addShare return.
    int guestId = -1;
    int writable = -1;
    int readable = -1;
    int expired = -1;
};

struct PathCase
{
    std::string name;
    std::string below; // appended to the test folder
    bool inside;
};

// gtest prints a row through this, so a failing case is shown by its name.
std::ostream& operator<<(std::ostream& out, const PathCase& row)
{
    return out << row.name;
}

class GuestPathTable : public GuestAccess, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(GuestPathTable, AdmitsOnlyPathsInsideTheShareFolder)
{
    MessagePtr message = guestMessage("downloadfile");
    bool write = false;
    // Only the writable share covers these paths, so an admitted path also sets write to true,
    // while a refused one leaves it false.
    EXPECT_EQ(GetParam().inside, plugin->guests()->doesGuestHaveAccess(message, folder + GetParam().below, write));
    EXPECT_EQ(GetParam().inside, write);
}

// Paths are compared whole component by component after "//" and "." are collapsed. Any ".." is
// refused, even when it comes back inside, as in "c/../d". A file of the expired share is refused,
// though the listings below still show it.
INSTANTIATE_TEST_SUITE_P(Paths, GuestPathTable,
                         ::testing::Values(PathCase{"TheFolderItself", "/data/a/b", true},
                                           PathCase{"AnItemBelowIt", "/data/a/b/c", true},
                                           PathCase{"TheFolderWithASlash", "/data/a/b/", true},
                                           PathCase{"DotAndDoubleSlashes", "/data/a//b/./c", true},
                                           PathCase{"ANameThatOnlyBeginsLikeIt", "/data/a/bc", false},
                                           PathCase{"AClimbOutOfIt", "/data/a/b/../x", false},
                                           PathCase{"AClimbThatComesBack", "/data/a/b/c/../d", false},
                                           PathCase{"ItsParent", "/data/a", false},
                                           PathCase{"AnExpiredSharesFile", "/gone/old.txt", false}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST_F(GuestAccess, RefusesOtherRolesAndUnknownGuestsAndLeavesWriteAlone)
{
    // Role 100 is refused even under the guest's own name.
    MessagePtr owner = request("downloadfile", "", 100, guest);
    bool write = true;
    EXPECT_FALSE(plugin->guests()->doesGuestHaveAccess(owner, shareFolder, write));
    MessagePtr stranger = request("downloadfile", "", 30, "nobody-here");
    EXPECT_FALSE(plugin->guests()->doesGuestHaveAccess(stranger, shareFolder, write));
    // A refusal leaves the write flag as the caller set it.
    EXPECT_TRUE(write);
    MessagePtr relative = guestMessage("downloadfile");
    // Removing the leading slash makes the path relative, and a relative path is refused.
    EXPECT_FALSE(plugin->guests()->doesGuestHaveAccess(relative, shareFolder.substr(1), write));
}

TEST_F(GuestAccess, TheFirstMatchingShareDecidesTheWriteRight)
{
    // Stored first, read only: it holds the writable share's folder.
    const int outer = addShare("outer", folder + "/data");
    // The guest's link to the writable share is removed and added again, so it is stored after the
    // link to the outer share.
    plugin->shareStore().deleteUsersForShare(writable);
    plugin->shareStore().addUserToShare(outer, guestId, 0);
    plugin->shareStore().addUserToShare(writable, guestId, 1);
    MessagePtr message = guestMessage("downloadfile");
    bool write = true;
    EXPECT_TRUE(plugin->guests()->doesGuestHaveAccess(message, shareFolder + "/x", write));
    // The outer share matches first and is read-only, so write stays false even though the inner
    // share is writable.
    EXPECT_FALSE(write);
}

TEST_F(GuestAccess, ListsEveryShareOfTheGuestExpiredOnesIncluded)
{
    MessagePtr message = guestMessage("getguestshares");
    deliver(message);
    MessagePtr answer = onlyPost();
    ASSERT_TRUE(answer);
    const std::string text = bodyOf(answer);
    // The list must open with the first share at offset 0, with nothing before it.
    EXPECT_EQ(0u, text.find("<shares><share>"));
    EXPECT_NE(std::string::npos, text.find("writable"));
    EXPECT_NE(std::string::npos, text.find("readable"));
    EXPECT_NE(std::string::npos, text.find("expired"));
    EXPECT_EQ("text/xml; charset=utf-8", field(answer, "HTTPResponse", "Content-Type"));
}

TEST_F(GuestAccess, ListsNoSharesForAnUnknownGuestAndNothingForTheOwner)
{
    MessagePtr stranger = request("getguestshares", "", 30, "nobody-here");
    deliver(stranger);
    MessagePtr answer = onlyPost();
    ASSERT_TRUE(answer);
    // An unknown guest gets an empty list instead of no answer.
    EXPECT_EQ("<shares></shares>", bodyOf(answer));
    dispatcher.posted.clear();
    MessagePtr owner = request("getguestshares", "", 100, "owner");
    deliver(owner);
    // The owner role gets only a no-content answer.
    EXPECT_TRUE(QuorvalePluginTest::saysNoContent(dispatcher.posted));
}

TEST_F(GuestAccess, FileListOfTheRootNamesEveryShare)
{
    MessagePtr message = guestMessage("getfilelist");
    // An empty path asks for the root, where each share is one entry and the parent path is empty.
    body(message, "path=");
    deliver(message);
    MessagePtr answer = onlyPost();
    ASSERT_TRUE(answer);
    const std::string text = bodyOf(answer);
    EXPECT_EQ(0u, text.find("<entries><meta><parentpath></parentpath></meta><entry>")) << text;
    EXPECT_NE(std::string::npos, text.find("expired"));
}

TEST_F(GuestAccess, FileListInsideAnExpiredShareStillLists)
{
    MessagePtr message = guestMessage("getfilelist");
    // Listing the expired share's folder works, although doesGuestHaveAccess refuses files in it.
    body(message, "path=" + folder + "/gone");
    deliver(message);
    MessagePtr answer = onlyPost();
    ASSERT_TRUE(answer);
    EXPECT_NE(std::string::npos, bodyOf(answer).find("<name>old.txt</name>")) << bodyOf(answer);
}

TEST_F(GuestAccess, FileListReadsALimitThatIsNoNumberAsNoLimitAndDropsAnUnknownFilter)
{
    for (const char* name : {"1.txt", "2.txt", "3.txt"})
        writeBytes(shareFolder + "/" + name, 1);
    MessagePtr message = guestMessage("getfilelist");
    // "many" is no number, so nothing is cut off; the unknown filter "video" is ignored, so the
    // .txt files are still listed.
    body(message, "limit=many&filter=video&path=" + shareFolder);
    deliver(message);
    MessagePtr answer = onlyPost();
    ASSERT_TRUE(answer);
    const std::string text = bodyOf(answer);
    EXPECT_NE(std::string::npos, text.find("<name>3.txt</name>")) << text;
    EXPECT_NE(std::string::npos, text.find("<totalrecords>3</totalrecords>")) << text;
}

TEST_F(GuestAccess, FileListOutsideTheSharesIsTheFallback)
{
    MessagePtr message = guestMessage("getfilelist");
    body(message, "path=" + folder);
    deliver(message);
    MessagePtr answer = onlyPost();
    ASSERT_TRUE(answer);
    // A folder outside every share gets this fixed fallback body.
    EXPECT_EQ("<filelistfail></filelistfail>", bodyOf(answer));
}

TEST_F(GuestAccess, FileListWithoutPathSendsNothingEvenForAnUnknownGuest)
{
    MessagePtr message = guestMessage("getfilelist");
    body(message, "start=0");
    deliver(message);
    MessagePtr stranger = request("getfilelist", "", 30, "nobody-here");
    body(stranger, "start=0");
    deliver(stranger);
    // Neither request is answered when the path field is missing, whoever asks.
    EXPECT_TRUE(dispatcher.posted.empty());
}

TEST_F(GuestAccess, DirectoryListsOfTheRootAndOfAShareFolder)
{
    Poco::File(shareFolder + "/inner").createDirectories();
    MessagePtr root = guestMessage("getdirectorylist");
    body(root, "directory=");
    deliver(root);
    MessagePtr inside = guestMessage("getdirectorylist");
    body(inside, "directory=" + shareFolder);
    deliver(inside);
    MessagePtr outside = guestMessage("getdirectorylist");
    body(outside, "directory=" + folder);
    deliver(outside);
    // The three answers are checked in the order they were delivered: root, share folder, outside
    // folder.
    ASSERT_EQ(3u, dispatcher.posted.size());
    EXPECT_EQ(0u, bodyOf(dispatcher.posted[0]).find("<directories><directory>"));
    EXPECT_NE(std::string::npos, bodyOf(dispatcher.posted[1]).find("<name>inner</name>"));
    // The folder outside the shares gives an empty list.
    EXPECT_EQ("<directories></directories>", bodyOf(dispatcher.posted[2]));
}

// A forwarded operation and the ALLOW value expected back; inQuery puts the form in the query
// rather than the body.
struct ForwardCase
{
    std::string name;
    std::string operation;
    std::string form; // "{W}" the writable share's folder, "{R}" the read-only one's, "{O}" outside
    bool inQuery;
    int allow;
};

std::ostream& operator<<(std::ostream& out, const ForwardCase& row)
{
    return out << row.name;
}

class ForwardTable : public GuestAccess, public ::testing::WithParamInterface<ForwardCase>
{
public:
    // Replaces every occurrence of each marker, so "copyto={W}/x&path={W}" gets the share folder
    // in both places.
    std::string fill(std::string text)
    {
        for (const auto& mark : {std::make_pair(std::string("{W}"), shareFolder),
                                 std::make_pair(std::string("{R}"), folder + "/ro"),
                                 std::make_pair(std::string("{O}"), folder + "/elsewhere")})
            for (std::string::size_type at; (at = text.find(mark.first)) != std::string::npos;)
                text.replace(at, mark.first.size(), mark.second);
        return text;
    }
};

TEST_P(ForwardTable, GoesBackToTheFileManagerWithTheAnswer)
{
    const ForwardCase& row = GetParam();
    // Uploads carry their path in the query; the other operations get an empty body here and their
    // form just below.
    MessagePtr message = row.inQuery ? guestMessage(row.operation, fill(row.form)) : forwarded(row.operation, "");
    if (!row.inQuery)
        body(message, fill(row.form));
    // The token is read before delivery so it can be checked against the one that comes back.
    const std::string token = field(message, "SyncProxyService", "Token");
    deliver(message);
    MessagePtr back = onlyPost();
    ASSERT_TRUE(back);
    // The answer is the same message object, changed in place and sent back.
    EXPECT_EQ(message.get(), back.get());
    EXPECT_EQ("explorer", back->destination);
    // START_GUEST_UPLOAD comes back as START_UPLOAD; every other operation keeps its name.
    EXPECT_EQ(row.operation == "START_GUEST_UPLOAD" ? "START_UPLOAD" : row.operation, back->operation);
    // ALLOW must be stored as an int, not as text.
    EXPECT_EQ(typeid(int), (*back)["GUESTACCESS"]["ALLOW"].value().type());
    EXPECT_EQ(row.allow, (*back)["GUESTACCESS"]["ALLOW"].getInt());
    EXPECT_EQ(token, field(back, "SyncProxyService", "Token"));
}

// %5C decodes to a backslash. Each backslash is then treated as "/", so "{W}/c%5C..%5C..%5C..%5Cx"
// climbs three levels above c and leaves the share. Copy needs both copyto and path to be allowed,
// and move needs both fromname and toname. A missing path or the bad escape %zz gives 0.
INSTANTIATE_TEST_SUITE_P(
    Forwards, ForwardTable,
    ::testing::Values(ForwardCase{"CreateFolderInAWritableShare", "createfolder", "path={W}&name=n", false, 1},
                      ForwardCase{"CreateFolderInAReadOnlyShare", "createfolder", "path={R}&name=n", false, 0},
                      ForwardCase{"CreateFolderOutsideTheShares", "createfolder", "path={O}&name=n", false, 0},
                      ForwardCase{"CreateFolderThroughBackslashesThatClimb", "createfolder",
                                  "path={W}%5C..%5C..%5Cx&name=n", false, 0},
                      // Judged as the file manager acts on it, with each backslash made "/".
                      ForwardCase{"CreateFolderThroughBackslashesBelowTheShareThatClimbOut", "createfolder",
                                  "path={W}/c%5C..%5C..%5C..%5Cx&name=n", false, 0},
                      ForwardCase{"CreateFolderWithoutPath", "createfolder", "name=n", false, 0},
                      ForwardCase{"RenameInAWritableShare", "renamefile", "path={W}&name=a&newname=b", false, 1},
                      ForwardCase{"RenameInAReadOnlyShare", "renamefile", "path={R}&name=a&newname=b", false, 0},
                      ForwardCase{"DeleteInAWritableShare", "deletefile", "path={W}&name=a", false, 1},
                      ForwardCase{"DeleteInAReadOnlyShare", "deletefile", "path={R}&name=a", false, 0},
                      ForwardCase{"CopyWithinAWritableShare", "copyfile", "copyto={W}/x&path={W}&name=a", false, 1},
                      ForwardCase{"CopyFromARefusedFolder", "copyfile", "copyto={W}&path={O}&name=a", false, 0},
                      ForwardCase{"CopyIntoAReadOnlyShare", "copyfile", "copyto={R}&path={W}&name=a", false, 0},
                      ForwardCase{"MoveWithinAWritableShare", "renameormove", "fromname={W}/a&toname={W}/b", false,
                                  1},
                      ForwardCase{"MoveOutOfTheShare", "renameormove", "fromname={W}/a&toname={O}/b", false, 0},
                      ForwardCase{"UploadIntoAWritableShare", "START_GUEST_UPLOAD", "path={W}/sub", true, 1},
                      ForwardCase{"UploadIntoAReadOnlyShare", "START_GUEST_UPLOAD", "path={R}", true, 0},
                      ForwardCase{"UploadThatClimbs", "START_GUEST_UPLOAD", "path={W}/../../x", true, 0},
                      ForwardCase{"UploadThroughBackslashesThatClimbOut", "START_GUEST_UPLOAD",
                                  "path={W}/c%5C..%5C..%5C..%5Cx", true, 0},
                      ForwardCase{"UploadWithABadEscape", "START_GUEST_UPLOAD", "path=%zz", true, 0}),
    [](const ::testing::TestParamInfo<ForwardCase>& info) { return info.param.name; });

TEST_F(GuestAccess, AllowedDownloadsAndPicturesGoToTheCoresUserService)
{
    writeBytes(shareFolder + "/a.jpg", 10);
    for (const char* operationName : {"downloadfile", "getfsthumbimage", "getfsslideimage"})
    {
        dispatcher.posted.clear();
        const std::string operation = operationName;
        // downloadfile names its file in "filepath", while the picture operations use "name".
        const std::string key = operation == "downloadfile" ? "filepath" : "name";
        MessagePtr message = guestMessage(operation, key + "=" + shareFolder + "/a.jpg");
        deliver(message);
        MessagePtr forward = onlyPost();
        ASSERT_TRUE(forward) << operation;
        EXPECT_EQ(message.get(), forward.get());
        // Allowed requests are forwarded to UserManager as the same message with ALLOW 1, not
        // answered here.
        EXPECT_EQ("UserManager", forward->destination);
        EXPECT_EQ(operation, forward->operation);
        EXPECT_EQ(1, (*forward)["GUESTACCESS"]["ALLOW"].getInt());
    }
}

TEST_F(GuestAccess, RefusedDownloadsAndPicturesAreNotForwardedButAnswered403)
{
    // The four cases are: outside the shares, a climb out, a bad escape, and no filepath at all.
    for (const std::string& query : {std::string("filepath=") + folder + "/elsewhere/a.txt",
                                     std::string("filepath=") + shareFolder + "/../../x", std::string("filepath=%zz"),
                                     std::string("other=1")})
    {
        for (bool guestAsks : {true, false})
        {
            dispatcher.posted.clear();
            // The second variant is an owner-role thumbnail request inside the share, which is
            // also refused.
            MessagePtr message = guestAsks ? guestMessage("downloadfile", query)
                                           : request("getfsthumbimage", "name=" + shareFolder + "/a.jpg", 100, "owner");
            deliver(message);
            MessagePtr answer = onlyPost();
            ASSERT_TRUE(answer) << query;
            EXPECT_EQ("SyncProxyService", answer->destination) << query;
            EXPECT_EQ((*message)["SyncProxyService"]["Token"].getString(),
                      (*answer)["SyncProxyService"]["Token"].getString());
            // A refusal is answered to SyncProxyService with the request's token and status 403.
            EXPECT_EQ(403, (*answer)["HTTPResponse"]["Status"].getInt()) << query;
        }
    }
}

TEST_F(GuestAccess, RefusedDownloadsFromInsideTheSystemStaySilent)
{
    MessagePtr message = guestMessage("downloadfile", std::string("filepath=") + folder + "/elsewhere/a.txt");
    // Without a SyncProxyService row there is nowhere to send the 403, so nothing is posted.
    message->rows().erase("SyncProxyService");
    deliver(message);
    EXPECT_TRUE(dispatcher.posted.empty());
}

TEST_F(GuestAccess, GetFileAnswersOnlyAnAllowedFileWithAllowAlone)
{
    MessagePtr allowed = guestMessage("GETFILE");
    (*allowed)["HTTPRequest"]["FILEPATH"] = Mavrin::Data::VariantField(shareFolder + "/a.txt");
    deliver(allowed);
    MessagePtr refused = guestMessage("GETFILE");
    (*refused)["HTTPRequest"]["FILEPATH"] = Mavrin::Data::VariantField(folder + "/elsewhere/a.txt");
    // The refused GETFILE must post nothing, so the single post below belongs to the allowed one.
    deliver(refused);

    MessagePtr answer = onlyPost();
    ASSERT_TRUE(answer);
    EXPECT_EQ("SyncProxyService", answer->destination);
    EXPECT_EQ("SYNC", answer->operation);
    EXPECT_EQ("quorvalepro", answer->source);
    EXPECT_EQ(field(allowed, "SyncProxyService", "Token"), field(answer, "SyncProxyService", "Token"));
    // The response row holds ALLOW and nothing else, and the message carries no raw data.
    ASSERT_EQ(1u, (*answer)["HTTPResponse"].fields().size());
    EXPECT_EQ(1, (*answer)["HTTPResponse"]["ALLOW"].getInt());
    EXPECT_EQ(0u, answer->getRawDataLen());
}

} // namespace
} // namespace GuestWriteTest
