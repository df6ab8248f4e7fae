/*
 * Tests FolderCopyActivity, a job that copies a file or a folder tree into a destination folder on
 * its own activity and reports failed, filesCopied and error. SetUp points AppRoot and
 * StorageRoots into a temporary folder and builds a source tree with a file of mode 0600, a link
 * leading outside the roots and a link looping back into the source. Tests either run the job to
 * its end or stop it early. They check the copied tree, refusals outside the roots, inside core
 * folders or inside the source's own tree, and that no cut-short file is left.
 */
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include "DeepTree.h"
#include "Eventually.h"
#include "FileSizeLimit.h"
#include "Mavrin/Util/FolderCopyActivity.h"
#include "SettingsScope.h"
#include "TempFolder.h"

namespace {

using Mavrin::Util::FolderCopyActivity;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

unsigned modeOf(const std::string& path)
{
    struct stat info;
    ::lstat(path.c_str(), &info);
    // Only permission, setuid, setgid and sticky bits are kept, and the lstat result is not
    // checked.
    return info.st_mode & 07777;
}

void runToEnd(FolderCopyActivity& job)
{
    // wait blocks until the activity ends, so the job's counters are final when this returns.
    job.activity().start();
    job.activity().wait();
}

class FolderCopyActivityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are in place before any job is built in a test body.
        settings.set("AppRoot", temp / "app");
        settings.set("StorageRoots", temp / "srv");
        temp.makeFolder("app/profile");
        temp.makeFolder("srv/src/sub/deeper");
        temp.makeFolder("srv/dest");
        temp.makeFolder("outside");
        temp.writeFile("srv/src/a.txt", "alpha");
        temp.writeFile("srv/src/sub/b.txt", "beta");
        temp.writeFile("srv/src/sub/deeper/c.bin", std::string("\0\1\2", 3));
        temp.writeFile("outside/secret.txt", "secret");
        ::chmod((temp / "srv/src/a.txt").c_str(), 0600);
        ::symlink((temp / "outside/secret.txt").c_str(), (temp / "srv/src/secret-link").c_str());
        ::symlink((temp / "srv/src").c_str(), (temp / "srv/src/sub/loop").c_str());
    }

    Mavrin::Test::TempFolder temp;
    Mavrin::Test::SettingsScope settings;
};

TEST_F(FolderCopyActivityTest, CopiesTheWholeTreeIntoTheFolder)
{
    // The source folder's own name is kept, so the tree lands under dest/src.
    FolderCopyActivity job(temp / "srv/src", temp / "srv/dest");
    runToEnd(job);
    EXPECT_FALSE(job.failed());
    // The count is 3, for a.txt, b.txt and c.bin; the two links are neither copied nor counted.
    EXPECT_EQ(3, job.filesCopied());
    EXPECT_EQ("alpha", contentOf(temp / "srv/dest/src/a.txt"));
    EXPECT_EQ("beta", contentOf(temp / "srv/dest/src/sub/b.txt"));
    EXPECT_EQ(std::string("\0\1\2", 3), contentOf(temp / "srv/dest/src/sub/deeper/c.bin"));
    // Modes on the copy are fixed values rather than the source's 0600.
    EXPECT_EQ(0664u, modeOf(temp / "srv/dest/src/a.txt"));
    EXPECT_EQ(0775u, modeOf(temp / "srv/dest/src/sub"));
    // Links are never followed nor copied.
    EXPECT_FALSE(Poco::File(temp / "srv/dest/src/secret-link").exists());
    EXPECT_FALSE(Poco::File(temp / "srv/dest/src/sub/loop").exists());
    EXPECT_EQ("alpha", contentOf(temp / "srv/src/a.txt"));
}

TEST_F(FolderCopyActivityTest, CopiesASingleFile)
{
    // A destination given with a trailing slash still receives the file under its own name.
    FolderCopyActivity job(temp / "srv/src/a.txt", temp / "srv/dest/");
    runToEnd(job);
    EXPECT_FALSE(job.failed());
    EXPECT_EQ(1, job.filesCopied());
    EXPECT_EQ("alpha", contentOf(temp / "srv/dest/a.txt"));
}

