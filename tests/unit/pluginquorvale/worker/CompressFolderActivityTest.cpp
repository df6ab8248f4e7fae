// The zip worker on its own: progress texts and polls, the abandonment
// threshold, stopping, deleting the archive, and the archive's entries.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>

#include "../web/MediaFixture.h"
#include "LogCapture.h"
#include "zip/CompressFolderActivity.h"
#include "zip/ZipSpool.h"

namespace MediaTest {
namespace {

using Mavrin::Quorvale::CompressFolderActivity;
using Mavrin::Quorvale::ZipSpool;

class ZipWorker : public ::testing::Test
{
protected:
    // The suite shares the media plug-in's runtime: runtime() and unique() below are only usable
    // between these two calls.
    static void SetUpTestSuite() { MediaPlugin::SetUpTestSuite(); }
    static void TearDownTestSuite() { MediaPlugin::TearDownTestSuite(); }

    void SetUp() override
    {
        // A uniquely named folder per test, so files from one test never end up in another test's
        // archive.
        folder = MediaPlugin::runtime()->storage() + "/" + MediaPlugin::unique("zipworker");
        Poco::File(folder).createDirectories();
        // A fresh spool per test, so used() starts at zero and each test can check the exact bytes
        // its own job holds; prepare() must run before a job writes into it.
        spool = std::make_shared<ZipSpool>(MediaPlugin::runtime()->appRoot() + "/" + MediaPlugin::unique("spool"),
                                           ZipSpool::DefaultBytes);
        spool->prepare();
    }

    // Starts the worker thread and blocks until it ends, so the returned job has either finished
    // or failed; the job keeps its own reference to the spool.
    std::unique_ptr<CompressFolderActivity> runJob(const std::string& zipName = "myzorvikcloud_7.zip")
    {
        std::unique_ptr<CompressFolderActivity> job(new CompressFolderActivity(folder, zipName, spool));
        job->activity().start();
        job->activity().wait();
        return job;
    }

