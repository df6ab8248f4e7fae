// Zip jobs of share folders: start, poll and fetch; what the archive holds
// and leaves out; the size limit; failed and unknown jobs; jobs nobody polls.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Timestamp.h>

#include "LogCapture.h"
#include "../fixtures/MediaFixture.h"
#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/RequestForm.h"
#include "support/FolderScan.h"
#include "zip/CompressFolderActivity.h"
#include "downloads/Downloads.h"
#include "zip/ZipJobs.h"
#include "zip/ZipSpool.h"

namespace MediaTest {
namespace {

using Mavrin::Quorvale::CompressFolderActivity;

// Returns the text between the first `open` and the next `close` after it, or an empty string when
// either marker is missing; e.g. between("<id>ab</id>", "<id>", "</id>") gives "ab".
std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    std::string::size_type at = text.find(open);
    if (at == std::string::npos)
        return std::string();
    // Moves past the opening marker so the search for `close` starts after it and never matches
    // inside it.
    at += open.size();
    std::string::size_type end = text.find(close, at);
    return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

// A set compares archive entries without regard to the order the archive lists them in.
std::set<std::string> asSet(const std::vector<std::string>& names)
{
    return std::set<std::string>(names.begin(), names.end());
}

// Lists only the direct entries of a folder, in the iterator's order, so callers sort or build a
// set before comparing.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    return names;
}

// The vector is taken by value, so the caller's copy keeps its order.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a started plug-in with one share on the fixture's folder; every helper builds its
// request path from that share's name.
class ZipJobs : public MediaPlugin
{
protected:
    void SetUp() override
    {
        MediaPlugin::SetUp();
        startPlugin();
        share = addShare(folder);
        // A failed share creation stops the test here, before any helper dereferences `share`.
        ASSERT_TRUE(share);
    }

    // One zip query on the folder; the answer it posted, if any.
    MessagePtr zip(const std::string& query, const std::string& target, int guestId = -1)
    {
        // The request always names the share's root page; the folder actually zipped is the
        // `target` argument.
        MessagePtr message = request("share/" + share->sharename + "/", query);
        // The client address header is added only when a test has set `address`.
        if (!address.empty())
            (*message)["HTTPRequest"]["HTTPClientIP"] = Mavrin::Data::VariantField(address);
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(message, form);
        // Counts the posted messages first, so an answer is returned only when the call posted
        // exactly one new message; none or several give a null pointer.
        const std::size_t before = dispatcher.posted.size();
        // Every query sent through this helper carries a zip key, so a false return, meaning the
        // query was not handled as a zip query, fails the test.
        EXPECT_TRUE(plugin->zip()->answerZipQuery(message, form, *share, target, guestId));
        // The token is read back from the request after the call, to be replayed in a later
        // SEND_FILE_COMPLETE message.
        lastToken = field(message, "SyncProxyService", "Token");
        if (dispatcher.posted.size() != before + 1)
            return MessagePtr();
        return dispatcher.posted.back();
    }

    // Starts a job on the folder and waits for its worker to end; its id.
    std::string zipAndWait(const std::string& target)
    {
        MessagePtr answer = zip("startzip=1", target);
        EXPECT_TRUE(answer);
        if (!answer)
            return std::string();
        // The id is cut out of the answer, and the next line checks that the whole body is exactly
        // that envelope, so any extra text fails.
        const std::string id = between(bodyOf(answer), "<result><id>", "</id></result>");
        EXPECT_EQ("<result><id>" + id + "</id></result>", bodyOf(answer));
        EXPECT_EQ(1u, plugin->zip()->jobs().count(id));
        // Waiting on the worker makes later checks on the archive and the job's fields
        // deterministic; an id that is not in the table is returned without waiting.
        if (plugin->zip()->jobs().count(id))
            plugin->zip()->jobs().at(id)->activity().wait();
        return id;
    }

    // The error page is built by the plug-in itself, so tests compare whole pages without copying
    // its markup.
    std::string errorPage(const std::string& text) const { return plugin->getErrorHTML(text); }
    // Archives live in the plug-in's spool, whatever folder they hold.
    std::string archiveOf(const std::string&, const std::string& id) const
    {
        // For id "ab" this gives "<spool folder>/myzorvikcloud_ab.zip".
        return plugin->zip()->spool().folder() + "/myzorvikcloud_" + id + ".zip";
    }

