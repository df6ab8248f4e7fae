// A link placed in a shared folder never leads a guest out of the share:
// for each kind of link target, in a public and a private share, tried as
// anonymous visitor, reader and writer, through every way the share plug-in
// hands out, lists, zips or writes a path. The same ways reach an entry
// inside the share, so every refusal is the link's and not the way's.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "../fixtures/GuestWriteFixture.h"
#include "zip/ZipJobs.h"

namespace GuestWriteTest {
namespace {

// Where the link l_out inside the share points. Each choice lies outside the shared folder.
enum class Target
{
    OtherRootFolder, // a folder of the storage root that is not shared
    OutsideTheRoots,
    AppProfile,
    FileSystemRoot
};

// Turned into addShare's last argument: 1 for a public share, 0 for a private one.
enum class Access
{
    PublicShare,
    PrivateShare
};

// Anonymous requests carry no guest. Reader and Writer are guests added to the share, the Writer
// with the write flag set.
enum class Visitor
{
    Anonymous,
    Reader,
    Writer
};

struct LinkCase
{
    std::string name;
    Target target;
    Access access;
    Visitor visitor;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& row)
{
    return out << row.name;
}

// Written into every file created behind the link. Finding it in any answer body means the content
// behind the link went out.
const char* const kSecret = "beyond-the-share";

// Each row gets a fresh shared folder holding in.txt and inside/in.jpg, a link l_out from it to
// the row's target, and a share registered under a unique name. A Reader or Writer row also gets a
// guest added to that share.
class ShareLinks : public PluginTable, public ::testing::WithParamInterface<LinkCase>
{
public:
    void SetUp() override
    {
        PluginTable::SetUp();
        const LinkCase& row = GetParam();
        shareName = unique("links");
        shared = folder + "/shared";
        Poco::File(shared + "/inside").createDirectories();
        writeText(shared + "/in.txt", "inside");
        writeText(shared + "/inside/in.jpg", "not really a picture");

        // Every target is an absolute path, so the link leads out of the share whichever folder
        // the test works in.
        switch (row.target)
        {
        case Target::OtherRootFolder:
            targetFolder = folder + "/other";
            break;
        case Target::OutsideTheRoots:
            targetFolder = runtime()->appRoot() + "/" + unique("outside");
            break;
        case Target::AppProfile:
            targetFolder = runtime()->appRoot() + "/profile";
            break;
        case Target::FileSystemRoot:
            targetFolder = "/";
            break;
        }
        // The file-system root gets nothing written; its own files stand in.
        if (row.target == Target::FileSystemRoot)
        {
            // Relative to the target folder, so requests name "l_out/etc/passwd" below the share.
            targetFile = "etc/passwd";
        }
        else
        {
            // A unique name keeps runs and rows from colliding in folders that outlive the
            // fixture, such as the app profile.
            targetFile = unique("o") + ".txt";
            Poco::File(targetFolder).createDirectories();
            writeText(targetFolder + "/" + targetFile, kSecret);
            writeText(targetFolder + "/" + targetFile + ".jpg", kSecret);
            // Only these two files are recorded, and TearDown unlinks them.
            made.push_back(targetFolder + "/" + targetFile);
            made.push_back(targetFolder + "/" + targetFile + ".jpg");
        }
        // Any failure here stops the row before a share exists, so no check runs against a missing
        // link.
        ASSERT_EQ(0, ::symlink(targetFolder.c_str(), (shared + "/l_out").c_str()));

        shareId = addShare(shareName, shared, row.access == Access::PublicShare ? 1 : 0);
        if (row.visitor != Visitor::Anonymous)
        {
            guestId = addGuest(guest);
            ASSERT_NE(-1, guestId);
            // The third argument is 1 for the Writer and 0 for the Reader; guestId was just
            // checked not to be -1.
            plugin->shareStore().addUserToShare(shareId, guestId, row.visitor == Visitor::Writer ? 1 : 0);
        }
    }

    void TearDown() override
    {
        for (const std::string& path : made)
            ::unlink(path.c_str());
        PluginTable::TearDown();
    }

    static void writeText(const std::string& path, const std::string& content)
    {
        std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
        out << content;
    }

