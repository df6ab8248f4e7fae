// The zip worker on its own: progress texts and polls, the abandonment
// threshold, stopping, deleting the archive, and the archive's entries; trees
// 10,000 levels deep, names as Info-ZIP and Python read them, and a folder
// holding the core's own items.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>

#include "../fixtures/MediaFixture.h"
#include "LogCapture.h"
#include "Mavrin/System/Settings.h"
#include "RuntimeFixture.h"
#include "shares/SharedFolderSize.h"
#include "zip/CompressFolderActivity.h"
#include "zip/ZipSpool.h"

// The process environment, copied by runProgram for the child it spawns.
extern char** environ;

namespace MediaTest {
namespace {

using Mavrin::Quorvale::CompressFolderActivity;
using Mavrin::Quorvale::ZipSpool;

const int kDeepLevels = 10000;
// Each level adds 26 bytes (25 characters and a slash), so with Linux's PATH_MAX of 4096 only
// about 150 levels can be reached by a full path.
const char* const kLevel = "one-level-of-ten-thousand";

// Runs the program (found on PATH) in a UTF-8 locale; its standard output,
// and false when it could not be started or did not exit with 0.
bool runProgram(const std::vector<std::string>& arguments, std::string& output)
{
    // The child's standard output goes into the write end, and the parent reads the other end.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the write end becomes fd 1 and the read end is closed, so the child does not
    // hold its own pipe open.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The UTF-8 locale goes first, and inherited LC_* and "LANG=" entries are dropped so they
    // cannot override it; "LANGUAGE=" is kept because the match includes the "=".
    std::vector<std::string> environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).compare(0, 3, "LC_") != 0 && std::string(*entry).compare(0, 5, "LANG=") != 0)
            environment.push_back(*entry);
    std::vector<char*> envp;
    // Writable pointers into the strings, which live until the function returns, as the spawn call
    // requires.
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp looks argv[0] up on PATH; a nonzero result means no child was started.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    char buffer[4096];
    // All output is read before waiting, so a child that fills the pipe buffer is not left blocked
    // while the parent waits on it.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    // Any output gathered is still returned when the spawn failed.
    if (spawned != 0)
        return false;
    int status = 0;
    // A child killed by a signal, or one that exits with a nonzero code, counts as a failure.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Splits PATH at each ':' and checks whether any directory holds an executable with that name;
// empty entries are skipped rather than treated as the current directory.
bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty())
    {
        const std::string::size_type colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        // When there is no colon left, the last entry has just been checked and the loop ends.
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    }
    return false;
}

// Makes a chain of folders levels deep below folder, each made relative to
// the one above, and a file of size bytes at its bottom. The folders' long
// name keeps the part a zip job can reach (within PATH_MAX) a few hundred
// levels deep, so the test stays quick.
void makeDeepTree(const std::string& folder, int levels, std::size_t size)
{
    // Each level is created and opened relative to a descriptor for the level above, so no call
    // ever needs a path longer than one name.
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < levels; ++level)
    {
        // The level number is printed when creation fails.
        ASSERT_EQ(0, ::mkdirat(at, kLevel, 0755)) << level;
        // The child directory is opened before the parent is closed, so at most two descriptors
        // are held at any time.
        const int below = ::openat(at, kLevel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        ASSERT_GE(below, 0) << level;
        at = below;
    }
    const int file = ::openat(at, "bottom.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(at);
    ASSERT_GE(file, 0);
    // ftruncate gives the file its size without writing data; the contents read back as zeros.
    EXPECT_EQ(0, ::ftruncate(file, static_cast<off_t>(size)));
    ::close(file);
}

class ZipWorker : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { MediaPlugin::SetUpTestSuite(); }
    static void TearDownTestSuite() { MediaPlugin::TearDownTestSuite(); }

    // Each test gets a fresh folder and a fresh spool, so sizes and entries start from nothing.
    void SetUp() override
    {
        folder = MediaPlugin::runtime()->storage() + "/" + MediaPlugin::unique("zipworker");
        Poco::File(folder).createDirectories();
        spool = std::make_shared<ZipSpool>(MediaPlugin::runtime()->appRoot() + "/" + MediaPlugin::unique("spool"),
                                           ZipSpool::DefaultBytes);
        spool->prepare();
    }

    // Starts the worker and waits for it to end; the default archive name is used unless a test
    // needs a particular one.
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
    // Saved before the poll, so the check below shows that getMessage leaves the poll time no
    // earlier than it was.
    const Poco::Timestamp before = job->getLastPoll();
    EXPECT_EQ("<message>Adding a&amp;b.txt</message>", job->getMessage());
    EXPECT_EQ("", job->getMessage());
    EXPECT_GE(job->getLastPoll(), before);
}

