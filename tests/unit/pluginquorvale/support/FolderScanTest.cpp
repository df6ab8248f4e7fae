// The folder scan of the share pages answers, entry by entry, exactly what
// the core's path and file rules answer, also in the folders where plain
// entries differ: the app root inside a storage root, and the parent of a
// storage root.

#include <sys/stat.h>
#include <utime.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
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

// Gathers the names the scan reports into a set, so order and duplicates play no part when it is
// compared with the core's answer.
std::set<std::string> scanned(const std::string& folder)
{
    std::set<std::string> names;
    // A share of the whole file system: only the core's rules decide here.
    const Mavrin::Quorvale::GuestPaths::ShareBoundary everything("/");
    // The scan calls the callback once for each entry it keeps; only the name is used here.
    Mavrin::Quorvale::FolderScan::scan(folder, everything,
                                       [&](const Mavrin::Quorvale::FolderEntry& entry) { names.insert(entry.name); });
    return names;
}

// The reference answer: each entry is kept only when both core checks pass on its full path, with
// the same flag values each time.
std::set<std::string> allowedByTheCore(const std::string& folder)
{
    std::set<std::string> names;
    // Poco's iterator leaves out "." and "..", and a default-constructed iterator marks the end.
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
    // Poco's createFile makes an empty file and leaves an existing one as it is.
    Poco::File(path).createFile();
}

// The roots string is a template argument, so each storage-roots setting gets its own fixture
// class and, through runtime(), its own started core.
template <const char* Roots>
class ScanWithRoots : public ::testing::Test
{
public:
    // A function-local static gives each instantiation one pointer, which every test of that class
    // shares; it is set in SetUpTestSuite and cleared in TearDownTestSuite.
    static Mavrin::Test::RuntimeFixture*& runtime()
    {
        static Mavrin::Test::RuntimeFixture* instance = nullptr;
        return instance;
    }
    // Runs once for each fixture class: it starts the core with the given storage roots, then
    // builds the same tree under the app root each time.
    static void SetUpTestSuite()
    {
        // The second list holds settings; StorageRoots takes the template's string, "." or
        // "storage/inner".
        runtime() = new Mavrin::Test::RuntimeFixture({}, {{"StorageRoots", Roots}});
        runtime()->start();
        const std::string root = runtime()->appRoot();
        Poco::File(root + "/storage/inner/deep").createDirectories();
        Poco::File(root + "/storage/other").createDirectories();
        touch(root + "/storage/inner/a.txt");
        touch(root + "/storage/plain.txt");
        // A plain file straight in the app root, which must still be listed next to storage while
        // the core's own items stay hidden. The links and the pipe made next cover targets inside
        // and outside the roots, a target that does not exist and an entry that is not a regular
        // file.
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
        // Reset to null after delete, so a later suite of the same class starts its own core and
        // never uses a freed one.
        delete runtime();
        runtime() = nullptr;
    }

    // Takes a path relative to the app root ("" is the app root itself) and prints the folder when
    // the two sets differ.
    static void expectSameAsCore(const std::string& relative)
    {
        const std::string folder = runtime()->appRoot() + relative;
        EXPECT_EQ(allowedByTheCore(folder), scanned(folder)) << folder;
    }
};

// extern gives the arrays linkage, so their addresses can serve as template arguments; "." makes
// the whole app root a storage root.
extern const char kWholeAppRoot[] = ".";
// Only storage/inner is a root here, so storage is its parent and storage/other lies outside every
// root.
extern const char kInnerOnly[] = "storage/inner";

typedef ScanWithRoots<kWholeAppRoot> ScanInsideAppRootRoot;
typedef ScanWithRoots<kInnerOnly> ScanBelowInnerRoot;

// The app root lies inside the "." root, so it holds both plain entries and the core's own items.
TEST_F(ScanInsideAppRootRoot, AppRootListsNoneOfTheCoresItems)
{
    expectSameAsCore("");
    const std::set<std::string> names = scanned(runtime()->appRoot());
    EXPECT_EQ(1u, names.count("storage"));
    EXPECT_EQ(1u, names.count("notes.txt"));
    // Each of the core's own items must be missing from the scan, even though it is present in the
    // app root.
    for (const char* item : {"profile", "plugins", "logs", "mavrin.properties"})
        EXPECT_EQ(0u, names.count(item)) << item;
}

TEST_F(ScanInsideAppRootRoot, FoldersWithLinksAndSpecialFilesMatchTheCore)
{
    expectSameAsCore("/storage");
    expectSameAsCore("/storage/inner");
    const std::set<std::string> names = scanned(runtime()->appRoot() + "/storage/inner");
    // Of the eight entries in inner, four remain: a.txt, deep, and the links to-a and to-other,
    // whose targets lie inside the root; to-profile, to-etc, dangling and pipe are left out.
    EXPECT_EQ((std::set<std::string>{"a.txt", "deep", "to-a", "to-other"}), names);
}