    boost::shared_ptr<Mavrin::Quorvale::Quorvale> share;
    // Overwritten by each call to zip().
    std::string lastToken;
    // The address the queries come from; one job at a time each, as no credentials are sent.
    std::string address;
};

TEST_F(ZipJobs, StartPollAndDownloadSendsAValidArchiveThatGoesOnceSent)
{
    // Files at three depths, one of 10000 bytes, so the archive is checked for nested paths and
    // for content larger than a few bytes.
    writeFile(folder + "/a.txt", "alpha");
    Poco::File(folder + "/sub/deeper").createDirectories();
    writeFile(folder + "/sub/b.txt", "bravo");
    writeFile(folder + "/sub/deeper/c.txt", std::string(10000, 'c'));

    const std::string id = zipAndWait(folder);
    // 128 random bits in hex.
    ASSERT_EQ(32u, id.size()) << id;
    // Together with the length check, only lowercase hex digits are accepted.
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef")) << id;
    EXPECT_EQ("<result><finished>1</finished></result>", bodyOf(zip("zipstatus=1&id=" + id, folder)));
    const std::string archive = archiveOf(folder, id);
    ASSERT_TRUE(Poco::File(archive).exists());

    // The spool's byte count equals this archive's size, so the job's archive is all the spool
    // holds.
    EXPECT_EQ(plugin->zip()->spool().used(), Poco::File(archive).getSize());
    // Nothing of the job ever appears in the shared folder.
    const std::vector<std::string> expectedNames = {"a.txt", "sub"};
    EXPECT_EQ(expectedNames, sorted(namesIn(folder)));

    // The download answer asks the core to send the spooled archive and names the service to
    // notify when sending is complete.
    MessagePtr sent = zip("downloadaszip=1&id=" + id, folder);
    ASSERT_TRUE(sent);
    EXPECT_EQ(archive, field(sent, "HTTPResponse", "SEND_FILE"));
    EXPECT_EQ("1", field(sent, "HTTPResponse", "SEND_FILE_SPOOLED"));
    EXPECT_EQ("quorvalepro", field(sent, "HTTPResponse", "SEND_FILE_COMPLETE_SERVICE"));
    EXPECT_NE(std::string::npos,
              field(sent, "HTTPResponse", "Content-Disposition").find("myzorvikcloud_" + id + ".zip"));
    // Fetching removes the job at once; the archive file itself stays on disk until the completion
    // message arrives, as the checks below rely on.
    EXPECT_EQ(0u, plugin->zip()->jobs().count(id));
    ASSERT_EQ(1u, plugin->downloads()->table().size());
    // The download table gets exactly one entry, already marked as ended.
    EXPECT_TRUE(static_cast<bool>(plugin->downloads()->table().begin()->second.ended));
    // The owner's list of downloads names the archive in the folder it holds.
    EXPECT_EQ(folder + "/myzorvikcloud_" + id + ".zip", plugin->downloads()->table().begin()->second.path);

    // Folders show up as entries ending in "/" with empty content, as the expected map shows.
    const std::map<std::string, std::string> contents = zipContents(archive);
    const std::map<std::string, std::string> expected = {{"a.txt", "alpha"},
                                                         {"sub/", ""},
                                                         {"sub/b.txt", "bravo"},
                                                         {"sub/deeper/", ""},
                                                         {"sub/deeper/c.txt", std::string(10000, 'c')}};
    EXPECT_EQ(expected, contents);
    // A public share's zip download writes no history row.
    EXPECT_TRUE(historyRows().empty());

    // The completion message carries the token captured by the download request;
    // onSendFileComplete is expected to delete the archive and bring the spool's count back to
    // zero.
    MessagePtr complete = ownerRequest("SEND_FILE_COMPLETE");
    (*complete)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(lastToken);
    plugin->downloads()->onSendFileComplete(&dispatcher, complete);
    EXPECT_FALSE(Poco::File(archive).exists());
    EXPECT_EQ(0u, plugin->zip()->spool().used());
}

TEST_F(ZipJobs, GuestDownloadAddsOneHistoryRowForTheFolder)
{
    writeFile(folder + "/a.txt", "alpha");
    // addGuest fills in the guest's name and returns the id that is passed to zip() as guestId.
    std::string guestName;
    const int guestId = addGuest(guestName);
    const std::string id = zipAndWait(folder);
    // The size is taken before the download, because the history row must record the archive's
    // byte count.
    const long long size = static_cast<long long>(Poco::File(archiveOf(folder, id)).getSize());
    ASSERT_TRUE(zip("downloadaszip=1&id=" + id, folder, guestId));

    const std::vector<HistoryRow> rows = historyRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(share->shareid, rows[0].shareid);
    // The row's location is the zipped folder followed by " Zip".
    EXPECT_EQ(folder + " Zip", rows[0].location);
    EXPECT_EQ(size, rows[0].size);
    EXPECT_EQ(guestId, rows[0].userid);
    EXPECT_EQ(guestName, rows[0].username);
    EXPECT_FALSE(rows[0].upload);
}

TEST_F(ZipJobs, HiddenNamesAtEveryDepthArchivesLinksOutAndSpecialFilesAreLeftOut)
{
    // A file under the app root, outside the share; the links below point at it, and its content
    // must never reach the archive.
    const std::string outside = runtime()->appRoot() + "/" + unique("outside") + ".txt";
    writeFile(outside, "secret");
    writeFile(folder + "/keep.txt", "keep");
    writeFile(folder + "/.hidden.txt", "h");
    Poco::File(folder + "/.hiddendir").createDirectories();
    writeFile(folder + "/.hiddendir/x.txt", "x");
    // An archive-named file at the top level: the expected set leaves it out, while the one of the
    // same kind in "sub" below is kept.
    writeFile(folder + "/myzorvikcloud_1.zip", "old archive");
    // File links to the outside, a folder link to the app root, a dangling link and FIFOs at two
    // depths; none of them appear in the expected set.
    ASSERT_EQ(0, ::symlink(outside.c_str(), (folder + "/link-out.txt").c_str()));
    ASSERT_EQ(0, ::mkfifo((folder + "/pipe").c_str(), 0600));
    Poco::File(folder + "/sub/.innerdir").createDirectories();
    writeFile(folder + "/sub/.inner.txt", "i");
    writeFile(folder + "/sub/.innerdir/y.txt", "y");
    writeFile(folder + "/sub/myzorvikcloud_2.zip", "kept archive");
    ASSERT_EQ(0, ::symlink(outside.c_str(), (folder + "/sub/link-out.txt").c_str()));
    ASSERT_EQ(0, ::symlink(runtime()->appRoot().c_str(), (folder + "/sub/root-link").c_str()));
    ASSERT_EQ(0, ::mkfifo((folder + "/sub/pipe").c_str(), 0600));
    ASSERT_EQ(0, ::symlink((folder + "/gone").c_str(), (folder + "/sub/dangling").c_str()));
    // Running uploads' part files, at the top and further down.
    writeFile(folder + "/.part-0f8e2c1a", "half an upload");
    Poco::File(folder + "/sub/deeper/.cache").createDirectories();
    writeFile(folder + "/sub/deeper/.part-77aa", "half another upload");
    writeFile(folder + "/sub/deeper/.cache/z.txt", "z");
    writeFile(folder + "/sub/deeper/d.txt", "d");

    const std::string id = zipAndWait(folder);
    // The job must finish with a positive zipSize; on failure errorMessage is printed, so a walk
    // that stumbles on a FIFO or a link shows its reason.
    ASSERT_TRUE(plugin->zip()->jobs().at(id)->finished);
    ASSERT_GT(plugin->zip()->jobs().at(id)->zipSize, 0) << plugin->zip()->jobs().at(id)->errorMessage;
    // Only visible regular files and their folders remain: hidden names at every depth, upload
    // part files and everything reached through a link to the outside are absent.
    const std::set<std::string> expected = {"keep.txt", "sub/", "sub/myzorvikcloud_2.zip", "sub/deeper/",
                                            "sub/deeper/d.txt"};
    EXPECT_EQ(expected, asSet(zipEntries(archiveOf(folder, id))));
}

TEST_F(ZipJobs, FolderLinksBackIntoTheWalkAreNotFollowedAgain)
{
    Poco::File(folder + "/sub").createDirectories();
    Poco::File(folder + "/other").createDirectories();
    writeFile(folder + "/sub/f.txt", "f");
    writeFile(folder + "/other/o.txt", "o");
    // "up" and "self" point back at folders already on the walk, while "sideways" points at
    // another folder inside the share.
    ASSERT_EQ(0, ::symlink("..", (folder + "/sub/up").c_str()));
    ASSERT_EQ(0, ::symlink(".", (folder + "/sub/self").c_str()));
    ASSERT_EQ(0, ::symlink("../other", (folder + "/sub/sideways").c_str()));

    const std::string id = zipAndWait(folder);
    ASSERT_GT(plugin->zip()->jobs().at(id)->zipSize, 0) << plugin->zip()->jobs().at(id)->errorMessage;
    // The expected set follows "sideways" as a folder with its content, but "up" and "self" give
    // no entries at all, so the walk cannot loop.
    const std::set<std::string> expected = {"sub/", "sub/f.txt", "sub/sideways/", "sub/sideways/o.txt", "other/",
                                            "other/o.txt"};
    EXPECT_EQ(expected, asSet(zipEntries(archiveOf(folder, id))));
}

// The archive holds just what the folder pages list: a name with "\\" (which
// could also become a folder of the archive) and a hidden name are left out
// at every depth, as the list leaves them out.
TEST_F(ZipJobs, ArchiveLeavesOutEveryNameTheListLeavesOut)
{
    writeFile(folder + "/up\\..\\..\\evil.txt", "e");
    writeFile(folder + "/back\\slash.txt", "b");
    writeFile(folder + "/.hidden.txt", "h");
    writeFile(folder + "/shown.txt", "s");
    Poco::File(folder + "/sub").createDirectories();
    writeFile(folder + "/sub/a\\..\\d.txt", "d");
    writeFile(folder + "/sub/.env", "h");
    writeFile(folder + "/sub/kept.txt", "k");

    // Builds the list the folder pages would show by scanning the top folder and "sub" with the
    // share's boundary, skipping hidden entries and marking folders with "/".
    const Mavrin::Quorvale::GuestPaths::ShareBoundary boundary(folder);
    std::set<std::string> listed;
    for (const std::string& sub : {std::string(), std::string("sub")})
        Mavrin::Quorvale::FolderScan::scan(sub.empty() ? folder : folder + "/" + sub, boundary,
                                           [&](const Mavrin::Quorvale::FolderEntry& entry) {
                                               if (!entry.hidden)
                                                   listed.insert((sub.empty() ? "" : sub + "/") + entry.name +
                                                                 (entry.directory ? "/" : ""));
                                           });
    // Names with backslashes and names with a leading dot are missing from the listing.
    EXPECT_EQ((std::set<std::string>{"shown.txt", "sub/", "sub/kept.txt"}), listed);

    const std::string id = zipAndWait(folder);
    ASSERT_GT(plugin->zip()->jobs().at(id)->zipSize, 0) << plugin->zip()->jobs().at(id)->errorMessage;
    // The archive must hold exactly the listed names, no more and no fewer.
    EXPECT_EQ(listed, asSet(zipEntries(archiveOf(folder, id))));
}

TEST_F(ZipJobs, EmptyFolderGivesAnEmptyArchiveThatIsSent)
{
    const std::string id = zipAndWait(folder);
    MessagePtr sent = zip("downloadaszip=1&id=" + id, folder);
    ASSERT_TRUE(sent);
    EXPECT_EQ(archiveOf(folder, id), field(sent, "HTTPResponse", "SEND_FILE"));
    // An empty folder still yields an archive on disk; it has no entries and is sent like any
    // other.
    EXPECT_TRUE(zipEntries(archiveOf(folder, id)).empty());
}

TEST_F(ZipJobs, FolderOfExactlyTheLimitIsZipped)
{
    Poco::File big(folder + "/big.bin");
    big.createFile();
    // setSize makes the file exactly MaxSourceBytes long, so the boundary value itself must still
    // be accepted.
    big.setSize(CompressFolderActivity::MaxSourceBytes);
    const std::string id = zipAndWait(folder);
    EXPECT_GT(plugin->zip()->jobs().at(id)->zipSize, 0) << plugin->zip()->jobs().at(id)->errorMessage;
    EXPECT_EQ(std::vector<std::string>{"big.bin"}, zipEntries(archiveOf(folder, id)));
}

TEST_F(ZipJobs, OneByteOverTheLimitFailsWithTheSizeTextShownOnce)
{
    Poco::File(folder + "/sub").createDirectories();
    Poco::File big(folder + "/sub/big.bin");
    big.createFile();
    // One byte over the limit, placed in a sub-folder, so the size must be counted below the top
    // level too.
    big.setSize(CompressFolderActivity::MaxSourceBytes + 1);
    const std::string id = zipAndWait(folder);
    // A failed job leaves no archive behind.
    EXPECT_FALSE(Poco::File(archiveOf(folder, id)).exists());

    const std::string text = "Zip File Download Size of " + Mavrin::Util::readableFileSize(524288000, 2) + " Exceeded";
    // The first download shows the size text as an error page with status 200 and forgets the job,
    // so the second gets "Unable to find Zip ID".
    MessagePtr first = zip("downloadaszip=1&id=" + id, folder);
    ASSERT_TRUE(first);
    EXPECT_EQ(errorPage(text), bodyOf(first));
    EXPECT_EQ("200", field(first, "HTTPResponse", "Status"));
    EXPECT_EQ(0u, plugin->zip()->jobs().count(id));
    EXPECT_EQ(errorPage("Unable to find Zip ID"), bodyOf(zip("downloadaszip=1&id=" + id, folder)));
}

// One row of the parameterised test: a label that names the test, a query, and the expected
// answer.
struct UnknownCase
{
    const char* label;
    const char* query;
    const char* answer; // a page text, or the XML answer when it starts with "<"
};

// Listed by the row's name, the same in every build.
void PrintTo(const UnknownCase& row, std::ostream* out)
{
    *out << row.label;
}

// Each row runs against a fresh ZipJobs fixture, with its own plug-in and share.
class UnknownJobs : public ZipJobs, public ::testing::WithParamInterface<UnknownCase>
{
};

TEST_P(UnknownJobs, AnswerWithoutTouchingTheRunningJobs)
{
    // A finished job is put in the table first, so the test can show that the odd query leaves it
    // alone.
    const std::string running = zipAndWait(folder);
    MessagePtr answer = zip(GetParam().query, folder);
    ASSERT_TRUE(answer);
    const std::string expected = GetParam().answer;
    // A leading "<" means an exact XML comparison; any other text is first wrapped in the
    // plug-in's error page.
    if (expected[0] == '<')
        EXPECT_EQ(expected, bodyOf(answer));
    else
        EXPECT_EQ(errorPage(expected), bodyOf(answer));
    EXPECT_EQ(1u, plugin->zip()->jobs().count(running));
}

// Status queries with a missing, empty or unknown id all answer finished=1, while downloads
// differ: a missing or empty id gives "Bad ID specified for Download", an unknown one "Unable to
// find Zip ID".
const UnknownCase kUnknownCases[] = {
    {"StatusWithoutId", "zipstatus=1", "<result><finished>1</finished></result>"},
    {"StatusWithEmptyId", "zipstatus=1&id=", "<result><finished>1</finished></result>"},
    {"StatusOfUnknownId", "zipstatus=1&id=123", "<result><finished>1</finished></result>"},
    {"DownloadWithoutId", "downloadaszip=1", "Bad ID specified for Download"},
    {"DownloadWithEmptyId", "downloadaszip=1&id=", "Bad ID specified for Download"},
    {"DownloadOfUnknownId", "downloadaszip=1&id=123", "Unable to find Zip ID"},
};

// Test names come from each row's label.
INSTANTIATE_TEST_SUITE_P(Ids, UnknownJobs, ::testing::ValuesIn(kUnknownCases),
                         [](const ::testing::TestParamInfo<UnknownCase>& info) { return std::string(info.param.label); });

TEST_F(ZipJobs, FormWithoutZipKeyIsLeftToThePages)
{
    // A query without a zip key: answerZipQuery must return false and post nothing, leaving the
    // request to the page handlers.
    MessagePtr message = request("share/x/", "vm=list");
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(message, form);
    EXPECT_FALSE(plugin->zip()->answerZipQuery(message, form, *share, folder, -1));
    EXPECT_TRUE(dispatcher.posted.empty());
}

TEST_F(ZipJobs, SubPathThatIsAFileEndsTheJobUnfinishedUntilTheTimerDropsIt)
{
    const std::string file = folder + "/plain.txt";
    writeFile(file, "p");
    Mavrin::Test::LogCapture log("Quorvalepro");
    // Zipping a path that is a file makes the worker throw, and the captured log must show the
    // caught exception.
    const std::string id = zipAndWait(file);
    // The failed job stays in the table with finished still false.
    EXPECT_FALSE(plugin->zip()->jobs().at(id)->finished);
    EXPECT_TRUE(log.contains("doActivityException caught : "));

    // Its status still reads finished=1, yet a download is refused as incomplete and the job is
    // kept.
    EXPECT_EQ("<result><finished>1</finished></result>", bodyOf(zip("zipstatus=1&id=" + id, file)));
    EXPECT_EQ(errorPage("Zip is not complete for Download"), bodyOf(zip("downloadaszip=1&id=" + id, file)));
    EXPECT_EQ(1u, plugin->zip()->jobs().count(id));

    // Moving the last poll 61 seconds back lets the owner's timer drop the job even though it
    // never finished.
    plugin->zip()->jobs().at(id)->setLastPoll(Poco::Timestamp() - 61 * Poco::Timestamp::resolution());
    MessagePtr tick = ownerRequest("TIMER");
    plugin->zip()->onTimer(&dispatcher, tick);
    EXPECT_EQ(0u, plugin->zip()->jobs().count(id));
}

TEST_F(ZipJobs, TimerDropsAJobPolledMoreThanSixtyWholeSecondsAgoAndDeletesItsArchive)
{
    writeFile(folder + "/a.txt", "alpha");
    const std::string kept = zipAndWait(folder);
    // A second address, so that the second start makes a new job instead of being refused for the
    // job the first address already holds.
    address = "192.0.2.2";
    const std::string dropped = zipAndWait(folder);
    ASSERT_NE(kept, dropped);
    const Poco::Timestamp now;
    // "kept" was last polled 60.5 seconds ago and "dropped" 61 seconds ago; only the latter must
    // go, which puts the timer's cut-off above sixty whole seconds.
    plugin->zip()->jobs().at(kept)->setLastPoll(now - 60 * Poco::Timestamp::resolution() - Poco::Timestamp::resolution() / 2);
    plugin->zip()->jobs().at(dropped)->setLastPoll(now - 61 * Poco::Timestamp::resolution());
    // Cleared so the check below sees only what the timer posts, which must be nothing.
    dispatcher.posted.clear();

    MessagePtr tick = ownerRequest("TIMER");
    plugin->zip()->onTimer(&dispatcher, tick);
    EXPECT_TRUE(dispatcher.posted.empty());
    EXPECT_EQ(1u, plugin->zip()->jobs().count(kept));
    EXPECT_EQ(0u, plugin->zip()->jobs().count(dropped));
    EXPECT_TRUE(Poco::File(archiveOf(folder, kept)).exists());
    // The dropped job's archive is deleted along with it, while the kept job's archive stays.
    EXPECT_FALSE(Poco::File(archiveOf(folder, dropped)).exists());
}

TEST_F(ZipJobs, TimerFromOutsideTheCoreIsRefusedAndDropsNothing)
{
    const std::string id = zipAndWait(folder);
    plugin->zip()->jobs().at(id)->setLastPoll(Poco::Timestamp() - 600 * Poco::Timestamp::resolution());
    dispatcher.posted.clear();
    // A TIMER built by request() instead of ownerRequest() must get a "Bad Role" answer, and even
    // a job idle for 600 seconds stays.
    MessagePtr tick = request("TIMER", "");
    plugin->zip()->onTimer(&dispatcher, tick);
    ASSERT_EQ(1u, dispatcher.posted.size());
    EXPECT_NE(std::string::npos, bodyOf(dispatcher.posted[0]).find("Bad Role"));
    EXPECT_EQ(1u, plugin->zip()->jobs().count(id));
}

TEST_F(ZipJobs, JobAnswersOnlyOnTheFolderItZips)
{
    writeFile(folder + "/a.txt", "alpha");
    const std::string other = runtime()->storage() + "/" + unique("other");
    Poco::File(other).createDirectories();
    const std::string id = zipAndWait(folder);

    // Asked from another folder, the job counts as unknown: status gives finished=1 and a download
    // gives "Unable to find Zip ID"; it stays in the table and is still fetched from its own
    // folder.
    EXPECT_EQ("<result><finished>1</finished></result>", bodyOf(zip("zipstatus=1&id=" + id, other)));
    EXPECT_EQ(errorPage("Unable to find Zip ID"), bodyOf(zip("downloadaszip=1&id=" + id, other)));
    ASSERT_EQ(1u, plugin->zip()->jobs().count(id));
    MessagePtr sent = zip("downloadaszip=1&id=" + id, folder);
    ASSERT_TRUE(sent);
    EXPECT_EQ(archiveOf(folder, id), field(sent, "HTTPResponse", "SEND_FILE"));
}

TEST_F(ZipJobs, FolderOutsideTheStorageRootsIsNotZippedNorWrittenTo)
{
    const std::string outside = runtime()->appRoot() + "/" + unique("outside");
    Poco::File(outside).createDirectories();
    writeFile(outside + "/secret.txt", "s");
    // The folder lies under the app root, outside the storage: the job makes no archive and the
    // folder gains no file.
    const std::string id = zipAndWait(outside);
    EXPECT_FALSE(Poco::File(archiveOf(outside, id)).exists());
    EXPECT_EQ(std::vector<std::string>{"secret.txt"}, namesIn(outside));
    // The download then reports the access error as an error page.
    EXPECT_EQ(errorPage("Error when creating Zip File: Access to file denied"),
              bodyOf(zip("downloadaszip=1&id=" + id, outside)));
}

TEST_F(ZipJobs, ShutdownForgetsTheJobsAndDeletesTheirArchives)
{
    writeFile(folder + "/a.txt", "alpha");
    const std::string id = zipAndWait(folder);
    const std::string archive = archiveOf(folder, id);
    ASSERT_TRUE(Poco::File(archive).exists());
    // After shutdown, zip() must return null and the archive must be gone.
    plugin->shutdown();
    EXPECT_EQ(nullptr, plugin->zip()) << "zip jobs outlived the plug-in's stop";
    EXPECT_FALSE(Poco::File(archive).exists());
    plugin.reset();
}

TEST_F(ZipJobs, ShareEntryHandsTheZipQueriesOnBeforeTheFolderIsLookedAt)
{
    writeFile(folder + "/a.txt", "alpha");
    // The path names a sub-folder that does not exist and startzip has an empty value; a job must
    // still start on share folder plus "missing/", so the zip key is handled before the folder is
    // looked up.
    MessagePtr start = request("share/" + share->sharename + "/missing/", "startzip=");
    plugin->onGetShare(&dispatcher, start);
    MessagePtr answer = onlyAnswer();
    // The start answer is XML, from which only the id is cut.
    EXPECT_EQ("text/xml; charset=utf-8", field(answer, "HTTPResponse", "Content-Type"));
    const std::string id = between(bodyOf(answer), "<id>", "</id>");
    ASSERT_EQ(1u, plugin->zip()->jobs().count(id));
    EXPECT_EQ(folder + "/missing/", plugin->zip()->jobs().at(id)->folder);
}

} // namespace
} // namespace MediaTest