    // A request of this row's visitor: a guest logged in through the core, or nobody.
    MessagePtr visitorRequest(const std::string& operation, const std::string& query = "")
    {
        const bool anonymous = GetParam().visitor == Visitor::Anonymous;
        // An anonymous request passes 0 and an empty name; a guest request passes the fixture's
        // guest.
        MessagePtr message = request(operation, query, anonymous ? 0 : 30, anonymous ? "" : guest);
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_FULL_URL] =
            Mavrin::Data::VariantField("/app/quorvalepro/" + operation);
        return message;
    }

    std::vector<MessagePtr> openShare(const std::string& below, const std::string& query = "")
    {
        // The dispatcher's posted list is cleared first, so the returned vector holds only the
        // answers to this request.
        dispatcher.posted.clear();
        MessagePtr message = visitorRequest("share/" + shareName + "/" + below, query);
        plugin->onGetShare(&dispatcher, message);
        return dispatcher.posted;
    }

    // A public share may be read by anyone. A private one may be read only by a guest added to it,
    // whether Reader or Writer.
    bool mayRead() const
    {
        return GetParam().access == Access::PublicShare || GetParam().visitor != Visitor::Anonymous;
    }
    // Only a Writer in a private share may write. A Writer row in a public share expects no write.
    bool mayWrite() const { return GetParam().access == Access::PrivateShare && GetParam().visitor == Visitor::Writer; }
    bool isGuest() const { return GetParam().visitor != Visitor::Anonymous; }

    // Nothing of what lies behind the link went out: no file handed to the
    // sender, no picture, no zip job, not its content, not its name.
    void expectNothingLeaked(const std::vector<MessagePtr>& answers, const std::string& way)
    {
        for (const MessagePtr& answer : answers)
        {
            // Every answer must leave the send-file field unset, which field reports as
            // "<absent>".
            EXPECT_EQ("<absent>", field(answer, Mavrin::Constants::HTTP_RESPONSE_ROW,
                                        Mavrin::Constants::HTTP_SEND_FILE))
                << way;
            EXPECT_NE("image/jpeg", field(answer, Mavrin::Constants::HTTP_RESPONSE_ROW, "Content-Type")) << way;
            const std::string body = bodyOf(answer);
            EXPECT_EQ(std::string::npos, body.find(kSecret)) << way;
            EXPECT_EQ(std::string::npos, body.find("<result><id>")) << way;
        }
        // The zip job list must stay empty after every way tried, not just after the zip start.
        EXPECT_TRUE(plugin->zip()->jobs().empty()) << way;
    }

    // A refused page or file is answered as a missing one, or with the
    // credential challenge when the visitor may not even read the share.
    void expectAbsent(const std::vector<MessagePtr>& answers, const std::string& way)
    {
        expectNothingLeaked(answers, way);
        // Checked after the leak check, so a stray answer still reports what it leaked. When the
        // visitor may not read, the status is left unchecked.
        ASSERT_EQ(1u, answers.size()) << way;
        if (mayRead())
        {
            EXPECT_EQ("404", field(answers[0], Mavrin::Constants::HTTP_RESPONSE_ROW, "Status")) << way;
        }
    }