TEST_F(ScanBelowInnerRoot, ParentOfARootListsOnlyTheRoot)
{
    expectSameAsCore("/storage");
    // storage holds inner, other and plain.txt, but as the parent of a root it lists only the root
    // itself.
    EXPECT_EQ((std::set<std::string>{"inner"}), scanned(runtime()->appRoot() + "/storage"));
}

TEST_F(ScanBelowInnerRoot, InsideTheRootLinksOutAreRefused)
{
    expectSameAsCore("/storage/inner");
    // Unlike the "." case, to-other now leads outside the only root, so it drops out and leaves
    // three names.
    EXPECT_EQ((std::set<std::string>{"a.txt", "deep", "to-a"}), scanned(runtime()->appRoot() + "/storage/inner"));
}

TEST_F(ScanBelowInnerRoot, OutsideEveryRootNothingIsListed)
{
    expectSameAsCore("/storage/other");
    // A file created after the comparison is still not listed, so the empty result does not come
    // from the folder being empty.
    touch(runtime()->appRoot() + "/storage/other/b.txt");
    EXPECT_TRUE(scanned(runtime()->appRoot() + "/storage/other").empty());
}

TEST_F(ScanBelowInnerRoot, FolderThatCannotBeOpenedThrows)
{
    // A path naming a file, not a folder, makes the scan throw instead of returning an empty list.
    EXPECT_THROW(scanned(runtime()->appRoot() + "/storage/inner/a.txt"), Poco::FileException);
    // An empty path gives an empty result without throwing.
    EXPECT_TRUE(scanned("").empty());
}

// A large folder read once and changed right after: the next read shows the
// change, whatever the folder pages keep of the first read.
struct ChangeCase
{
    // Also names the case's own folder under storage, so the cases never share files.
    std::string label;
    // Receives the scanned folder and a sibling folder outside it, used for the hard link.
    std::function<void(const std::string& folder, const std::string& elsewhere)> change;
    // Checks the map returned by the second read that follows the change.
    std::function<void(const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries)> expect;
};

void PrintTo(const ChangeCase& row, std::ostream* out)
{
    *out << row.label;
}

// Gives each case its label as its gtest name.
std::string changeName(const ::testing::TestParamInfo<ChangeCase>& info)
{
    return info.param.label;
}

// An old time stamp that any change made now will differ from.
const time_t LONG_AGO = 1000000000;

// Sets both the access and the modification time; a failed ASSERT leaves only this helper, and the
// test goes on.
void setTime(const std::string& path, time_t when)
{
    struct utimbuf times;
    times.actime = when;
    times.modtime = when;
    ASSERT_EQ(0, ::utime(path.c_str(), &times)) << path;
}

void append(const std::string& path, const std::string& text)
{
    // Append mode creates the file when it is missing; the temporary stream closes and flushes at
    // the end of the statement.
    std::ofstream(path, std::ios::app) << text;
}

// Used by the two replacement cases: the new folder at the old path holds only only.txt.
void expectOnlyOneFile(const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries)
{
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("only.txt", entries.begin()->first);
}

// Inherits the whole-app-root suite setup, so these cases also run under a core with "." as the
// root.
class LargeFolderScan : public ScanWithRoots<kWholeAppRoot>, public ::testing::WithParamInterface<ChangeCase>
{
protected:
    void SetUp() override
    {
        // Each case builds its own large and elsewhere folders under storage/<label>.
        const std::string storage = runtime()->appRoot() + "/storage/" + GetParam().label;
        folder = storage + "/large";
        elsewhere = storage + "/elsewhere";
        Poco::File(folder + "/sub").createDirectories();
        Poco::File(elsewhere).createDirectories();
        // Makes f000.txt to f099.txt, where file i holds i bytes (f005.txt has 5), all dated
        // LONG_AGO.
        for (int i = 0; i < 100; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "/f%03d.txt", i);
            std::ofstream(folder + name) << std::string(static_cast<std::size_t>(i), 'x');
            setTime(folder + name, LONG_AGO);
        }
        std::ofstream(elsewhere + "/linked.txt") << "four";
        // A second name for the same file inside the folder, so writing through elsewhere changes
        // its size without changing anything in the scanned folder itself.
        ASSERT_EQ(0, ::link((elsewhere + "/linked.txt").c_str(), (folder + "/linked.txt").c_str()));
        // Set after sub is created, so that filling it later shows up as a newer time.
        setTime(folder + "/sub", LONG_AGO);
        // Twice: the second read may already come from what the first kept.
        read();
        // 100 numbered files, linked.txt and sub make 102 entries.
        ASSERT_EQ(102u, read().size());
    }

    std::map<std::string, Mavrin::Quorvale::FolderEntry> read() const
    {
        std::map<std::string, Mavrin::Quorvale::FolderEntry> entries;
        // A boundary of "/" leaves only the core's rules to decide what is kept, as in scanned().
        Mavrin::Quorvale::FolderScan::scan(folder, Mavrin::Quorvale::GuestPaths::ShareBoundary("/"),
                                           [&](const Mavrin::Quorvale::FolderEntry& entry) { entries[entry.name] = entry; });
        return entries;
    }

    std::string folder;
    std::string elsewhere;
};