    std::string folder;
    std::shared_ptr<ZipSpool> spool;
};

TEST_F(ZipWorker, ProgressNamesEachFileEscapedAndAPollEmptiesIt)
{
    writeFile(folder + "/a&b.txt", "x");
    std::unique_ptr<CompressFolderActivity> job = runJob();
    ASSERT_TRUE(job->finished);
    // Taken before the poll so the check below shows that reading the message does not move the
    // poll time backwards.
    const Poco::Timestamp before = job->getLastPoll();
    // The first read returns the pending progress with "&" escaped as "&amp;"; the second read,
    // straight after, finds nothing new.
    EXPECT_EQ("<message>Adding a&amp;b.txt</message>", job->getMessage());
    EXPECT_EQ("", job->getMessage());
    EXPECT_GE(job->getLastPoll(), before);
}

TEST_F(ZipWorker, ProgressNamesFilesBelowTheFolderByTheirOwnName)
{
    Poco::File(folder + "/sub").createDirectories();
    writeFile(folder + "/sub/<b>.txt", "x");
    std::unique_ptr<CompressFolderActivity> job = runJob();
    // Only the file's own name appears, not "sub/<b>.txt", with both angle brackets escaped.
    EXPECT_EQ("<message>Adding &lt;b&gt;.txt</message>", job->getMessage());
}

// One row of the threshold table: label names the case, microseconds is how long ago the last poll
// was, and abandoned is the expected answer.
struct PollAge
{
    const char* label;
    long long microseconds;
    bool abandoned;
};

// Listed by the row's name, the same in every build.
void PrintTo(const PollAge& row, std::ostream* out)
{
    *out << row.label;
}

class ZipAbandonment : public ZipWorker, public ::testing::WithParamInterface<PollAge>
{
};

TEST_P(ZipAbandonment, CountsWholeSecondsSinceTheLastPoll)
{
    CompressFolderActivity job(folder, "myzorvikcloud_1.zip", spool);
    const Poco::Timestamp now;
    // The same now is passed to isAbandoned, so no real time passes between setting the poll and
    // judging it.
    job.setLastPoll(now - GetParam().microseconds);
    EXPECT_EQ(GetParam().abandoned, job.isAbandoned(now));
}

// The rows bracket the threshold: 60.5 s (60,500,000 µs) counts as 60 whole seconds and is kept,
// while 61 s is abandoned.
const PollAge kPollAges[] = {
    {"JustPolled", 0, false},
    {"SixtySeconds", 60000000LL, false},
    {"SixtyAndAHalfSeconds", 60500000LL, false},
    {"SixtyOneSeconds", 61000000LL, true},
    {"TenMinutes", 600000000LL, true},
};

// Cases are named by their label, for example
// Ages/ZipAbandonment.CountsWholeSecondsSinceTheLastPoll/SixtySeconds.
INSTANTIATE_TEST_SUITE_P(Ages, ZipAbandonment, ::testing::ValuesIn(kPollAges),
                         [](const ::testing::TestParamInfo<PollAge>& info) { return std::string(info.param.label); });

TEST_F(ZipWorker, NewJobCountsAsJustPolled)
{
    // Constructed but never started: a new job must not look abandoned, finished or running.
    CompressFolderActivity job(folder, "myzorvikcloud_1.zip", spool);
    EXPECT_FALSE(job.isAbandoned());
    EXPECT_FALSE(job.finished);
    EXPECT_FALSE(job.activity().isRunning());
}

TEST_F(ZipWorker, AbandonDeletesTheArchiveAndSaysSo)
{
    writeFile(folder + "/a.txt", "alpha");
    std::unique_ptr<CompressFolderActivity> job = runJob("myzorvikcloud_9.zip");
    ASSERT_TRUE(Poco::File(job->archivePath()).exists());
    EXPECT_GT(spool->used(), 0u);
    // Set up only after the run, so the check looks at what abandonZip logs.
    Mavrin::Test::LogCapture log("Quorvalepro");
    job->abandonZip();
    EXPECT_FALSE(Poco::File(job->archivePath()).exists());
    EXPECT_EQ(0u, spool->used());
    EXPECT_TRUE(log.contains("CompressActivity: AbandonZip: Deleting File " + folder + " file myzorvikcloud_9.zip"));
}

TEST_F(ZipWorker, StoppedJobEndsWithoutErrorTextAndRemovesItsPartialArchive)
{
    writeFile(folder + "/a.txt", "alpha");
    CompressFolderActivity job(folder, "myzorvikcloud_3.zip", spool);
    // An activity that was never started reads as stopped: the worker sees
    // the stop before the first entry.
    ASSERT_TRUE(job.activity().isStopped());
    // Run directly on the test thread instead of through start(), so the result is ready as soon
    // as the call returns.
    job.doActivity();
    EXPECT_TRUE(job.finished);
    // A zipSize of -1 marks a job that produced no archive.
    EXPECT_EQ(-1, job.zipSize);
    EXPECT_EQ("", job.errorMessage);
    EXPECT_FALSE(Poco::File(job.archivePath()).exists());
}

TEST_F(ZipWorker, FilesAreDeflatedAndFoldersCarryTheirTime)
{
    writeFile(folder + "/a.txt", std::string(5000, 'a'));
    Poco::File(folder + "/sub").createDirectories();
    writeFile(folder + "/sub/b.txt", "b");
    std::unique_ptr<CompressFolderActivity> job = runJob();
    ASSERT_GT(job->zipSize, 0);
    // zipSize must match the archive's real size on disk.
    EXPECT_EQ(static_cast<int>(Poco::File(job->archivePath()).getSize()), job->zipSize);

    std::ifstream in(job->archivePath().c_str(), std::ios::binary);
    Poco::Zip::ZipArchive zip(in);
    Poco::Zip::ZipArchive::FileHeaders::const_iterator file = zip.findHeader("a.txt");
    ASSERT_TRUE(file != zip.headerEnd());
    EXPECT_EQ(Poco::Zip::ZipCommon::CM_DEFLATE, file->second.getCompressionMethod());
    // 5000 repeated bytes deflate to far fewer than 5000.
    EXPECT_LT(file->second.getCompressedSize(), 5000u);
    Poco::Zip::ZipArchive::FileHeaders::const_iterator sub = zip.findHeader("sub/");
    ASSERT_TRUE(sub != zip.headerEnd());
    EXPECT_TRUE(sub->second.isDirectory());
    // Zip times have two-second steps.
    const Poco::Timestamp modified = Poco::File(folder + "/sub").getLastModified();
    const Poco::Timestamp stored = sub->second.lastModifiedAt().timestamp();
    // Timestamp::resolution() is the number of ticks per second, so the allowed gap is two
    // seconds' worth of ticks.
    EXPECT_LE(std::llabs(static_cast<long long>(modified - stored)), 2LL * Poco::Timestamp::resolution());
}

TEST_F(ZipWorker, DestroyingAJobLeavesNoArchiveAndGivesItsSpoolBytesBack)
{
    // 300 files of 2000 bytes each (600,000 bytes) make it likely that the worker is still running
    // when the job goes out of scope.
    for (int i = 0; i < 300; ++i)
        writeFile(folder + "/f" + std::to_string(i) + ".txt", std::string(2000, 'x'));
    std::string archive;
    std::string temporary;
    {
        CompressFolderActivity job(folder, "myzorvikcloud_5.zip", spool);
        archive = job.archivePath();
        temporary = job.temporaryPath();
        // Started but never waited for: the destructor alone has to stop the worker and clean up.
        job.activity().start();
        // The job's fields go before its activity: the destructor must have
        // stopped the worker and waited for it by then.
    }
    EXPECT_FALSE(Poco::File(temporary).exists()) << "the stopped job left its unfinished archive";
    EXPECT_FALSE(Poco::File(archive).exists()) << "an archive nobody took stayed in the spool";
    EXPECT_EQ(0u, spool->used());
}

TEST_F(ZipWorker, AHandedOverArchiveOutlivesItsJob)
{
    writeFile(folder + "/a.txt", "alpha");
    std::unique_ptr<CompressFolderActivity> job = runJob();
    ASSERT_TRUE(job->holdsArchive());
    const std::string archive = job->archivePath();
    // handOverArchive returns the archive's byte count; after it the job no longer owns the file,
    // so destroying the job must neither delete it nor give its spool bytes back.
    const unsigned long long held = job->handOverArchive();
    EXPECT_EQ(Poco::File(archive).getSize(), held);
    EXPECT_FALSE(job->holdsArchive());
    job.reset();
    EXPECT_TRUE(Poco::File(archive).exists());
    EXPECT_EQ(held, spool->used()) << "the bytes are the download's now";
}

} // namespace
} // namespace MediaTest
