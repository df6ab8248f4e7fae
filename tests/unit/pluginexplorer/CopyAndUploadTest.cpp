// The background copy, its status, and the check before an upload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <sys/stat.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include "ExplorerTestFixture.h"
#include "Eventually.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"

namespace Mavrin {
namespace Test {
namespace {

// Adds helpers around the copyfilestatus operation. call sends one operation with its parameters
// and returns the operation, the success text and the message.
class CopyTest : public ExplorerTestFixture
{
protected:
    // reason: the message expected once the job has ended (empty while it runs).
    bool copyRuns(const std::string& reason = "")
    {
        const XmlResult status = call("copyfilestatus", {});
        EXPECT_EQ("copyfilestatus", status.operation);
        // The message is checked only once success is no longer "true"; while a job runs it must
        // be empty.
        EXPECT_EQ(status.success == "true" ? "" : reason, status.message);
        return status.success == "true";
    }

    // Polls the status until the job has ended; false when it never does.
    bool waitForCopyEnd(const std::string& reason = "")
    {
        // Every poll also checks the message, so a given reason is verified on the status that
        // reports the end.
        return eventually([&] { return !copyRuns(reason); }, std::chrono::seconds(30));
    }

    // Files at depths zero, one and two make sure the copy descends through nested folders.
    void makeTree(const std::string& root)
    {
        Poco::File(root + "/a/b").createDirectories();
        writeFile(root + "/top.txt", "top");
        writeFile(root + "/a/mid.txt", "mid");
        writeFile(root + "/a/b/deep.txt", "deep");
    }
};

TEST_F(CopyTest, CopiesATreeInTheBackgroundWithStatusFalseBeforeAndAfter)
{
    makeTree(work() + "/tree");
    Poco::File(work() + "/dest").createDirectory();
    EXPECT_FALSE(copyRuns());

    // copyfile answers at once, while the copy goes on in the background. copyto names the parent,
    // and the item keeps its own name there.
    EXPECT_EQ((XmlResult{"copyfile", "true", ""}),
              call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/dest"}}));

    ASSERT_TRUE(waitForCopyEnd());
    EXPECT_FALSE(copyRuns());
    EXPECT_EQ("top", readFile(work() + "/dest/tree/top.txt"));
    EXPECT_EQ("mid", readFile(work() + "/dest/tree/a/mid.txt"));
    EXPECT_EQ("deep", readFile(work() + "/dest/tree/a/b/deep.txt"));
    // The source is left in place: this is a copy, not a move.
    EXPECT_EQ("deep", readFile(work() + "/tree/a/b/deep.txt"));
}

TEST_F(CopyTest, CopiesASingleFileAndAFinishedJobMakesWayForTheNext)
{
    writeFile(work() + "/one.txt", "1");
    writeFile(work() + "/two.txt", "2");
    Poco::File(work() + "/dest").createDirectory();
    EXPECT_EQ((XmlResult{"copyfile", "true", ""}),
              call("copyfile", {{"path", work()}, {"name", "one.txt"}, {"copyto", work() + "/dest/"}}));
    ASSERT_TRUE(waitForCopyEnd());
    // A second job is accepted only because the first has ended.
    EXPECT_EQ((XmlResult{"copyfile", "true", ""}),
              call("copyfile", {{"path", work()}, {"name", "two.txt"}, {"copyto", work() + "/dest"}}));
    ASSERT_TRUE(waitForCopyEnd());
    EXPECT_EQ("1", readFile(work() + "/dest/one.txt"));
    EXPECT_EQ("2", readFile(work() + "/dest/two.txt"));
}

// Holds every line of the copier's logger until released, and with it the
// copier's thread inside its run.
class HoldingChannel : public Poco::Channel
{
public:
    void log(const Poco::Message&) override
    {
        // entered is set on every message, and the logging thread then blocks until released is
        // set or 60 seconds pass.
        entered.set();
        released.tryWait(60000);
    }
    Poco::Event entered;
    // Manual reset: once released is set, every later message passes straight through.
    Poco::Event released{Poco::Event::EVENT_MANUALRESET};
};

// Puts the holding channel on the copier's logger; on every way out it lets
// the copier go and gives the logger its channel back.
class HeldCopierLog
{
public:
    explicit HeldCopierLog(const Poco::AutoPtr<HoldingChannel>& holder)
        : m_holder(holder), m_logger(Poco::Logger::get("FolderCopyActivity")), m_previous(m_logger.getChannel())
    {
        // The named logger is shared, so the copier now writes to the holding channel. The
        // previous channel was saved first so that it can be restored.
        m_logger.setChannel(m_holder);
    }
    ~HeldCopierLog()
    {
        // The copier is let go before its logger gets the old channel back.
        m_holder->released.set();
        m_logger.setChannel(m_previous);
    }

private:
    Poco::AutoPtr<HoldingChannel> m_holder;
    Poco::Logger& m_logger;
    Poco::Channel::Ptr m_previous;
};

TEST_F(CopyTest, StatusIsTrueWhileTheJobRunsAndASecondCopyStartsNothing)
{
    // A destination that fills up: the copier fails on the big file and says
    // so in its log; holding that line keeps its job running.
    Poco::File(work() + "/tree").createDirectories();
    // Three megabytes is well above the one-megabyte limit set below.
    writeFile(work() + "/tree/big.bin", std::string(3 * 1024 * 1024, 'b'));
    makeTree(work() + "/other");
    Poco::File(work() + "/dest").createDirectory();
    Poco::File(work() + "/full").createDirectory();
    Poco::AutoPtr<HoldingChannel> holder(new HoldingChannel);
    HeldCopierLog held(holder);
    {
        // The copy is started and its first log line awaited inside this block, so the limit is in
        // force while the copier writes.
        FileSizeLimit full(1024 * 1024);
        EXPECT_EQ((XmlResult{"copyfile", "true", ""}),
                  call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/full"}}));
        ASSERT_TRUE(holder->entered.tryWait(20000));
    }
    // The copier's thread is blocked in its log call, so status still reports a running job.
    EXPECT_TRUE(copyRuns());
    // While a job runs, a second copy answers false with an empty message; the check of dest/other
    // below shows it never ran.
    EXPECT_EQ((XmlResult{"copyfile", "false", ""}),
              call("copyfile", {{"path", work()}, {"name", "other"}, {"copyto", work() + "/dest"}}));
    EXPECT_TRUE(copyRuns());

    holder->released.set();
    // The failure stays told, translated, until the next copy.
    EXPECT_TRUE(waitForCopyEnd("The copy failed: there is not enough space at the destination."));
    // Nothing of the refused second copy exists.
    EXPECT_FALSE(exists(work() + "/dest/other"));
    // The failed file is not left behind at the full destination, and no entry there starts with a
    // dot.
    EXPECT_FALSE(exists(work() + "/full/tree/big.bin"));
    for (Poco::DirectoryIterator it(work() + "/full/tree"), end; it != end; ++it)
        EXPECT_NE('.', it.name()[0]) << it.name();
}

// Occupies every free thread of the default pool while it lives.
class PoolFiller : public Poco::Runnable
{
public:
    PoolFiller() : running(0)
    {
        // Starts this runnable on the default pool until the pool throws because no thread is
        // free; every started copy blocks in run.
        for (;;)
        {
            try
            {
                Poco::ThreadPool::defaultPool().start(*this);
                // The count can only be raised after start: run cannot lower it before release is
                // set, and release is set only in the destructor.
                ++running;
            }
            catch (Poco::NoThreadAvailableException&)
            {
                break;
            }
        }
    }
    ~PoolFiller()
    {
        release.set();
        // The pool threads still use this object until each has left run().
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits until every pool thread has left run, since they all use this object.
        m_left.wait(lock, [&] { return running.load() == 0; });
    }
    void run() override
    {
        release.wait();
        // The decrement and the notify happen under the mutex, so the destructor cannot check the
        // count and then miss the wakeup.
        std::lock_guard<std::mutex> lock(m_mutex);
        --running;
        m_left.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_left;
    std::atomic<int> running;
    Poco::Event release{Poco::Event::EVENT_MANUALRESET};
};

TEST_F(CopyTest, StartThePoolRefusesGivesTheDefaultAnswerAndStatusFalse)
{
    makeTree(work() + "/tree");
    Poco::File(work() + "/dest").createDirectory();
    // Records the lines of the "Explorer" logger for the checks below.
    LogCapture log("Explorer");
    {
        PoolFiller filler;
        // With no thread free, starting the job fails, and the answer is the default false with an
        // empty message.
        EXPECT_EQ((XmlResult{"copyfile", "false", ""}),
                  call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/dest"}}));
        EXPECT_FALSE(copyRuns());
    }
    EXPECT_TRUE(log.contains("onCopyFilePoco Exception caught : "));
    // Once the filler is gone, the same copy is accepted.
    EXPECT_EQ((XmlResult{"copyfile", "true", ""}),
              call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/dest"}}));
    ASSERT_TRUE(waitForCopyEnd());
    EXPECT_EQ("deep", readFile(work() + "/dest/tree/a/b/deep.txt"));
}

TEST_F(CopyTest, IntoItsOwnSubFolderIsRefusedAsRecursive)
{
    makeTree(work() + "/tree");
    EXPECT_EQ((XmlResult{"copyfile", "false", "Copy into the destination directory will be recursive"}),
              call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/tree/a/b"}}));
    // The source folder itself counts as recursive too.
    EXPECT_EQ((XmlResult{"copyfile", "false", "Copy into the destination directory will be recursive"}),
              call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/tree"}}));
    EXPECT_FALSE(copyRuns());
    EXPECT_FALSE(exists(work() + "/tree/a/b/tree"));
}

// Copies of "Docs/d1" (holding "sub/"), with "short" a link to "Docs/d1/sub":
// only a destination inside the source's own tree, links resolved, is recursive.
struct CopyDestination
{
    const char* name;
    std::string (*destination)(const std::string& work);
    bool recursive;
};

// Listed by the row's name, the same in every build.
void PrintTo(const CopyDestination& row, std::ostream* out)
{
    *out << row.name;
}

// Each destination is computed from the test's work folder. Take work "/w": "/w/Docs/d1x" begins
// with the source path "/w/Docs/d1", and "/w/backup/w/Docs/d1" contains it. Neither lies inside
// the source, so neither is recursive. "/w/Docs/d1x/../d1/sub" resolves into it and is recursive.
const CopyDestination COPY_DESTINATIONS[] = {
    {"SiblingWhoseNameBeginsLikeTheSource", [](const std::string& w) { return w + "/Docs/d1x"; }, false},
    {"FolderWhosePathHoldsTheSourcePath", [](const std::string& w) { return w + "/backup" + w + "/Docs/d1"; }, false},
    {"FolderAboveTheSource", [](const std::string& w) { return w; }, false},
    {"TheSourceItself", [](const std::string& w) { return w + "/Docs/d1"; }, true},
    {"SubFolderOfTheSource", [](const std::string& w) { return w + "/Docs/d1/sub"; }, true},
    {"SubFolderThroughALink", [](const std::string& w) { return w + "/short"; }, true},
    {"SubFolderThroughDotDot", [](const std::string& w) { return w + "/Docs/d1x/../d1/sub"; }, true},
};

class CopyDestinationTest : public CopyTest, public ::testing::WithParamInterface<CopyDestination>
{
};

TEST_P(CopyDestinationTest, IsRecursiveOnlyInsideTheSourcesOwnTree)
{
    Poco::File(work() + "/Docs/d1/sub").createDirectories();
    writeFile(work() + "/Docs/d1/sub/f.txt", "f");
    Poco::File(work() + "/Docs/d1x").createDirectories();
    Poco::File(work() + "/backup" + work() + "/Docs/d1").createDirectories();
    // short leads to the source's own sub folder.
    makeLink(work() + "/Docs/d1/sub", work() + "/short");
    const std::string destination = GetParam().destination(work());

    const XmlResult result =
        call("copyfile", {{"path", work() + "/Docs"}, {"name", "d1"}, {"copyto", destination}});

    if (GetParam().recursive)
    {
        EXPECT_EQ((XmlResult{"copyfile", "false", "Copy into the destination directory will be recursive"}), result);
        EXPECT_FALSE(copyRuns());
        // A recursive destination gets no copy at all.
        EXPECT_FALSE(exists(destination + "/d1"));
    }
    else
    {
        EXPECT_EQ((XmlResult{"copyfile", "true", ""}), result);
        ASSERT_TRUE(waitForCopyEnd());
        EXPECT_EQ("f", readFile(destination + "/d1/sub/f.txt"));
    }
    // The source is unchanged in every row.
    EXPECT_EQ("f", readFile(work() + "/Docs/d1/sub/f.txt"));
}

INSTANTIATE_TEST_SUITE_P(Destinations, CopyDestinationTest, ::testing::ValuesIn(COPY_DESTINATIONS),
                         [](const ::testing::TestParamInfo<CopyDestination>& info) { return info.param.name; });

// Sources the copy job may not read. The answer says so at once instead of
// a success for a copy that copies nothing.
//   APPROOT/outside/{tree/f, f}   beside the storage root
//   work/out -> APPROOT/outside   a link leading out
//   work/alias -> work/mine       a link inside the roots, which the job never follows
//   work/pipe                     a FIFO
struct RefusedSource
{
    const char* name;
    std::string (*folder)(const std::string& work, const std::string& appRoot);
    const char* item;
};

// Listed by the row's name, the same in every build.
void PrintTo(const RefusedSource& row, std::ostream* out)
{
    *out << row.name;
}

// Each row names a folder and an item in it. The folder is computed from the work folder and the
// app root, so every row runs against the same layout built by the test.
const RefusedSource REFUSED_SOURCES[] = {
    {"FolderOutsideTheStorageRoots", [](const std::string&, const std::string& a) { return a + "/outside"; }, "tree"},
    {"FileOutsideTheStorageRoots", [](const std::string&, const std::string& a) { return a + "/outside"; }, "f"},
    {"TheProfile", [](const std::string&, const std::string& a) { return a; }, "profile"},
    {"InsideTheProfile", [](const std::string&, const std::string& a) { return a + "/profile"; }, "core"},
    {"LinkLeadingOut", [](const std::string& w, const std::string&) { return w; }, "out"},
    {"InsideALinkLeadingOut", [](const std::string& w, const std::string&) { return w + "/out"; }, "tree"},
    {"OutThroughDotDot", [](const std::string& w, const std::string&) { return w + "/../../outside"; }, "tree"},
    {"LinkInsideTheRoots", [](const std::string& w, const std::string&) { return w; }, "alias"},
    {"Fifo", [](const std::string& w, const std::string&) { return w; }, "pipe"},
};

class RefusedCopySourceTest : public CopyTest, public ::testing::WithParamInterface<RefusedSource>
{
};

TEST_P(RefusedCopySourceTest, IsAnsweredFalseWithTheReasonAndStartsNothing)
{
    const std::string outside = appRoot() + "/outside";
    // Every row builds the whole layout, so the rows differ only in the path they ask for.
    makeTree(outside + "/tree");
    writeFile(outside + "/f", "secret");
    writeFile(work() + "/mine", "mine");
    makeLink(outside, work() + "/out");
    makeLink(work() + "/mine", work() + "/alias");
    // The FIFO must exist for the Fifo row to test a FIFO at all.
    ASSERT_EQ(0, ::mkfifo((work() + "/pipe").c_str(), 0644));
    Poco::File(work() + "/dest").createDirectory();

    const std::string folder = GetParam().folder(work(), appRoot());
    EXPECT_EQ((XmlResult{"copyfile", "false", "Copy from this location is not permitted."}),
              call("copyfile", {{"path", folder}, {"name", GetParam().item}, {"copyto", work() + "/dest"}}));
    // A refused source starts no job.
    EXPECT_FALSE(copyRuns());
    EXPECT_FALSE(exists(work() + "/dest/" + GetParam().item));
}

INSTANTIATE_TEST_SUITE_P(Sources, RefusedCopySourceTest, ::testing::ValuesIn(REFUSED_SOURCES),
                         [](const ::testing::TestParamInfo<RefusedSource>& info) { return info.param.name; });

TEST_F(CopyTest, DestinationReachedThroughALinkIntoTheSourceIsRefusedAsRecursive)
{
    makeTree(work() + "/tree");
    // The destination is reached through a link, but it resolves inside tree and so counts as
    // recursive.
    makeLink(work() + "/tree/a", work() + "/shortcut");
    EXPECT_EQ((XmlResult{"copyfile", "false", "Copy into the destination directory will be recursive"}),
              call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/shortcut"}}));
    EXPECT_FALSE(exists(work() + "/tree/a/tree"));
}

TEST_F(CopyTest, ExistingTargetIsRefusedEvenWhereTheDestinationFailsThePathRule)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    writeFile(outside + "/f", "theirs");
    writeFile(work() + "/f", "mine");
    // The existing-target check runs before the destination path rule. This destination alone gets
    // the path-rule answer in the next test.
    EXPECT_EQ((XmlResult{"copyfile", "false", "Target location already exists. Delete Target first."}),
              call("copyfile", {{"path", work()}, {"name", "f"}, {"copyto", outside}}));
    // The existing file is not overwritten.
    EXPECT_EQ("theirs", readFile(outside + "/f"));
}

TEST_F(CopyTest, DestinationOutsideTheStorageRootsIsRefused)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    writeFile(work() + "/f", "mine");
    EXPECT_EQ((XmlResult{"copyfile", "false", "Copy into the destination directory is not permitted."}),
              call("copyfile", {{"path", work()}, {"name", "f"}, {"copyto", outside}}));
    EXPECT_FALSE(copyRuns());
    EXPECT_FALSE(exists(outside + "/f"));
}

TEST_F(CopyTest, MissingSourceGivesTheDefaultAnswerAfterTheHandlersLine)
{
    Poco::File(work() + "/dest").createDirectory();
    LogCapture log("Explorer");
    EXPECT_EQ((XmlResult{"copyfile", "false", ""}),
              call("copyfile", {{"path", work()}, {"name", "ghost"}, {"copyto", work() + "/dest"}}));
    EXPECT_TRUE(log.contains("onCopyFilePoco Exception caught : "));
    // The handler logs the source and the full target, copyto plus "/" plus name, before the
    // failure.
    EXPECT_TRUE(log.contains("Copy file: " + work() + "/ghost to " + work() + "/dest/ghost"));
    EXPECT_FALSE(copyRuns());
}

TEST_F(CopyTest, NameWithASeparatorGivesTheDefaultAnswerWithoutATraceLine)
{
    makeTree(work() + "/tree");
    Poco::File(work() + "/dest").createDirectory();
    LogCapture log("Explorer");
    EXPECT_EQ((XmlResult{"copyfile", "false", ""}),
              call("copyfile", {{"path", work()}, {"name", "tree/a"}, {"copyto", work() + "/dest"}}));
    EXPECT_EQ((XmlResult{"copyfile", "false", ""}),
              call("copyfile", {{"path", work()}, {"name", "tree\\a"}, {"copyto", work() + "/dest"}}));
    EXPECT_FALSE(log.contains("Copy file: "));
    EXPECT_FALSE(exists(work() + "/dest/a"));
}

TEST_F(CopyTest, MissingDestinationFolderGivesTheDefaultAnswer)
{
    makeTree(work() + "/tree");
    EXPECT_EQ((XmlResult{"copyfile", "false", ""}),
              call("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/nowhere"}}));
    // The missing destination folder is not created.
    EXPECT_FALSE(exists(work() + "/nowhere"));
}

// Sends START_UPLOAD with a form-encoded query and reads the one answer it should get.
class UploadCheckTest : public ExplorerTestFixture
{
protected:
    struct UploadAnswer
    {
        int allow;
        std::string dirName;
        std::string body;
    };

    UploadAnswer check(const std::string& query)
    {
        Mavrin::Data::MessagePtr message = request("START_UPLOAD", {});
        // The body is cleared, so the query in HTTPRequest is the only input.
        message->body.reset();
        (*message)["HTTPRequest"]["HTTPRequest"] = Mavrin::Data::VariantField(query);
        deliver(message);
        const std::vector<Mavrin::Data::MessagePtr> found = answersTo(message);
        // Any answer count other than one fails the test, and allow -1 then fails the caller's
        // checks as well.
        if (found.size() != 1)
        {
            ADD_FAILURE() << found.size() << " answers to the upload check";
            return UploadAnswer{-1, "", ""};
        }
        Mavrin::Data::VariantRow& response = (*found[0])["HTTPResponse"];
        EXPECT_EQ("explorer", found[0]->source);
        EXPECT_EQ("SYNC", found[0]->operation);
        EXPECT_EQ(200, response["Status"].getInt());
        EXPECT_EQ("text/html; charset=utf-8", response["Content-Type"].getString());
        // ALLOW must be an integer field, not text.
        EXPECT_EQ(Mavrin::Data::VariantField::INT, response["ALLOW"].index());
        return UploadAnswer{response["ALLOW"].getInt(), response["DIRNAME"].getString(), bodyOf(found[0])};
    }
};

TEST_F(UploadCheckTest, ExistingPermittedFolderIsAllowedWithTheSeparatorEndedFolder)
{
    const UploadAnswer answer = check(encodeForm({{"path", work()}}));
    EXPECT_EQ(1, answer.allow);
    EXPECT_EQ("Upload Succeeded", answer.body);
    // The accepted folder is reported ending with a separator.
    EXPECT_EQ(work() + "/", answer.dirName);
}

TEST_F(UploadCheckTest, MissingFolderIsNotPermitted)
{
    const UploadAnswer answer = check(encodeForm({{"path", work() + "/missing"}}));
    EXPECT_EQ(0, answer.allow);
    EXPECT_EQ("Upload into this directory not permitted", answer.body);
    // The folder is reported even when the upload is refused.
    EXPECT_EQ(work() + "/missing/", answer.dirName);
}

TEST_F(UploadCheckTest, FileInPlaceOfAFolderIsNotPermitted)
{
    writeFile(work() + "/f", "x");
    const UploadAnswer answer = check(encodeForm({{"path", work() + "/f"}}));
    EXPECT_EQ(0, answer.allow);
    EXPECT_EQ("Upload into this directory not permitted", answer.body);
}

TEST_F(UploadCheckTest, FolderRefusedByThePathRuleIsNotPermitted)
{
    const UploadAnswer answer = check(encodeForm({{"path", appRoot() + "/profile"}}));
    EXPECT_EQ(0, answer.allow);
    EXPECT_EQ("Upload into this directory not permitted", answer.body);
    EXPECT_EQ(appRoot() + "/profile/", answer.dirName);
}

TEST_F(UploadCheckTest, NoPathGivesBadParamsAndAnEmptyFolder)
{
    // A query without path gives Bad Params and an empty folder.
    const UploadAnswer answer = check("dirname=x");
    EXPECT_EQ(0, answer.allow);
    EXPECT_EQ("Upload Failed: Bad Params", answer.body);
    EXPECT_EQ("", answer.dirName);
}

struct HostileUploadFolder
{
    const char* name;
    std::string (*folder)(const std::string& work, const std::string& appRoot);
};

// Listed by the row's name, the same in every build.
void PrintTo(const HostileUploadFolder& row, std::ostream* out)
{
    *out << row.name;
}

// The rows reach folders outside the storage roots by going up with either separator, through a
// link, or directly, as with the plugins folder.
const HostileUploadFolder HOSTILE_UPLOAD_FOLDERS[] = {
    {"AppRootThroughDotDot", [](const std::string& work, const std::string&) { return work + "/../.."; }},
    {"WindowsDotDot", [](const std::string& work, const std::string&) { return work + "\\..\\.."; }},
    {"LinkLeadingOut", [](const std::string& work, const std::string&) { return work + "/out"; }},
    {"ProfileThroughALink", [](const std::string& work, const std::string&) { return work + "/prof/core"; }},
    {"PluginsFolder", [](const std::string&, const std::string& appRoot) { return appRoot + "/plugins/explorer"; }},
};

class HostileUploadCheckTest : public UploadCheckTest, public ::testing::WithParamInterface<HostileUploadFolder>
{
};

TEST_P(HostileUploadCheckTest, FolderOutsideTheStorageRootsIsNotPermitted)
{
    Poco::File(appRoot() + "/outside").createDirectory();
    makeLink(appRoot() + "/outside", work() + "/out");
    // Both links are made in every row; prof leads to the profile folder under the app root.
    makeLink(appRoot() + "/profile", work() + "/prof");
    const UploadAnswer answer = check(encodeForm({{"path", GetParam().folder(work(), appRoot())}}));
    EXPECT_EQ(0, answer.allow);
    EXPECT_EQ("Upload into this directory not permitted", answer.body);
}

INSTANTIATE_TEST_SUITE_P(Folders, HostileUploadCheckTest, ::testing::ValuesIn(HOSTILE_UPLOAD_FOLDERS),
                         [](const ::testing::TestParamInfo<HostileUploadFolder>& info) { return info.param.name; });

} // namespace
} // namespace Test
} // namespace Mavrin