// A file one folder down is reported by its bare name, with both angle brackets escaped.
TEST_F(ZipWorker, ProgressNamesFilesBelowTheFolderByTheirOwnName)
{
    Poco::File(folder + "/sub").createDirectories();
    writeFile(folder + "/sub/<b>.txt", "x");
    std::unique_ptr<CompressFolderActivity> job = runJob();
    EXPECT_EQ("<message>Adding &lt;b&gt;.txt</message>", job->getMessage());
}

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

// A fixed now is used both to set the poll time and to judge it, so the verdict depends only on
// the row's age.
TEST_P(ZipAbandonment, CountsWholeSecondsSinceTheLastPoll)
{
    CompressFolderActivity job(folder, "myzorvikcloud_1.zip", spool);
    const Poco::Timestamp now;
    job.setLastPoll(now - GetParam().microseconds);
    EXPECT_EQ(GetParam().abandoned, job.isAbandoned(now));
}

// 60 s and 60.5 s are still kept, 61 s is over the threshold: only whole seconds past sixty count.
const PollAge kPollAges[] = {
    {"JustPolled", 0, false},
    {"SixtySeconds", 60000000LL, false},
    {"SixtyAndAHalfSeconds", 60500000LL, false},
    {"SixtyOneSeconds", 61000000LL, true},
    {"TenMinutes", 600000000LL, true},
};

// The label doubles as the case name, matching PrintTo above.
INSTANTIATE_TEST_SUITE_P(Ages, ZipAbandonment, ::testing::ValuesIn(kPollAges),
                         [](const ::testing::TestParamInfo<PollAge>& info) { return std::string(info.param.label); });

TEST_F(ZipWorker, NewJobCountsAsJustPolled)
{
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
    // Capture begins after the run, so it only sees abandonZip's lines.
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
    // Called synchronously; with the activity reading as stopped, the worker ends before writing a
    // single entry.
    job.doActivity();
    EXPECT_TRUE(job.finished);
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
    // zipSize is the archive's byte size as stored on disk.
    EXPECT_EQ(static_cast<int>(Poco::File(job->archivePath()).getSize()), job->zipSize);

    std::ifstream in(job->archivePath().c_str(), std::ios::binary);
    Poco::Zip::ZipArchive zip(in);
    Poco::Zip::ZipArchive::FileHeaders::const_iterator file = zip.findHeader("a.txt");
    ASSERT_TRUE(file != zip.headerEnd());
    EXPECT_EQ(Poco::Zip::ZipCommon::CM_DEFLATE, file->second.getCompressionMethod());
    // The long run of one letter must actually shrink under deflate.
    EXPECT_LT(file->second.getCompressedSize(), 5000u);
    Poco::Zip::ZipArchive::FileHeaders::const_iterator sub = zip.findHeader("sub/");
    ASSERT_TRUE(sub != zip.headerEnd());
    EXPECT_TRUE(sub->second.isDirectory());
    // Zip times have two-second steps.
    const Poco::Timestamp modified = Poco::File(folder + "/sub").getLastModified();
    const Poco::Timestamp stored = sub->second.lastModifiedAt().timestamp();
    // The stored directory time may differ from the real one by up to two seconds of Timestamp
    // ticks.
    EXPECT_LE(std::llabs(static_cast<long long>(modified - stored)), 2LL * Poco::Timestamp::resolution());
}

