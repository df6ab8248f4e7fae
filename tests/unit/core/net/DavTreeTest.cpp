// The WebDAV tree work: copies that never show a partial file under a real
// name, failures that leave what was there, and trees deeper than a path.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>

#include "../util/SettingsScope.h"
#include "DeepTree.h"
#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "net/DavTree.h"
#include "net/TempFileRecord.h"

namespace Mavrin {
namespace Test {
namespace {

namespace DavTree = Mavrin::Net::DavTree;

std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The names in a folder, hidden ones included.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

class DavTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings.set("AppRoot", temp.makeFolder("app"));
        folder = temp.makeFolder("store");
    }

    // What a fresh start would remove now.
    int leftovers() { return Mavrin::Net::TempFileRecord(Mavrin::Net::TempFileRecord::instance().file()).clean(); }

    TempFolder temp;
    SettingsScope settings;
    std::string folder;
};

TEST_F(DavTreeTest, CopyOverAFileReplacesItWholeAndLeavesNoTemporary)
{
    const std::string payload(3 * 1024 * 1024 + 5, 'n');
    temp.writeFile("store/new.bin", payload);
    temp.writeFile("store/old.bin", "old");
    EXPECT_EQ(EEXIST, DavTree::copyTree(folder + "/new.bin", folder + "/old.bin", true, false));
    EXPECT_EQ("old", readFile(folder + "/old.bin"));
    EXPECT_EQ(0, DavTree::copyTree(folder + "/new.bin", folder + "/old.bin", true, true));
    EXPECT_EQ(payload, readFile(folder + "/old.bin"));
    EXPECT_EQ((std::vector<std::string>{"new.bin", "old.bin"}), entries(folder));
    EXPECT_EQ(0, leftovers());
}

// A file system that fills up: the copy fails with the error, the old file
// keeps its content, and neither a partial file nor a temporary stays.
TEST_F(DavTreeTest, CopyOntoAFullDiskFailsAndLeavesWhatWasThere)
{
    temp.writeFile("store/big.bin", std::string(3 * 1024 * 1024, 'b'));
    temp.writeFile("store/old.bin", "old");
    temp.makeFolder("store/tree/sub");
    temp.writeFile("store/tree/a.txt", "small");
    temp.writeFile("store/tree/sub/big.bin", std::string(3 * 1024 * 1024, 'b'));
    int overFile = 0;
    int newFile = 0;
    int newTree = 0;
    {
        FileSizeLimit full(1024 * 1024);
        overFile = DavTree::copyTree(folder + "/big.bin", folder + "/old.bin", true, true);
        newFile = DavTree::copyTree(folder + "/big.bin", folder + "/copy.bin", true, false);
        newTree = DavTree::copyTree(folder + "/tree", folder + "/copied", true, false);
    }
    EXPECT_EQ(EFBIG, overFile);
    EXPECT_EQ(EFBIG, newFile);
    EXPECT_EQ(EFBIG, newTree);
    EXPECT_EQ("old", readFile(folder + "/old.bin"));
    EXPECT_EQ((std::vector<std::string>{"big.bin", "old.bin", "tree"}), entries(folder));
    EXPECT_EQ(0, leftovers());
}

// 2,500 levels: paths beyond PATH_MAX, walked through open folders.
TEST_F(DavTreeTest, TreeDeeperThanAnyPathIsCopiedAndRemovedWhole)
{
    const int levels = 2500;
    ASSERT_TRUE(DeepTree::make(folder, "deep", levels, "bottom"));
    ASSERT_EQ(0, DavTree::copyTree(folder + "/deep", folder + "/copy", true, false));
    std::string leaf;
    EXPECT_EQ(levels, DeepTree::depth(folder, "copy", &leaf));
    EXPECT_EQ("bottom", leaf);
    EXPECT_EQ(levels, DeepTree::depth(folder, "deep"));

    // Replacing a deep tree removes it first, to the bottom.
    ASSERT_EQ(0, DavTree::copyTree(folder + "/deep", folder + "/copy", false, true));
    EXPECT_EQ(1, DeepTree::depth(folder, "copy"));

    std::vector<DavTree::Failure> failures;
    EXPECT_TRUE(DavTree::removeTree(folder + "/deep", failures));
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(exists(folder + "/deep"));
    DeepTree::remove(folder, "deep");
    DeepTree::remove(folder, "copy");
}

// An item that cannot go is listed once, and the folders above it stay.
TEST_F(DavTreeTest, RemoveListsWhatCouldNotGo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes from a read-only folder";
    temp.makeFolder("store/tree/locked");
    temp.writeFile("store/tree/locked/kept.txt", "kept");
    temp.writeFile("store/tree/gone.txt", "gone");
    ::chmod((folder + "/tree/locked").c_str(), 0555);
    std::vector<DavTree::Failure> failures;
    EXPECT_FALSE(DavTree::removeTree(folder + "/tree", failures));
    ::chmod((folder + "/tree/locked").c_str(), 0755);
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(folder + "/tree/locked/kept.txt", failures.front().path);
    EXPECT_EQ(EACCES, failures.front().error);
    EXPECT_EQ((std::vector<std::string>{"locked"}), entries(folder + "/tree"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