TEST_F(FolderCopyActivityTest, NeverOverwritesAnExistingFile)
{
    temp.makeFolder("srv/dest/src");
    temp.writeFile("srv/dest/src/a.txt", "old");
    FolderCopyActivity job(temp / "srv/src", temp / "srv/dest");
    runToEnd(job);
    EXPECT_EQ("old", contentOf(temp / "srv/dest/src/a.txt"));
    EXPECT_EQ("beta", contentOf(temp / "srv/dest/src/sub/b.txt"));
    // a.txt is skipped and keeps "old", so only b.txt and c.bin count, giving 2.
    EXPECT_EQ(2, job.filesCopied());
}

TEST_F(FolderCopyActivityTest, RefusesSourceOutsideTheRoots)
{
    FolderCopyActivity job(temp / "outside/secret.txt", temp / "srv/dest");
    runToEnd(job);
    EXPECT_TRUE(job.failed());
    EXPECT_FALSE(Poco::File(temp / "srv/dest/secret.txt").exists());
}

TEST_F(FolderCopyActivityTest, RefusesDestinationInsideTheCoreFolders)
{
    // The roots are widened to the whole temporary folder, so only the core-folder rule can refuse
    // this destination.
    settings.set("StorageRoots", temp.path());
    FolderCopyActivity job(temp / "srv/src/a.txt", temp / "app/profile");
    runToEnd(job);
    EXPECT_TRUE(job.failed());
    EXPECT_FALSE(Poco::File(temp / "app/profile/a.txt").exists());
}

// A folder copied into its own tree would meet its own copies while it walks,
// however the destination is spelt.
TEST_F(FolderCopyActivityTest, RefusesACopyIntoTheSourcesOwnTree)
{
    ::symlink((temp / "srv/src/sub").c_str(), (temp / "srv/into-src").c_str());
    // The source itself, a folder deep inside it, a path written with .. and ., and a link into it
    // are each refused before any file is copied.
    for (const std::string& destination :
         {temp / "srv/src", temp / "srv/src/sub/deeper", temp / "srv/dest/../src/./sub", temp / "srv/into-src"})
    {
        FolderCopyActivity job(temp / "srv/src", destination);
        runToEnd(job);
        EXPECT_TRUE(job.failed()) << destination;
        EXPECT_EQ(0, job.filesCopied()) << destination;
    }
    for (const char* copy : {"srv/src/src", "srv/src/sub/src", "srv/src/sub/deeper/src"})
        EXPECT_FALSE(Poco::File(temp / copy).exists()) << copy;

    // Beside the source, or a file into its own folder, is no such copy.
    FolderCopyActivity beside(temp / "srv/src/sub", temp / "srv/src");
    runToEnd(beside);
    EXPECT_FALSE(beside.failed());
}

TEST_F(FolderCopyActivityTest, MissingSourceFails)
{
    FolderCopyActivity job(temp / "srv/src/none.txt", temp / "srv/dest");
    runToEnd(job);
    EXPECT_TRUE(job.failed());
}

// Wherever the stop lands, every file that is there is whole and counted.
TEST_F(FolderCopyActivityTest, StopLeavesOnlyWholeFiles)
{
    const std::string payload(200 * 1024, 'x');
    for (int i = 0; i < 60; ++i)
        temp.writeFile("srv/src/sub/f" + std::to_string(i) + ".dat", payload);
    FolderCopyActivity job(temp / "srv/src", temp / "srv/dest");
    // The stop follows the start at once, so it may land before the first file or in the middle of
    // any file.
    job.activity().start();
    job.activity().stop();
    job.activity().wait();
    EXPECT_FALSE(job.activity().isRunning());
    EXPECT_FALSE(job.failed());

    int found = 0;
    for (const std::string& folder : {temp / "srv/dest/src", temp / "srv/dest/src/sub", temp / "srv/dest/src/sub/deeper"})
    {
        if (!Poco::File(folder).exists())
            continue;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        {
            if (it->isDirectory())
                continue;
            ++found;
            const std::string name = it.name();
            // Only the large f files are checked for size, since they are the ones a stop could
            // cut.
            if (name.compare(0, 1, "f") == 0)
            {
                EXPECT_EQ(payload.size(), it->getSize()) << name;
            }
        }
    }
    // Whatever the stop left, the files on disk and the job's count agree.
    EXPECT_EQ(job.filesCopied(), found);
}