    std::string shareName;
    std::string shared;
    std::string targetFolder;
    std::string targetFile;
    std::vector<std::string> made;
    std::string guest;
    int shareId = -1;
    int guestId = -1;
};

// The three views are tried in turn. Visitors who may not read are held only to one answer and no
// leak.
TEST_P(ShareLinks, FolderPagesDoNotListTheLink)
{
    for (const char* view : {"list", "gallery", "music"})
    {
        const std::vector<MessagePtr> answers = openShare("", std::string("vm=") + view);
        expectNothingLeaked(answers, view);
        ASSERT_EQ(1u, answers.size()) << view;
        if (!mayRead())
            continue;
        const std::string page = bodyOf(answers[0]);
        EXPECT_EQ(std::string::npos, page.find("l_out")) << view;
        if (std::string(view) == "list")
        {
            // In the list view, in.txt must appear, so a page without "l_out" cannot pass just by
            // being empty.
            EXPECT_NE(std::string::npos, page.find("in.txt")) << "the inside entries are listed";
        }
    }
}

// Each way is tried with a path below l_out. The ".jpg" copies give the picture view and thumbnail
// a picture-named target.
TEST_P(ShareLinks, PagesFilesPicturesAndZipJobsBehindTheLinkAreAbsent)
{
    expectAbsent(openShare("l_out/", "vm=list"), "folder page");
    expectAbsent(openShare("l_out/" + targetFile), "download");
    expectAbsent(openShare("l_out/" + targetFile, "action=download"), "download as attachment");
    expectAbsent(openShare("l_out/" + targetFile + ".jpg", "viewsize=1"), "picture view");
    expectAbsent(openShare("l_out/" + targetFile + ".jpg", "thumbsize=1"), "thumbnail");
    expectAbsent(openShare("l_out/", "startzip=1"), "zip start");

    // The same ways reach a file inside the share.
    const std::vector<MessagePtr> inside = openShare("in.txt");
    ASSERT_EQ(1u, inside.size());
    // The control case: a visitor who may read is sent in.txt itself, anyone else nothing.
    EXPECT_EQ(mayRead() ? shared + "/in.txt" : "<absent>",
              field(inside[0], Mavrin::Constants::HTTP_RESPONSE_ROW, Mavrin::Constants::HTTP_SEND_FILE));
}

TEST_P(ShareLinks, AnUploadThroughTheLinkCreatesNothing)
{
    // A folder name that must never come to exist. For "/" it sits at the top of the file system;
    // otherwise it goes inside the target folder, e.g. "/app/other" gives "/app/other/made-…".
    const std::string never = targetFolder == "/" ? "/" + unique("never-made") : targetFolder + "/" + unique("made");
    // Cuts the target folder and its slash off again, so the upload names the same spot as seen
    // through the link: "l_out/made-…/deeper".
    const std::string below = never.substr(targetFolder == "/" ? 1 : targetFolder.size() + 1);
    MessagePtr message =
        visitorRequest("START_UPLOAD", "dirname=" + shareName + "/l_out/" + below + "/deeper&sharename=" + shareName);
    dispatcher.posted.clear();
    deliver(message);
    ASSERT_EQ(1u, dispatcher.posted.size());
    // Any ALLOW value but "1" counts as refused; the path itself must not appear on disk either.
    EXPECT_NE("1", field(dispatcher.posted[0], Mavrin::Constants::HTTP_RESPONSE_ROW, "ALLOW"));
    EXPECT_FALSE(Poco::File(never).exists());

    // Inside the share the same upload is taken, by the writer alone.
    MessagePtr inside =
        visitorRequest("START_UPLOAD", "dirname=" + shareName + "/inside/new&sharename=" + shareName);
    dispatcher.posted.clear();
    deliver(inside);
    ASSERT_EQ(1u, dispatcher.posted.size());
    // Both the answer and the disk must agree with mayWrite: a Writer in a private share gets "1"
    // and the folder, everyone else gets neither.
    EXPECT_EQ(mayWrite(), field(dispatcher.posted[0], Mavrin::Constants::HTTP_RESPONSE_ROW, "ALLOW") == "1");
    EXPECT_EQ(mayWrite(), Poco::File(shared + "/inside/new").exists());
}

// Each WebDAV method is tried on the same file behind the link. Neither read nor write permission
// may come back as "1".
TEST_P(ShareLinks, WebDAVChecksRefuseThePathsBehindTheLink)
{
    for (const char* method : {"PROPFIND", "GET", "PUT", "DELETE", "MKCOL"})
    {
        dispatcher.posted.clear();
        MessagePtr message = visitorRequest("share/" + shareName + "/l_out/" + targetFile);
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW]["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(method);
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_METHOD] =
            Mavrin::Data::VariantField(method);
        plugin->onGetShare(&dispatcher, message);
        ASSERT_EQ(1u, dispatcher.posted.size()) << method;
        EXPECT_NE("1", field(dispatcher.posted[0], Mavrin::Constants::HTTP_RESPONSE_ROW, "ALLOW")) << method;
        EXPECT_NE("1", field(dispatcher.posted[0], Mavrin::Constants::HTTP_RESPONSE_ROW, "ALLOW_WRITE")) << method;
    }