TEST_F(ZipWorker, DestroyingAJobLeavesNoArchiveAndGivesItsSpoolBytesBack)
{
    // About 600,000 bytes of input keep the worker busy while the job is destroyed mid-run.
    for (int i = 0; i < 300; ++i)
        writeFile(folder + "/f" + std::to_string(i) + ".txt", std::string(2000, 'x'));
    std::string archive;
    std::string temporary;
    {
        CompressFolderActivity job(folder, "myzorvikcloud_5.zip", spool);
        archive = job.archivePath();
        temporary = job.temporaryPath();
        // Never waited for: the test depends on the destructor to stop the worker.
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
    // After this, the file belongs to the caller; the job's destructor must leave both the file
    // and its spool bytes in place.
    const unsigned long long held = job->handOverArchive();
    EXPECT_EQ(Poco::File(archive).getSize(), held);
    EXPECT_FALSE(job->holdsArchive());
    job.reset();
    EXPECT_TRUE(Poco::File(archive).exists());
    EXPECT_EQ(held, spool->used()) << "the bytes are the download's now";
}

// The worker on trees a writer can make: far past PATH_MAX, names that are
// not ASCII as other unzippers read them, the core's own items.
class ZipTree : public ZipWorker
{
};

TEST_F(ZipTree, ATreeTenThousandLevelsDeepIsZippedAsFarAsItCanBeReachedAndCountedWhole)
{
    // Removing 10,000 folders takes many seconds on a journaling disk, a
    // blink in memory: the tree goes to tmpfs when there is one, as a
    // storage root of its own for the test.
    const char* const memory = "/dev/shm";
    // The XXXXXX is replaced in place by mkdtemp, and deep then holds the new directory's name;
    // tmpfs is used when /dev/shm is writable.
    std::string deep = std::string(::access(memory, W_OK) == 0 ? memory : folder.c_str()) + "/mavrin-deep-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(&deep[0]));
    // Kept so the setting can be restored at the end; the runtime's storage folder is the
    // fallback.
    const std::string roots = Mavrin::Settings().getString("StorageRoots", MediaPlugin::runtime()->storage());
    // Adds the temporary directory as a second ';'-separated root, so a job zipping it is allowed.
    Mavrin::Settings().set("StorageRoots", MediaPlugin::runtime()->storage() + ";" + deep);
    // runJob zips whatever folder holds, so it now works on the deep tree.
    folder = deep;
    writeFile(folder + "/top.txt", "top");
    makeDeepTree(folder, kDeepLevels, 4000);

    // The size walk reaches every level: 3 bytes of top.txt plus the 4000 bytes of bottom.bin make
    // 4003.
    EXPECT_EQ(3 + 4000, Mavrin::Quorvale::getSharedFolderSize(folder));

    std::unique_ptr<CompressFolderActivity> job = runJob();
    EXPECT_TRUE(job->finished);
    EXPECT_GT(job->zipSize, 0) << job->errorMessage;
    // The archive is only opened when one was produced, so a failed job yields one failure rather
    // than a second one from reading a missing file.
    if (job->zipSize > 0)
    {
        const std::vector<std::string> entries = zipEntries(job->archivePath());
        const std::set<std::string> names(entries.begin(), entries.end());
        EXPECT_EQ(1u, names.count("top.txt"));
        // The first level shows up as a directory entry with a trailing slash.
        EXPECT_EQ(1u, names.count(std::string(kLevel) + "/"));
        // Past PATH_MAX the rules cannot tell a real path: the rest is left out.
        for (const std::string& name : entries)
            EXPECT_EQ(std::string::npos, name.find("bottom.bin")) << name.size();
        // More than a hundred entries shows that the worker went down many levels before stopping
        // at the length limit.
        EXPECT_GT(entries.size(), 100u);
    }
    Mavrin::Settings().set("StorageRoots", roots);
    // Removed through the shell; a zero status means the whole tree is gone.
    EXPECT_EQ(0, std::system(("rm -rf '" + deep + "'").c_str()));
}

TEST_F(ZipTree, NamesThatAreNotAsciiReadTheSameInInfoZipAndPython)
{
    // File and folder names built from multi-byte UTF-8 byte sequences, one of them placed in a
    // subfolder.
    const std::string file = "na\xc3\xafve caf\xc3\xa9.txt";
    const std::string sub = "donn\xc3\xa9" "es";
    writeFile(folder + "/" + file, "content");
    Poco::File(folder + "/" + sub).createDirectories();
    writeFile(folder + "/" + sub + "/\xe6\x97\xa5\xe6\x9c\xac.txt", "nihon");
    std::unique_ptr<CompressFolderActivity> job = runJob();
    ASSERT_GT(job->zipSize, 0) << job->errorMessage;

    // Every central record: its name as hex, made-by host, UTF-8 flag, Unix mode.
    const std::string script =
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename.encode('utf-8').hex(), i.create_system, i.flag_bits & 0x800,\n"
        "          oct(i.external_attr >> 16))\n";
    std::string python;
    // python3 prints one line per central record, which runProgram collects in python.
    ASSERT_TRUE(runProgram({"python3", "-c", script, job->archivePath()}, python)) << python;
    // Lowercase hex, two digits per byte, written to match Python's bytes.hex() so the lines can
    // be compared as text.
    auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text)
        {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    // In each line, 3 is the Unix made-by host, 2048 is flag bit 0x800 (the name is UTF-8),
    // 0o100644 is a regular file with mode 644 and 0o40755 is a directory with mode 755.
    const std::set<std::string> expected = {
        hex(file) + " 3 2048 0o100644",
        hex(sub + "/") + " 3 2048 0o40755",
        hex(sub + "/\xe6\x97\xa5\xe6\x9c\xac.txt") + " 3 2048 0o100644",
    };
    std::set<std::string> lines;
    // Splits the output at newlines; every print ends with one, so no line is lost.
    for (std::string::size_type at = 0, end; (end = python.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(python.substr(at, end - at));
    // Compared as sets, so the order of the records does not matter.
    EXPECT_EQ(expected, lines) << python;

    // The Python check has already run; only the Info-ZIP half is skipped when unzip is missing.
    if (!onPath("unzip"))
        GTEST_SKIP() << "unzip (Info-ZIP) is not installed; scripts/setup installs it";
    std::string listing;
    ASSERT_TRUE(runProgram({"unzip", "-l", job->archivePath()}, listing)) << listing;
    // unzip -l prints each name after a space at the end of its line, so finding the same bytes
    // there shows Info-ZIP read the names as UTF-8.
    EXPECT_NE(std::string::npos, listing.find(" " + file + "\n")) << listing;
    EXPECT_NE(std::string::npos, listing.find(" " + sub + "/\xe6\x97\xa5\xe6\x9c\xac.txt\n")) << listing;
}

// A storage root around the whole app root: the core's own items sit in the
// zipped folder, and the archive leaves them out as the share listings do.
class ZipAroundTheAppRoot : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // StorageRoots set to "." places the storage root around the app root itself, so zipping
        // the root is allowed.
        runtime = new Mavrin::Test::RuntimeFixture({}, {{"StorageRoots", "."}});
        runtime->start();
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    // One runtime, created once and shared by every test in the suite.
    static inline Mavrin::Test::RuntimeFixture* runtime = nullptr;
};

TEST_F(ZipAroundTheAppRoot, TheCoresOwnItemsAreLeftOut)
{
    const std::string root = runtime->appRoot();
    Poco::File(root + "/storage/inner").createDirectories();
    writeFile(root + "/storage/inner/a.txt", "a");
    writeFile(root + "/notes.txt", "n");
    Poco::File(root + "/plugins").createDirectories();
    writeFile(root + "/plugins/p.txt", "p");
    // The spool sits under profile, inside the folder being zipped, so excluding profile also
    // keeps the job's own output out of its archive.
    const std::shared_ptr<ZipSpool> spool = std::make_shared<ZipSpool>(root + "/profile/spool", ZipSpool::DefaultBytes);
    spool->prepare();
    CompressFolderActivity job(root, "myzorvikcloud_2.zip", spool);
    job.activity().start();
    job.activity().wait();
    ASSERT_GT(job.zipSize, 0) << job.errorMessage;
    const std::vector<std::string> entries = zipEntries(job.archivePath());
    std::set<std::string> tops;
    for (const std::string& name : entries)
        tops.insert(name.substr(0, name.find('/')));
    EXPECT_EQ(1u, tops.count("notes.txt"));
    EXPECT_EQ(1u, tops.count("storage"));
    // None of the core's own items may appear at the top of the archive.
    for (const char* item : {"profile", "plugins", "logs", "mavrin.properties"})
        EXPECT_EQ(0u, tops.count(item)) << item;
}

} // namespace
} // namespace MediaTest