// Files of the copy in folder (not below it): name and size.
std::map<std::string, Poco::File::FileSize> filesIn(const std::string& folder)
{
    // A folder the copy never reached gives an empty map.
    std::map<std::string, Poco::File::FileSize> files;
    if (!Poco::File(folder).exists())
        return files;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (it->isFile())
            files[it.name()] = it->getSize();
    return files;
}

TEST_F(FolderCopyActivityTest, DestructorStopsARunningCopy)
{
    // Far more than is copied between the first file and the destructor.
    const int count = 120;
    const std::string payload(256 * 1024, 'x');
    for (int i = 0; i < count; ++i)
        temp.writeFile("srv/src/f" + std::to_string(i) + ".dat", payload);
    // A folder source is copied under its own name, so the copies land in dest/src.
    const std::string copied = temp / "srv/dest/src";
    {
        FolderCopyActivity job(temp / "srv/src", temp / "srv/dest");
        job.activity().start();
        // This waits until the first copied file appears; leaving the block then destroys the job
        // while it is still running.
        ASSERT_TRUE(Mavrin::Test::eventually([&] { return !filesIn(copied).empty(); }))
            << "the copy never began";
    }
    // Stopped between files or within one: what is left is whole (a file cut
    // short is removed), and the rest was never begun.
    const std::map<std::string, Poco::File::FileSize> left = filesIn(copied);
    // At least one file must be missing, which shows the destructor stopped the copy early rather
    // than letting it finish.
    EXPECT_LT(left.size(), static_cast<std::size_t>(count)) << "the copy ran to its end";
    for (const auto& file : left)
        EXPECT_EQ(payload.size(), file.second) << file.first << " is cut";
}

// 2,500 levels, beyond PATH_MAX: the job walks them all through open folders.
TEST_F(FolderCopyActivityTest, CopiesATreeDeeperThanAnyPath)
{
    const int levels = 2500;
    // DeepTree builds "deep" nested 2500 times with a file holding "bottom" at the bottom.
    ASSERT_TRUE(Mavrin::Test::DeepTree::make(temp / "srv/src", "deep", levels, "bottom"));
    FolderCopyActivity job(temp / "srv/src/deep", temp / "srv/dest");
    runToEnd(job);
    EXPECT_FALSE(job.failed()) << job.error();
    EXPECT_EQ(1, job.filesCopied());
    std::string leaf;
    // depth walks the copy and reports both its number of levels and the content of its leaf file.
    EXPECT_EQ(levels, Mavrin::Test::DeepTree::depth(temp / "srv/dest", "deep", &leaf));
    EXPECT_EQ("bottom", leaf);
    // The trees are removed with the same helper that can walk their depth.
    Mavrin::Test::DeepTree::remove(temp / "srv/src", "deep");
    Mavrin::Test::DeepTree::remove(temp / "srv/dest", "deep");
}

// A destination that fills up fails the job with its error, and the file
// that did not fit is not there, under its name or a hidden one.
TEST_F(FolderCopyActivityTest, FullDestinationFailsTheJobAndLeavesNoPartialFile)
{
    temp.writeFile("srv/src/sub/big.bin", std::string(3 * 1024 * 1024, 'b'));
    FolderCopyActivity job(temp / "srv/src/sub", temp / "srv/dest");
    {
        // The 1 MiB limit holds only inside this block, while the job runs, and the 3 MiB file
        // goes past it.
        Mavrin::Test::FileSizeLimit full(1024 * 1024);
        runToEnd(job);
    }
    EXPECT_TRUE(job.failed());
    // error carries the errno value from the failed write.
    EXPECT_EQ(EFBIG, job.error());
    for (Poco::DirectoryIterator it(temp / "srv/dest/sub"), end; it != end; ++it)
        EXPECT_NE("big.bin", it.name()) << "a partial file under its name";
    // A leading dot would be a hidden file left by the copy, so none may remain.
    for (Poco::DirectoryIterator it(temp / "srv/dest/sub"), end; it != end; ++it)
        EXPECT_NE('.', it.name()[0]) << it.name();
}

} // namespace