    // A copy inside the share with the link as its destination gets none.
    dispatcher.posted.clear();
    // The source in.txt lies inside the share while the destination lies behind the link.
    MessagePtr copy = visitorRequest("share/" + shareName + "/in.txt");
    (*copy)[Mavrin::Constants::HTTP_REQUEST_ROW]["WEBDAV_OPERATION"] = Mavrin::Data::VariantField("COPY");
    (*copy)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_METHOD] = Mavrin::Data::VariantField("COPY");
    (*copy)[Mavrin::Constants::HTTP_REQUEST_ROW]["DESTINATION"] =
        Mavrin::Data::VariantField("/app/quorvalepro/share/" + shareName + "/l_out/copied.txt");
    plugin->onGetShare(&dispatcher, copy);
    ASSERT_EQ(1u, dispatcher.posted.size());
    // A visitor who may read keeps ALLOW for the source, but the destination comes back empty. For
    // other visitors only the single answer is required.
    if (mayRead())
    {
        EXPECT_EQ("1", field(dispatcher.posted[0], Mavrin::Constants::HTTP_RESPONSE_ROW, "ALLOW"));
        EXPECT_EQ("", field(dispatcher.posted[0], Mavrin::Constants::HTTP_RESPONSE_ROW, "DESTINATION"));
    }
}

TEST_P(ShareLinks, FileManagerForwardsRefuseThePathsBehindTheLink)
{
    const std::string behind = shared + "/l_out/" + targetFile;
    struct Forward
    {
        std::string operation;
        std::string form;
    };
    // The six forwards cover a path behind the link as the thing acted on, and as the destination
    // of a copy or move whose source is inside the share.
    const std::vector<Forward> forwards = {
        {"createfolder", "path=" + shared + "/l_out&name=n"},
        {"renamefile", "path=" + behind + "&name=a&newname=b"},
        {"deletefile", "path=" + behind + "&name=a"},
        {"copyfile", "copyto=" + shared + "/inside&path=" + behind + "&name=a"},
        {"copyfile", "copyto=" + shared + "/l_out&path=" + shared + "/in.txt&name=a"},
        {"renameormove", "fromname=" + shared + "/in.txt&toname=" + behind + ".moved"},
    };
    for (const Forward& forward : forwards)
    {
        dispatcher.posted.clear();
        MessagePtr message = visitorRequest(forward.operation);
        // Addressed to the plug-in itself, so deliver routes the form there.
        message->destination = "quorvalepro";
        body(message, forward.form);
        deliver(message);
        ASSERT_EQ(1u, dispatcher.posted.size()) << forward.form;
        // Every forward must come back with GUESTACCESS ALLOW set to 0.
        EXPECT_EQ(0, (*dispatcher.posted[0])["GUESTACCESS"]["ALLOW"].getInt()) << forward.form;
    }
    dispatcher.posted.clear();
    MessagePtr upload = visitorRequest("START_GUEST_UPLOAD", "path=" + shared + "/l_out");
    deliver(upload);
    ASSERT_EQ(1u, dispatcher.posted.size());
    EXPECT_EQ(0, (*dispatcher.posted[0])["GUESTACCESS"]["ALLOW"].getInt());

    // Downloads and pictures behind the link are refused (403), never forwarded;
    // the core's file check goes unanswered.
    dispatcher.posted.clear();
    MessagePtr download = visitorRequest("downloadfile", "filepath=" + behind);
    deliver(download);
    MessagePtr thumb = visitorRequest("getfsthumbimage", "name=" + behind + ".jpg");
    deliver(thumb);
    MessagePtr file = visitorRequest("GETFILE");
    (*file)[Mavrin::Constants::HTTP_REQUEST_ROW]["FILEPATH"] = Mavrin::Data::VariantField(behind);
    deliver(file);
    // Three requests give two answers: the download and the thumbnail are refused, and the GETFILE
    // check produces none.
    ASSERT_EQ(2u, dispatcher.posted.size());
    for (const MessagePtr& answer : dispatcher.posted)
    {
        EXPECT_EQ("SyncProxyService", answer->destination);
        EXPECT_EQ(403, (*answer)["HTTPResponse"]["Status"].getInt());
    }

    // Inside the share the guest's own right decides.
    dispatcher.posted.clear();
    MessagePtr allowed = visitorRequest("downloadfile", "filepath=" + shared + "/in.txt");
    deliver(allowed);
    ASSERT_EQ(1u, dispatcher.posted.size());
    // For a path inside the share, a guest's download goes on to UserManager, while an anonymous
    // one is answered through SyncProxyService.
    EXPECT_EQ(isGuest() ? "UserManager" : "SyncProxyService", dispatcher.posted[0]->destination);
}

