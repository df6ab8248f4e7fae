// The folder scan of the share pages answers, entry by entry, exactly what
// the core's path and file rules answer, also in the folders where plain
// entries differ: the app root inside a storage root, and the parent of a
// storage root.

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include "Mavrin/Util/Util.h"
#include "RuntimeFixture.h"
#include "support/FolderScan.h"

namespace {

// Lists what FolderScan::scan reports for the folder, one name per entry it passes to the
// callback.
std::set<std::string> scanned(const std::string& folder)
{
    std::set<std::string> names;
    // A share of the whole file system: only the core's rules decide here.
    const Mavrin::Quorvale::GuestPaths::ShareBoundary everything("/");
    Mavrin::Quorvale::FolderScan::scan(folder, everything,
                                       [&](const Mavrin::Quorvale::FolderEntry& entry) { names.insert(entry.name); });
    return names;
}

// The core's answer for the same folder: an entry counts only when both isAllowedPath and
// isAllowedFile accept its full path.
std::set<std::string> allowedByTheCore(const std::string& folder)
{
    std::set<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        const std::string full = folder + "/" + it.name();
        if (Mavrin::Util::isAllowedPath(full, false, true) && Mavrin::Util::isAllowedFile(full))
            names.insert(it.name());
    }
    return names;
}

void touch(const std::string& path)
{
    Poco::File(path).createFile();
}

template <const char* Roots>
class ScanWithRoots : public ::testing::Test
{
public:
    // A function-local static per instantiation, so each ScanWithRoots<Roots> suite holds its own
    // runtime.
    static Mavrin::Test::RuntimeFixture*& runtime()
    {
        static Mavrin::Test::RuntimeFixture* instance = nullptr;
        return instance;
    }
    static void SetUpTestSuite()
    {
        // The runtime's storage roots come from the template argument, so the same tree is seen
        // under different roots by each suite.
        runtime() = new Mavrin::Test::RuntimeFixture({}, {{"StorageRoots", Roots}});
        runtime()->start();
        const std::string root = runtime()->appRoot();
        // The tree, below "storage/inner": a file, a sub-folder, links to the profile, to that
        // file, to /etc and to "storage/other", a dangling link and a named pipe. It is made once
        // per suite and shared by its tests.
        Poco::File(root + "/storage/inner/deep").createDirectories();
        Poco::File(root + "/storage/other").createDirectories();
        touch(root + "/storage/inner/a.txt");
        touch(root + "/storage/plain.txt");
        touch(root + "/notes.txt");
        ::symlink((root + "/profile").c_str(), (root + "/storage/inner/to-profile").c_str());
        ::symlink((root + "/storage/inner/a.txt").c_str(), (root + "/storage/inner/to-a").c_str());
        ::symlink("/etc", (root + "/storage/inner/to-etc").c_str());
        ::symlink((root + "/storage/other").c_str(), (root + "/storage/inner/to-other").c_str());
        ::symlink("missing-target", (root + "/storage/inner/dangling").c_str());
        ::mkfifo((root + "/storage/inner/pipe").c_str(), 0644);
    }
    static void TearDownTestSuite()
    {
        delete runtime();
        runtime() = nullptr;
    }

    // The message names the folder, so a failure shows which folder differed.
    static void expectSameAsCore(const std::string& relative)
    {
        const std::string folder = runtime()->appRoot() + relative;
        EXPECT_EQ(allowedByTheCore(folder), scanned(folder)) << folder;
    }
};

// extern gives the arrays external linkage, so their addresses can be used as non-type template
// arguments.
extern const char kWholeAppRoot[] = ".";
extern const char kInnerOnly[] = "storage/inner";

typedef ScanWithRoots<kWholeAppRoot> ScanInsideAppRootRoot;
typedef ScanWithRoots<kInnerOnly> ScanBelowInnerRoot;

TEST_F(ScanInsideAppRootRoot, AppRootListsNoneOfTheCoresItems)
{
    expectSameAsCore("");
    const std::set<std::string> names = scanned(runtime()->appRoot());
    // With "." as the root, the app root keeps ordinary entries while the core's own items, listed
    // below, are left out.
    EXPECT_EQ(1u, names.count("storage"));
    EXPECT_EQ(1u, names.count("notes.txt"));
    for (const char* item : {"profile", "plugins", "logs", "mavrin.properties"})
        EXPECT_EQ(0u, names.count(item)) << item;
}

TEST_F(ScanInsideAppRootRoot, FoldersWithLinksAndSpecialFilesMatchTheCore)
{
    expectSameAsCore("/storage");
    expectSameAsCore("/storage/inner");
    const std::set<std::string> names = scanned(runtime()->appRoot() + "/storage/inner");
    // Of the links and special files only to-a and to-other remain; to-profile, to-etc, dangling
    // and pipe are refused by both sides.
    EXPECT_EQ((std::set<std::string>{"a.txt", "deep", "to-a", "to-other"}), names);
}

TEST_F(ScanBelowInnerRoot, ParentOfARootListsOnlyTheRoot)
{
    expectSameAsCore("/storage");
    // With "storage/inner" as the only root, its parent lists that root and not "other" or
    // "plain.txt".
    EXPECT_EQ((std::set<std::string>{"inner"}), scanned(runtime()->appRoot() + "/storage"));
}

TEST_F(ScanBelowInnerRoot, InsideTheRootLinksOutAreRefused)
{
    expectSameAsCore("/storage/inner");
    // to-other now points outside every root, so it drops out next to to-profile and to-etc.
    EXPECT_EQ((std::set<std::string>{"a.txt", "deep", "to-a"}), scanned(runtime()->appRoot() + "/storage/inner"));
}

TEST_F(ScanBelowInnerRoot, OutsideEveryRootNothingIsListed)
{
    expectSameAsCore("/storage/other");
    // The file is added after the comparison, so the empty listing below holds even with an entry
    // present; it stays for the suite's later tests.
    touch(runtime()->appRoot() + "/storage/other/b.txt");
    EXPECT_TRUE(scanned(runtime()->appRoot() + "/storage/other").empty());
}

TEST_F(ScanBelowInnerRoot, FolderThatCannotBeOpenedThrows)
{
    // A path to a file cannot be listed and throws, while an empty path gives an empty listing and
    // no exception.
    EXPECT_THROW(scanned(runtime()->appRoot() + "/storage/inner/a.txt"), Poco::FileException);
    EXPECT_TRUE(scanned("").empty());
}

} // namespace
