// Zip jobs under load: one running job per folder, MaxZipJobs running or
// finished in all, the spool's bound, the busy answer, the owner's background
// work beside them; archives under a hidden name until complete; what a
// killed process left; jobs freed right after their worker reports its end.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>

#include "Eventually.h"
#include "Mavrin/Data/AuthKey.h"
#include "../fixtures/MediaFixture.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/FolderCopyActivity.h"
#include "Mavrin/Util/RequestForm.h"
#include "zip/CompressFolderActivity.h"
#include "downloads/Downloads.h"
#include "zip/ZipJobs.h"
#include "zip/ZipSpool.h"

namespace MediaTest {
namespace {

using Mavrin::Quorvale::CompressFolderActivity;

// The exact body of a start refused for lack of room; tests compare answers with it verbatim.
const char* const kBusy = "<result><error>The server is busy making other archives; please try again in a few "
                          "minutes.</error></result>";

// Returns the id inside "<result><id>…</id></result>", or an empty string for any other shape,
// such as kBusy; the closing tag is not compared, only its length is removed, so
// "<result><id>ab</id></result>" gives "ab".
std::string idIn(const std::string& answer)
{
    const std::string open = "<result><id>";
    const std::string close = "</id></result>";
    if (answer.compare(0, open.size(), open) != 0 || answer.size() < open.size() + close.size())
        return std::string();
    return answer.substr(open.size(), answer.size() - open.size() - close.size());
}

// MaxZipJobs is set to 4 before the plug-in starts, because the tests below count on four slots.
class ZipLimits : public MediaPlugin
{
protected:
    void SetUp() override
    {
        MediaPlugin::SetUp();
        Mavrin::Settings().set("MaxZipJobs", "4");
        startPlugin();
        share = addShare(folder);
        ASSERT_TRUE(share);
    }

    // Puts back MaxZipJobs and clears ZipSpoolBytes, so that settings changed by one test do not
    // reach the next.
    void TearDown() override
    {
        MediaPlugin::TearDown();
        Mavrin::Settings().set("MaxZipJobs", "4");
        Mavrin::Settings().set("ZipSpoolBytes", "");
    }

    std::string spooled(const std::string& name) const { return plugin->zip()->spool().folder() + "/" + name; }

    // Starts a job and waits for its end; its id.
    std::string zipAndWait(const std::string& target)
    {
        // The start is made as the owner; a busy or missing answer gives an empty id, which fails
        // the expectation and is still returned.
        const std::string id = idIn(zipBody("startzip=1", target));
        EXPECT_FALSE(id.empty());
        if (plugin->zip()->jobs().count(id))
            plugin->zip()->jobs().at(id)->activity().wait();
        return id;
    }

    // As the owner asks: the limits every visitor meets.
    std::string zipBody(const std::string& query, const std::string& target)
    {
        // Requests come from the owner and carry no client address.
        MessagePtr message = ownerRequest("share/" + share->sharename + "/", query);
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(message, form);
        // As in ZipJobs, a body is returned only when exactly one new message was posted, and "<no
        // answer>" otherwise.
        const std::size_t before = dispatcher.posted.size();
        EXPECT_TRUE(plugin->zip()->answerZipQuery(message, form, *share, target, -1));
        if (dispatcher.posted.size() != before + 1)
            return "<no answer>";
        return bodyOf(dispatcher.posted.back());
    }

    // A sub-folder whose archive takes a while: a 400 MB sparse file, one
    // inode hard-linked into every such folder, so disks stay empty.
    std::string slowFolder(const std::string& name)
    {
        // A hidden file at the top of the share, created once and sized with setSize; every slow
        // folder hard-links it as big.bin.
        const std::string source = folder + "/.source.bin";
        if (!Poco::File(source).exists())
        {
            Poco::File big(source);
            big.createFile();
            big.setSize(400ULL * 1024 * 1024);
        }
        const std::string path = folder + "/" + name;
        Poco::File(path).createDirectories();
        // A failed hard link is reported, but the folder path is still returned.
        EXPECT_EQ(0, ::link(source.c_str(), (path + "/big.bin").c_str()));
        return path;
    }