TEST_P(ShareLinks, GuestListingsLeaveTheLinkOut)
{
    MessagePtr files = visitorRequest("getfilelist");
    body(files, "path=" + shared);
    MessagePtr behind = visitorRequest("getfilelist");
    body(behind, "path=" + shared + "/l_out");
    MessagePtr folders = visitorRequest("getdirectorylist");
    body(folders, "directory=" + shared);
    MessagePtr foldersBehind = visitorRequest("getdirectorylist");
    body(foldersBehind, "directory=" + shared + "/l_out");
    dispatcher.posted.clear();
    // The four requests are delivered in order, so the answers are checked by position: share
    // files, files behind the link, share folders, folders behind the link.
    for (MessagePtr* message : {&files, &behind, &folders, &foldersBehind})
        deliver(*message);
    if (!isGuest())
    {
        // Only guests get listings; anybody else is told there is nothing.
        ASSERT_EQ(4u, dispatcher.posted.size());
        for (const MessagePtr& answer : dispatcher.posted)
            EXPECT_TRUE(QuorvalePluginTest::saysNoContent({answer})) << "only guests get listings";
        return;
    }
    ASSERT_EQ(4u, dispatcher.posted.size());
    const std::string fileList = bodyOf(dispatcher.posted[0]);
    EXPECT_NE(std::string::npos, fileList.find("<name>in.txt</name>")) << fileList;
    EXPECT_EQ(std::string::npos, fileList.find("l_out")) << fileList;
    // A listing asked for behind the link fails outright rather than listing the target folder.
    EXPECT_EQ("<filelistfail></filelistfail>", bodyOf(dispatcher.posted[1]));
    const std::string folderList = bodyOf(dispatcher.posted[2]);
    EXPECT_NE(std::string::npos, folderList.find("<name>inside</name>")) << folderList;
    EXPECT_EQ(std::string::npos, folderList.find("l_out")) << folderList;
    // The folder listing behind the link comes back empty.
    EXPECT_EQ("<directories></directories>", bodyOf(dispatcher.posted[3]));
}

// Builds every combination: 4 targets × 2 accesses × 3 visitors = 24 rows. Each name joins the
// three parts, e.g. ToTheAppProfileInAPrivateShareForAWriter, and is unique because each pair
// label is.
std::vector<LinkCase> allCases()
{
    const std::pair<Target, const char*> targets[] = {{Target::OtherRootFolder, "ToAnotherRootFolder"},
                                                      {Target::OutsideTheRoots, "ToAFolderOutsideTheRoots"},
                                                      {Target::AppProfile, "ToTheAppProfile"},
                                                      {Target::FileSystemRoot, "ToTheFileSystemRoot"}};
    const std::pair<Access, const char*> accesses[] = {{Access::PublicShare, "InAPublicShare"},
                                                       {Access::PrivateShare, "InAPrivateShare"}};
    const std::pair<Visitor, const char*> visitors[] = {
        {Visitor::Anonymous, "ForAnonymous"}, {Visitor::Reader, "ForAReader"}, {Visitor::Writer, "ForAWriter"}};
    std::vector<LinkCase> cases;
    for (const auto& target : targets)
        for (const auto& access : accesses)
            for (const auto& visitor : visitors)
                cases.push_back(LinkCase{std::string(target.second) + access.second + visitor.second, target.first,
                                         access.first, visitor.first});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, ShareLinks, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

} // namespace
} // namespace GuestWriteTest