TEST_P(LargeFolderScan, TheNextReadShowsTheChange)
{
    // The change comes right after the two reads in SetUp, so a stale kept result would show here.
    GetParam().change(folder, elsewhere);
    GetParam().expect(read());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LargeFolderScan,
    ::testing::Values(
        ChangeCase{"FileGrown", [](const std::string& folder, const std::string&) { append(folder + "/f005.txt", "yyy"); },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       // 5 bytes from setup plus "yyy" make 8.
                       EXPECT_EQ(8u, entries.at("f005.txt").size);
                   }},
        ChangeCase{"FileEmptied",
                   [](const std::string& folder, const std::string&) {
                       // Truncates the 50-byte file; the temporary stream is flushed and closed at
                       // once.
                       std::ofstream(folder + "/f050.txt", std::ios::trunc).flush();
                   },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       EXPECT_EQ(0u, entries.at("f050.txt").size);
                   }},
        ChangeCase{"TimeSet", [](const std::string& folder, const std::string&) { setTime(folder + "/f007.txt", 2000000000); },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       // The new time is read back as seconds since the epoch.
                       EXPECT_EQ(2000000000, entries.at("f007.txt").modified.epochTime());
                   }},
        ChangeCase{"FileCreated", [](const std::string& folder, const std::string&) { append(folder + "/new.txt", "n"); },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       // ASSERT first, so at() below cannot throw when the new file is missing.
                       ASSERT_EQ(1u, entries.count("new.txt"));
                       EXPECT_EQ(1u, entries.at("new.txt").size);
                   }},
        ChangeCase{"FileRemoved",
                   [](const std::string& folder, const std::string&) { ASSERT_EQ(0, ::unlink((folder + "/f010.txt").c_str())); },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       EXPECT_EQ(0u, entries.count("f010.txt"));
                       // 102 entries minus the removed one leave 101.
                       EXPECT_EQ(101u, entries.size());
                   }},
        ChangeCase{"FileRenamed",
                   [](const std::string& folder, const std::string&) {
                       ASSERT_EQ(0, std::rename((folder + "/f011.txt").c_str(), (folder + "/g011.txt").c_str()));
                   },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       EXPECT_EQ(0u, entries.count("f011.txt"));
                       EXPECT_EQ(1u, entries.count("g011.txt"));
                   }},
        ChangeCase{"FileBecameFolder",
                   [](const std::string& folder, const std::string&) {
                       ASSERT_EQ(0, ::unlink((folder + "/f012.txt").c_str()));
                       // The same name now belongs to a folder, so a kept entry for the file would
                       // be wrong.
                       Poco::File(folder + "/f012.txt").createDirectory();
                   },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       EXPECT_TRUE(entries.at("f012.txt").directory);
                   }},
        ChangeCase{"HardLinkWrittenFromAnotherFolder",
                   [](const std::string&, const std::string& elsewhere) { append(elsewhere + "/linked.txt", "five!"); },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       // "four" is 4 bytes and "five!" adds 5, giving 9, although nothing was
                       // written in the scanned folder.
                       EXPECT_EQ(9u, entries.at("linked.txt").size);
                   }},
        ChangeCase{"SubFolderFilled", [](const std::string& folder, const std::string&) { append(folder + "/sub/inner.txt", "i"); },
                   [](const std::map<std::string, Mavrin::Quorvale::FolderEntry>& entries) {
                       // Creating inner.txt in sub moves its modification time away from LONG_AGO.
                       EXPECT_NE(LONG_AGO, entries.at("sub").modified.epochTime());
                   }},
        ChangeCase{"FolderReplacedAtTheSamePath",
                   [](const std::string& folder, const std::string&) {
                       // The old folder is moved aside and a new one is made at the same path, so
                       // the path stays the same while the folder behind it is new.
                       ASSERT_EQ(0, std::rename(folder.c_str(), (folder + "-old").c_str()));
                       Poco::File(folder).createDirectory();
                       append(folder + "/only.txt", "o");
                   },
                   expectOnlyOneFile},
        // The folder itself sees no change, but its path leads to another one.
        ChangeCase{"ParentReplacedAtTheSamePath",
                   [](const std::string& folder, const std::string&) {
                       // parent is storage/<label>, which holds both large and elsewhere; renaming
                       // it leaves large untouched but makes the path resolve to a new folder.
                       const std::string parent = folder.substr(0, folder.rfind('/'));
                       ASSERT_EQ(0, std::rename(parent.c_str(), (parent + "-old").c_str()));
                       Poco::File(folder).createDirectories();
                       append(folder + "/only.txt", "o");
                   },
                   expectOnlyOneFile}),
    changeName);

} // namespace