    // Counts jobs whose worker still runs; finished jobs that hold an archive are not counted.
    int runningJobs()
    {
        int running = 0;
        for (const auto& entry : plugin->zip()->jobs())
            if (entry.second->activity().isRunning())
                ++running;
        return running;
    }

    boost::shared_ptr<Mavrin::Quorvale::Quorvale> share;
};

TEST_F(ZipLimits, FortyStartsRunOneJobPerFolderAndAtMostMaxZipJobsWhileTheOwnersCopyRuns)
{
    std::vector<std::string> folders;
    // Six slow folders but only four slots, so starts on folders 4 and 5 must be refused.
    for (int i = 0; i < 6; ++i)
        folders.push_back(slowFolder("f" + std::to_string(i)));
    // The same folder spelled three ways.
    const char* const spellings[] = {"", "/", "/./"};

    std::map<int, std::string> idOfFolder;
    int busy = 0;
    for (int i = 0; i < 40; ++i)
    {
        const int which = i % 6;
        // Each group of six starts uses one spelling: (i / 6) % 3 gives spelling 0 for i 0–5, 1
        // for 6–11, 2 for 12–17, then repeats, so a folder arrives under different strings.
        const std::string answer = zipBody("startzip=1", folders[which] + spellings[(i / 6) % 3]);
        if (answer == kBusy)
        {
            ++busy;
            // A refusal is allowed only for folders 4 and 5; the first four folders must always
            // get their job.
            EXPECT_GE(which, 4) << "start " << i << " was refused although its folder's job runs";
            continue;
        }
        const std::string id = idIn(answer);
        ASSERT_FALSE(id.empty()) << answer;
        // A start on a folder with a running job must return that job's id, whatever the spelling.
        if (idOfFolder.count(which))
            EXPECT_EQ(idOfFolder[which], id) << "start " << i << " made a second job for one folder";
        else
            idOfFolder[which] = id;
    }
    EXPECT_EQ(4u, idOfFolder.size());
    // Of the 40 starts, i % 6 is 4 six times (4, 10, …, 34) and 5 six times (5, 11, …, 35), giving
    // 12 refusals.
    EXPECT_EQ(12, busy);
    EXPECT_EQ(4u, plugin->zip()->jobs().size());
    ASSERT_EQ(4, runningJobs()) << "the jobs ended before the starts did: the test proves nothing";
    // The jobs hold threads of their own pool, not of Poco's default pool.
    EXPECT_EQ(4, plugin->zip()->zipThreads().used());

    // The owner's copy job gets a thread of the default pool meanwhile.
    const std::string copied = runtime()->storage() + "/" + unique("copytarget");
    Poco::File(copied).createDirectories();
    writeFile(folder + "/note.txt", "note");
    // A FolderCopyActivity started while all four zip threads are taken must still start and
    // finish its copy.
    Mavrin::Util::FolderCopyActivity copy(folder + "/note.txt", copied);
    ASSERT_NO_THROW(copy.activity().start());
    copy.activity().wait();
    EXPECT_EQ("note", readFile(copied + "/note.txt"));
}

TEST_F(ZipLimits, MaxZipJobsIsReadFromTheSettings)
{
    // The plug-in is restarted after the setting changes, so the new value is read at start; with
    // one slot, a start on a second folder is busy.
    plugin->shutdown();
    Mavrin::Settings().set("MaxZipJobs", "1");
    startPlugin();
    const std::string first = idIn(zipBody("startzip=1", slowFolder("one")));
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(1, runningJobs());
    EXPECT_EQ(kBusy, zipBody("startzip=1", slowFolder("two")));
    EXPECT_EQ(1u, plugin->zip()->jobs().size());
}

TEST_F(ZipLimits, AFinishedJobLetsTheNextStartOnItsFolderMakeANewOne)
{
    writeFile(folder + "/a.txt", "alpha");
    const std::string first = idIn(zipBody("startzip=1", folder));
    ASSERT_FALSE(first.empty());
    plugin->zip()->jobs().at(first)->activity().wait();
    // Once the first job has finished, a start on the same folder gets a new id instead of the old
    // one.
    const std::string second = idIn(zipBody("startzip=1", folder));
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
}

TEST_F(ZipLimits, TheArchiveGetsItsNameOnlyWhenCompleteAndNoTemporaryStays)
{
    writeFile(folder + "/a.txt", "alpha");
    const std::string id = zipAndWait(folder);
    boost::shared_ptr<CompressFolderActivity> job = plugin->zip()->jobs().at(id);
    ASSERT_TRUE(job->finished);
    // The complete archive is under its final name, and its hidden ".part" temporary is gone.
    EXPECT_TRUE(Poco::File(spooled("myzorvikcloud_" + id + ".zip")).exists());
    EXPECT_FALSE(Poco::File(spooled(".myzorvikcloud_" + id + ".zip.part")).exists());
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, zipEntries(spooled("myzorvikcloud_" + id + ".zip")));
}

TEST_F(ZipLimits, AFailedJobLeavesNeitherTheArchiveNorItsTemporaryNorSpoolBytes)
{
    Poco::File big(folder + "/big.bin");
    big.createFile();
    big.setSize(CompressFolderActivity::MaxSourceBytes + 1);
    const std::string id = zipAndWait(folder);
    // A zipSize of -1 marks the failure; the spool's count must be back to zero.
    EXPECT_EQ(-1, plugin->zip()->jobs().at(id)->zipSize);
    EXPECT_FALSE(Poco::File(spooled("myzorvikcloud_" + id + ".zip")).exists());
    EXPECT_FALSE(Poco::File(spooled(".myzorvikcloud_" + id + ".zip.part")).exists());
    EXPECT_EQ(0u, plugin->zip()->spool().used());
}

TEST_F(ZipLimits, FinishedArchivesCountAgainstMaxZipJobsUntilFetchedOrDropped)
{
    std::vector<std::string> ids;
    // Four small folders zipped to completion, each job holding its archive; with none running, a
    // fifth start is still busy.
    for (int i = 0; i < 4; ++i)
    {
        const std::string sub = folder + "/small" + std::to_string(i);
        Poco::File(sub).createDirectories();
        writeFile(sub + "/a.txt", "alpha");
        ids.push_back(zipAndWait(sub));
        ASSERT_TRUE(plugin->zip()->jobs().at(ids.back())->holdsArchive());
    }
    ASSERT_EQ(0, runningJobs());
    EXPECT_EQ(kBusy, zipBody("startzip=1", folder));

    // A fetched archive frees its place.
    MessagePtr message = ownerRequest("share/" + share->sharename + "/", "downloadaszip=1&id=" + ids[0]);
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(message, form);
    // Fetching the first archive removes its job, so a new start on small0 fits, after which the
    // table is full again.
    ASSERT_TRUE(plugin->zip()->answerZipQuery(message, form, *share, folder + "/small0", -1));
    const std::string next = zipAndWait(folder + "/small0");
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(kBusy, zipBody("startzip=1", folder));

    // So does one the timer drops.
    plugin->zip()->jobs().at(ids[1])->setLastPoll(Poco::Timestamp() - 61 * Poco::Timestamp::resolution());
    MessagePtr tick = ownerRequest("TIMER");
    plugin->zip()->onTimer(&dispatcher, tick);
    // After the timer drops the job of ids[1], idle for 61 seconds, a start on small1 gets an id.
    EXPECT_FALSE(idIn(zipBody("startzip=1", folder + "/small1")).empty());
}

TEST_F(ZipLimits, TheSpoolStaysWithinZipSpoolBytes)
{
    // The plug-in is restarted so that the new ZipSpoolBytes value is read at start.
    plugin->shutdown();
    Mavrin::Settings().set("ZipSpoolBytes", "300000");
    startPlugin();
    ASSERT_EQ(300000u, plugin->zip()->spool().limit());
    // Noise that deflate cannot shrink: each archive takes about 100 kB.
    std::string noise(100000, '\0');
    // A fixed seed makes the noise identical in every run; the top byte of each state fills one
    // char.
    unsigned int state = 12345;
    for (char& c : noise)
    {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
    {
        const std::string sub = folder + "/noise" + std::to_string(i);
        Poco::File(sub).createDirectories();
        writeFile(sub + "/n.bin", noise);
        ids.push_back(zipAndWait(sub));
        // After each job, the spool's count stays at or below the limit.
        EXPECT_LE(plugin->zip()->spool().used(), 300000u);
    }
    // The first two archives take more than 100000 bytes each, so less than 100000 of the 300000
    // remain and the third cannot fit.
    EXPECT_GT(plugin->zip()->jobs().at(ids[0])->zipSize, 100000);
    EXPECT_GT(plugin->zip()->jobs().at(ids[1])->zipSize, 100000);
    // The third found no room: it failed with the busy text and left nothing.
    EXPECT_EQ(-1, plugin->zip()->jobs().at(ids[2])->zipSize);
    EXPECT_EQ("The server is busy making other archives; please try again in a few minutes.",
              plugin->zip()->jobs().at(ids[2])->errorMessage);
    EXPECT_FALSE(Poco::File(spooled("myzorvikcloud_" + ids[2] + ".zip")).exists());
    // Sums the sizes of the files actually in the spool; the spool's own count must match that
    // sum.
    std::uint64_t onDisk = 0;
    for (Poco::DirectoryIterator it(plugin->zip()->spool().folder()), end; it != end; ++it)
        onDisk += it->getSize();
    EXPECT_EQ(onDisk, plugin->zip()->spool().used());
}

TEST_F(ZipLimits, StartEmptiesTheSpoolAndRemovesTheTemporariesAnOlderRecordListsAndNothingElse)
{
    // The record's path is taken from the running plug-in before it is shut down.
    const std::string record = plugin->zip()->recordPath();
    ASSERT_FALSE(record.empty());
    const std::string spoolLeft = spooled("myzorvikcloud_10.zip");
    const std::string spoolPart = spooled(".myzorvikcloud_9.zip.part");
    // Shut down and released before the files are planted, so the next start meets them as
    // leftovers.
    plugin->shutdown();
    plugin.reset();
    writeFile(spoolLeft, "left");
    writeFile(spoolPart, "part");

    // The record lists a temporary, a finished archive, an ordinary file and a temporary outside
    // the storage; one temporary is not listed. After the restart only the listed temporary inside
    // the share must be gone, with the spool emptied and the record removed.
    const std::string left = folder + "/.myzorvikcloud_11.zip.part";
    const std::string finished = folder + "/myzorvikcloud_12.zip";
    const std::string ordinary = folder + "/notes.txt";
    const std::string outside = runtime()->appRoot() + "/" + unique("outside") + "/.myzorvikcloud_13.zip.part";
    const std::string unlisted = folder + "/.myzorvikcloud_14.zip.part";
    Poco::File(Poco::Path(outside).parent()).createDirectories();
    for (const std::string& path : {left, finished, ordinary, outside, unlisted})
        writeFile(path, "x");
    {
        std::ofstream out(record.c_str(), std::ios::trunc);
        // One path per line, ending with an empty line.
        out << left << "\n" << finished << "\n" << ordinary << "\n" << outside << "\n\n";
    }

    startPlugin();
    EXPECT_FALSE(Poco::File(left).exists());
    EXPECT_TRUE(Poco::File(finished).exists());
    EXPECT_TRUE(Poco::File(ordinary).exists());
    EXPECT_TRUE(Poco::File(outside).exists());
    EXPECT_TRUE(Poco::File(unlisted).exists()) << "no share is scanned";
    EXPECT_FALSE(Poco::File(record).exists());
    EXPECT_FALSE(Poco::File(spoolLeft).exists());
    EXPECT_FALSE(Poco::File(spoolPart).exists());
}

TEST_F(ZipLimits, AJobIsFetchedAndFreedTheMomentItsWorkerSaysFinished)
{
    // Under the sanitizers a job freed while its worker still reports its end shows up here.
    writeFile(folder + "/a.txt", "alpha");
    // Twenty rounds of start, spin until finished, fetch at once; after each round the downloads
    // table is cleared and the archive removed by hand, so the next round starts empty.
    for (int round = 0; round < 20; ++round)
    {
        const std::string id = idIn(zipBody("startzip=1", folder));
        ASSERT_FALSE(id.empty());
        // A raw pointer is read while spinning; the fetch below removes the job's entry from the
        // table.
        CompressFolderActivity* job = plugin->zip()->jobs().at(id).get();
        // No pause between looks: the fetch must come as close to the end as it can.
        ASSERT_TRUE(Mavrin::Test::eventually([&] { return static_cast<bool>(job->finished); }, std::chrono::seconds(60),
                                             std::chrono::milliseconds(0)));
        MessagePtr message = ownerRequest("share/" + share->sharename + "/", "downloadaszip=1&id=" + id);
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(message, form);
        ASSERT_TRUE(plugin->zip()->answerZipQuery(message, form, *share, folder, -1));
        EXPECT_EQ(0u, plugin->zip()->jobs().count(id));
        plugin->downloads()->clear();
        Poco::File(spooled("myzorvikcloud_" + id + ".zip")).remove();
    }
}

// Who asks for a zip: a visitor without credentials from an address, or a
// guest the core has checked, by name.
struct Visitor
{
    std::string address;
    std::string guest; // "" for a visitor without credentials
};

class ZipBudget : public ZipLimits
{
protected:
    // The answer's body to a zip query on the folder (the share's own by default).
    std::string ask(const Visitor& visitor, const std::string& query, const std::string& target = "")
    {
        // Sent without the owner's role; a guest name adds an auth key, and the visitor's address
        // is always set.
        MessagePtr message = request("share/" + share->sharename + "/", query);
        if (!visitor.guest.empty())
            message->setAuthKey(Mavrin::Data::AuthKey(70, 30, 0, visitor.guest));
        (*message)["HTTPRequest"]["HTTPClientIP"] = Mavrin::Data::VariantField(visitor.address);
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(message, form);
        const std::size_t before = dispatcher.posted.size();
        // An empty target means the share's own folder.
        EXPECT_TRUE(plugin->zip()->answerZipQuery(message, form, *share, target.empty() ? folder : target, -1));
        if (dispatcher.posted.size() != before + 1)
            return "<no answer>";
        // The whole answer is kept for tests that check its headers.
        lastAnswer = dispatcher.posted.back();
        return bodyOf(lastAnswer);
    }

    // Jobs that run or hold an archive, by their starter.
    std::map<std::string, int> heldByStarter()
    {
        // Counts, per starter, the jobs that run or hold an archive; failed or fetched jobs count
        // for nobody.
        std::map<std::string, int> held;
        for (const auto& entry : plugin->zip()->jobs())
            if (entry.second->activity().isRunning() || entry.second->holdsArchive())
                ++held[entry.second->starter];
        return held;
    }

    MessagePtr lastAnswer;
};

TEST_F(ZipBudget, VisitorsWithoutCredentialsLeaveASlotForGuestsAndHoldOneJobPerAddress)
{
    writeFile(folder + "/a.txt", "alpha");
    // Four starts from four addresses: the last slot is kept.
    std::vector<std::string> answers;
    // Four starts without credentials from four addresses on the same folder: the first three get
    // ids and the fourth is busy, although MaxZipJobs is 4.
    for (int i = 0; i < 4; ++i)
        answers.push_back(ask({"192.0.2." + std::to_string(i + 1), ""}, "startzip=1"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(idIn(answers[i]).empty()) << i << ": " << answers[i];
    EXPECT_EQ(kBusy, answers[3]);
    // A second job of an address that holds one, finished or not.
    Poco::File(folder + "/other").createDirectories();
    // An address that already holds a finished job is busy on a second folder too.
    EXPECT_EQ(kBusy, ask({"192.0.2.1", ""}, "startzip=1", folder + "/other"));

    // A guest then gets the kept slot; a second guest from the same address is busy, since all
    // four slots are taken.
    const std::string guests = ask({"192.0.2.9", "gwen"}, "startzip=1");
    EXPECT_FALSE(idIn(guests).empty()) << guests;
    EXPECT_EQ(kBusy, ask({"192.0.2.9", "hugo"}, "startzip=1"));
}

TEST_F(ZipBudget, TwoHundredStartsFromFiftyAddressesHoldOneJobEachAndNeverTheGuestsSlot)
{
    writeFile(folder + "/a.txt", "alpha");
    for (int i = 0; i < 200; ++i)
    {
        // i % 50 cycles through fifty addresses, so each address tries four times; every answer
        // must be either busy or an id.
        const std::string answer = ask({"198.51.100." + std::to_string(i % 50), ""}, "startzip=1");
        EXPECT_TRUE(answer == kBusy || !idIn(answer).empty()) << answer;
    }
    int held = 0;
    for (const auto& starter : heldByStarter())
    {
        EXPECT_EQ(1, starter.second) << starter.first;
        held += starter.second;
    }
    // Three jobs in all, one per starter, and the fourth slot is still free for a guest.
    EXPECT_EQ(3, held);
    EXPECT_FALSE(idIn(ask({"198.51.100.7", "gwen"}, "startzip=1")).empty());
}

struct OwnedJobCase
{
    // A starter and the visitors who must not see or fetch its job.
    const char* label;
    Visitor starter;
    std::vector<Visitor> strangers;
};

// Listed by the row's name, the same in every build.
void PrintTo(const OwnedJobCase& row, std::ostream* out)
{
    *out << row.label;
}

class ZipOwnership : public ZipBudget, public ::testing::WithParamInterface<OwnedJobCase>
{
};

TEST_P(ZipOwnership, OnlyTheStarterPollsAndFetchesItsJob)
{
    const Visitor& starter = GetParam().starter;
    const char* const unknownStatus = "<result><finished>1</finished></result>";
    const std::string notFound = plugin->getErrorHTML("Unable to find Zip ID");

    // A finished archive: strangers neither see it nor take it; its starter still gets it.
    writeFile(folder + "/a.txt", "alpha");
    // The starter's job is started and waited on, so it holds a finished archive.
    const std::string id = idIn(ask(starter, "startzip=1"));
    ASSERT_FALSE(id.empty());
    plugin->zip()->jobs().at(id)->activity().wait();
    for (const Visitor& stranger : GetParam().strangers)
    {
        const std::string who = stranger.address + " " + stranger.guest;
        // For each stranger the job counts as unknown: status finished=1 and "Unable to find Zip
        // ID".
        EXPECT_EQ(unknownStatus, ask(stranger, "zipstatus=1&id=" + id)) << who;
        EXPECT_EQ(notFound, ask(stranger, "downloadaszip=1&id=" + id)) << who;
    }
    ASSERT_EQ(1u, plugin->zip()->jobs().count(id));
    // The starter's download sends the spooled archive and removes the job.
    ask(starter, "downloadaszip=1&id=" + id);
    ASSERT_TRUE(lastAnswer);
    EXPECT_EQ(spooled("myzorvikcloud_" + id + ".zip"), field(lastAnswer, "HTTPResponse", "SEND_FILE"));
    EXPECT_EQ(0u, plugin->zip()->jobs().count(id));

    // A running job: only its starter reads its progress, and a stranger's
    // start on the same folder makes a job of its own.
    const std::string slow = slowFolder("slow");
    // A slow folder keeps this job running while it is polled.
    const std::string running = idIn(ask(starter, "startzip=1", slow));
    ASSERT_FALSE(running.empty());
    // The starter's status begins with finished=0, while strangers get the unknown answer
    // finished=1.
    EXPECT_EQ(0u, ask(starter, "zipstatus=1&id=" + running, slow).find("<result><finished>0</finished>"));
    for (const Visitor& stranger : GetParam().strangers)
        EXPECT_EQ(unknownStatus, ask(stranger, "zipstatus=1&id=" + running, slow))
            << stranger.address << " " << stranger.guest;
    const Visitor& first = GetParam().strangers.front();
    // The first stranger's start on the same folder must make a separate job.
    const std::string joined = idIn(ask(first, "startzip=1", slow));
    EXPECT_FALSE(joined.empty());
    EXPECT_NE(running, joined);
}

// In the guest row the strangers are another guest and a visitor without credentials at the same
// address, plus one elsewhere; in the other row they are another address and a guest at the
// starter's address.
const OwnedJobCase kOwnedJobCases[] = {
    {"Guest", {"203.0.113.1", "gwen"}, {{"203.0.113.1", "hugo"}, {"203.0.113.1", ""}, {"203.0.113.5", ""}}},
    {"Anonymous", {"203.0.113.2", ""}, {{"203.0.113.3", ""}, {"203.0.113.2", "hugo"}}},
};

// Test names come from each row's label.
INSTANTIATE_TEST_SUITE_P(Starters, ZipOwnership, ::testing::ValuesIn(kOwnedJobCases),
                         [](const ::testing::TestParamInfo<OwnedJobCase>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
} // namespace MediaTest
