/*
 * Checks the rules that decide which paths may be used: isAllowedPath judges a path against the
 * storage roots and the app's own items, isAllowedFile judges what a path leads to, and the
 * combined, per-folder and descriptor-based forms must agree with them. PathRuleFixture builds a
 * temporary tree with an app root, a storage root, a sibling with the same prefix, an outside
 * folder, and links leading inside, outside, into the profile, to nowhere and to themselves. Table
 * rows pick the roots and a path. Later tests cover the real path of opened items, permission
 * changes over a tree, and the text helpers for native form, separators and splitting.
 */
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/OpenedPath.h"
#include "Mavrin/Util/Util.h"
#include "SettingsScope.h"
#include "TempFolder.h"

namespace {

using Mavrin::Util::isAllowedFile;
using Mavrin::Util::isAllowedPath;

// T/app is the app root with its own folders; T/srv/a the usual storage root,
// T/srv/ab a sibling with the same prefix, T/outside a folder outside all roots.
class PathRuleFixture
{
public:
    // The links mix relative and absolute targets: secret-link climbs out with .., dangling names
    // something missing, and loop points at itself.
    PathRuleFixture()
    {
        for (const char* folder : {"app/bin", "app/lib", "app/plugins/x", "app/profile/core", "app/logs",
                                   "app/storage", "app/profilex", "srv/a/sub", "srv/ab", "outside"})
            temp.makeFolder(folder);
        temp.writeFile("app/mavrin.properties", "");
        temp.writeFile("app/initial-owner-password", "");
        temp.writeFile("srv/a/file.txt", "x");
        temp.writeFile("outside/secret.txt", "x");
        ::symlink((temp / "outside").c_str(), (temp / "srv/a/out").c_str());
        ::symlink("sub", (temp / "srv/a/in").c_str());
        ::symlink((temp / "app/profile").c_str(), (temp / "srv/a/sneaky").c_str());
        ::symlink("../../outside/secret.txt", (temp / "srv/a/secret-link").c_str());
        ::symlink("file.txt", (temp / "srv/a/file-link").c_str());
        ::symlink("nowhere", (temp / "srv/a/dangling").c_str());
        ::symlink("loop", (temp / "srv/a/loop").c_str());
        // StorageRoots is left for each test to set through useRoots, because rows differ on it.
        settings.set("AppRoot", temp / "app");
    }

    // Replaces the whole StorageRoots setting. Tests below show it may hold several roots
    // separated by " ; ", or be empty.
    void useRoots(const std::string& roots) { settings.set("StorageRoots", roots); }

    Mavrin::Test::TempFolder temp;
    Mavrin::Test::SettingsScope settings;
};

// Selects which StorageRoots a table row runs under.
enum Roots
{
    USUAL_ROOT,       // StorageRoots T/srv/a
    ROOT_AROUND_APP,  // StorageRoots T, which holds the app root
};

struct PathCase
{
    const char* name;
    Roots roots;
    const char* path; // "T" stands for the temp folder; no "T" keeps the path as written
    // forWrite and withRoots go straight to isAllowedPath as its second and third arguments, and
    // allowed is the expected answer.
    bool forWrite;
    bool withRoots;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c)
{
    return out << c.name;
}

class PathRuleTable : public ::testing::TestWithParam<PathCase>
{
protected:
    PathRuleFixture fixture;
};

TEST_P(PathRuleTable, DecidesAsTheRuleSays)
{
    const PathCase& c = GetParam();
    // The roots are set before the path is judged, and ROOT_AROUND_APP uses the temp folder itself
    // as the root.
    fixture.useRoots(c.roots == USUAL_ROOT ? fixture.temp / "srv/a" : fixture.temp.path());
    std::string path = c.path;
    // A leading T is replaced by the temp path, so T/srv/a becomes the temp path followed by
    // /srv/a.
    if (path.compare(0, 1, "T") == 0)
        path = fixture.temp.path() + path.substr(1);
    EXPECT_EQ(c.allowed, isAllowedPath(path, c.forWrite, c.withRoots)) << path;
}

// The rows expect repeated separators and backslashes to be normalized, and .. and links to be
// resolved, before the check. Roots compare by whole components, so srv/ab is not inside srv/a. A
// missing tail under the root is allowed, but not below a link leading out, nor when .. climbs
// back out of it. Under a root around the app, bin, lib, plugins, profile, logs and the two files
// stay refused, while storage and profilex pass. Neither the app root nor the folder above it may
// be written. Without the root test, an outside path passes but the profile is still refused.
const PathCase pathCases[] = {
    {"InsideRoot", USUAL_ROOT, "T/srv/a/sub", false, true, true},
    {"RootItself", USUAL_ROOT, "T/srv/a", false, true, true},
    {"RootWithTrailingSeparator", USUAL_ROOT, "T/srv/a/", false, true, true},
    {"RepeatedSeparators", USUAL_ROOT, "T//srv///a//sub", false, true, true},
    {"BackslashSeparators", USUAL_ROOT, "T\\srv\\a\\sub", false, true, true},
    {"SiblingWithSamePrefix", USUAL_ROOT, "T/srv/ab", false, true, false},
    {"ParentOfRoot", USUAL_ROOT, "T/srv", false, true, false},
    {"DotDotEscapes", USUAL_ROOT, "T/srv/a/../ab", false, true, false},
    {"DotDotStaysInside", USUAL_ROOT, "T/srv/a/sub/../sub", false, true, true},
    {"LinkLeadingOut", USUAL_ROOT, "T/srv/a/out", false, true, false},
    {"BelowLinkLeadingOut", USUAL_ROOT, "T/srv/a/out/secret.txt", false, true, false},
    {"MissingBelowLinkLeadingOut", USUAL_ROOT, "T/srv/a/out/new/folder", true, true, false},
    {"LinkStayingInside", USUAL_ROOT, "T/srv/a/in/new", false, true, true},
    {"LinkIntoCoreFolder", USUAL_ROOT, "T/srv/a/sneaky/core", false, true, false},
    {"LinkLoop", USUAL_ROOT, "T/srv/a/loop/x", false, true, false},
    {"MissingUnderRoot", USUAL_ROOT, "T/srv/a/missing/deeper", false, true, true},
    {"MissingUnderRootForWrite", USUAL_ROOT, "T/srv/a/missing/deeper", true, true, true},
    {"DotDotOutOfMissingPart", USUAL_ROOT, "T/srv/a/missing/../../ab", false, true, false},
    {"OutsideEveryRoot", USUAL_ROOT, "T/outside", false, true, false},
    {"OutsideWithoutRootTest", USUAL_ROOT, "T/outside", false, false, true},
    {"NotAbsolute", USUAL_ROOT, "srv/a", false, false, false},
    {"Empty", USUAL_ROOT, "", false, false, false},
    {"WritableFolderInsideRoot", USUAL_ROOT, "T/srv/a/sub", true, true, true},
    {"ProfileWithoutRootTest", USUAL_ROOT, "T/app/profile", false, false, false},
    {"ProfileUnderRootAroundApp", ROOT_AROUND_APP, "T/app/profile", false, true, false},
    {"CoreDataUnderRootAroundApp", ROOT_AROUND_APP, "T/app/profile/core/guests.db", false, true, false},
    {"PluginsUnderRootAroundApp", ROOT_AROUND_APP, "T/app/plugins/x", false, true, false},
    {"LogsUnderRootAroundApp", ROOT_AROUND_APP, "T/app/logs", true, true, false},
    {"BinUnderRootAroundApp", ROOT_AROUND_APP, "T/app/bin", false, true, false},
    {"LibUnderRootAroundApp", ROOT_AROUND_APP, "T/app/lib", false, true, false},
    {"SettingsFileUnderRootAroundApp", ROOT_AROUND_APP, "T/app/mavrin.properties", false, true, false},
    {"PasswordFileUnderRootAroundApp", ROOT_AROUND_APP, "T/app/initial-owner-password", false, true, false},
    {"CoreFolderReachedByDotDot", ROOT_AROUND_APP, "T/app/storage/../profile", false, true, false},
    {"NameLikeCoreFolder", ROOT_AROUND_APP, "T/app/profilex", true, true, true},
    {"StorageUnderRootAroundApp", ROOT_AROUND_APP, "T/app/storage", true, true, true},
    {"AppRootReadable", ROOT_AROUND_APP, "T/app", false, true, true},
    {"AppRootNotWritable", ROOT_AROUND_APP, "T/app", true, true, false},
    {"FolderAboveAppRootNotWritable", ROOT_AROUND_APP, "T", true, true, false},
    {"OtherFolderBesideAppRootWritable", ROOT_AROUND_APP, "T/outside", true, true, true},
};

// Each instance is named after its row, so row names must stay unique.
INSTANTIATE_TEST_SUITE_P(Cases, PathRuleTable, ::testing::ValuesIn(pathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

class PathRuleTest : public ::testing::Test
{
protected:
    // Every test here starts with srv/a as the only root.
    void SetUp() override { fixture.useRoots(fixture.temp / "srv/a"); }
    // Gives the full path of a name under srv/a.
    std::string under(const std::string& name) { return fixture.temp / ("srv/a/" + name); }
    PathRuleFixture fixture;
};

TEST_F(PathRuleTest, SeveralRootsEachCount)
{
    // Both roots in the " ; "-separated list count, while the sibling srv/ab still matches
    // neither.
    fixture.useRoots(fixture.temp / "srv/a" + " ; " + fixture.temp / "outside");
    EXPECT_TRUE(isAllowedPath(fixture.temp / "outside/secret.txt", false, true));
    EXPECT_TRUE(isAllowedPath(fixture.temp / "srv/a/sub", false, true));
    EXPECT_FALSE(isAllowedPath(fixture.temp / "srv/ab", false, true));
}

// The rule keeps its resolved roots between calls; a settings change must reach it.
TEST_F(PathRuleTest, ChangedStorageRootsTakeEffectAtOnce)
{
    fixture.useRoots(fixture.temp / "srv/a");
    EXPECT_TRUE(isAllowedPath(fixture.temp / "srv/a/file.txt", false, true));
    EXPECT_FALSE(isAllowedPath(fixture.temp / "outside/secret.txt", false, true));
    // Changing the root flips both answers on the very next call, with no reload step.
    fixture.useRoots(fixture.temp / "outside");
    EXPECT_FALSE(isAllowedPath(fixture.temp / "srv/a/file.txt", false, true));
    EXPECT_TRUE(isAllowedPath(fixture.temp / "outside/secret.txt", false, true));
}

TEST_F(PathRuleTest, ChangedAppRootMovesTheCoreItems)
{
    // With the root around the app, profile/core is protected only while it lies under AppRoot.
    fixture.useRoots(fixture.temp.path());
    EXPECT_FALSE(isAllowedPath(fixture.temp / "app/profile/core", false, true));
    EXPECT_TRUE(isAllowedPath(fixture.temp / "srv/a/file.txt", false, true));
    // Once AppRoot moves to srv/a, the old profile/core becomes an ordinary folder, and a profile
    // folder made under the new app root is refused.
    fixture.settings.set("AppRoot", fixture.temp / "srv/a");
    EXPECT_TRUE(isAllowedPath(fixture.temp / "app/profile/core", false, true));
    fixture.temp.makeFolder("srv/a/profile");
    EXPECT_FALSE(isAllowedPath(fixture.temp / "srv/a/profile", false, true));
}

TEST_F(PathRuleTest, NoRootsAllowNothing)
{
    // An empty root list refuses even the folder that was the root a moment ago.
    fixture.useRoots("");
    EXPECT_FALSE(isAllowedPath(fixture.temp / "srv/a", false, true));
}

TEST_F(PathRuleTest, ReadOnlyFolderIsRefusedForWrite)
{
    // The root user ignores mode bits, so the write refusal could not show for it.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    ::chmod(under("sub").c_str(), 0555);
    // Reading stays allowed, but writing is refused both for the read-only folder and for a
    // missing name inside it.
    EXPECT_TRUE(isAllowedPath(under("sub"), false, true));
    EXPECT_FALSE(isAllowedPath(under("sub"), true, true));
    EXPECT_FALSE(isAllowedPath(under("sub/missing"), true, true));
    ::chmod(under("sub").c_str(), 0755);
}

TEST_F(PathRuleTest, RegularFilesAndFoldersAreAllowedFiles)
{
    EXPECT_TRUE(isAllowedFile(under("file.txt")));
    EXPECT_TRUE(isAllowedFile(under("sub")));
    // A link whose target is a regular file inside the root counts as that file.
    EXPECT_TRUE(isAllowedFile(under("file-link")));
}

TEST_F(PathRuleTest, RefusesFifo)
{
    // isAllowedFile is expected to refuse FIFOs, device files and sockets, and to accept regular
    // files and folders.
    ASSERT_EQ(0, ::mkfifo(under("pipe").c_str(), 0644));
    EXPECT_FALSE(isAllowedFile(under("pipe")));
}

TEST_F(PathRuleTest, RefusesDeviceFile)
{
    EXPECT_FALSE(isAllowedFile("/dev/null"));
}

TEST_F(PathRuleTest, RefusesSocket)
{
    const std::string path = under("socket");
    // Binding a UNIX socket creates the socket file at path. The length check keeps the copy
    // inside sun_path, and the zeroed address leaves a terminator after it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    EXPECT_FALSE(isAllowedFile(path));
    ::close(fd);
}

TEST_F(PathRuleTest, RefusesLinksLeadingOutsideTheRoots)
{
    EXPECT_FALSE(isAllowedFile(under("secret-link")));
    EXPECT_FALSE(isAllowedFile(under("out")));
    EXPECT_FALSE(isAllowedFile(under("out/secret.txt")));
    // A dangling link is refused as well, since there is no target to judge.
    EXPECT_FALSE(isAllowedFile(under("dangling")));
}

TEST_F(PathRuleTest, RefusesMissingFile)
{
    EXPECT_FALSE(isAllowedFile(under("missing.txt")));
    // A relative path is refused just like a missing one.
    EXPECT_FALSE(isAllowedFile("relative.txt"));
}

// The one-step rule of file sends must answer exactly as the two rules it stands for.
struct StoredFileCase
{
    const char* name;
    Roots roots;
    const char* path; // "T" stands for the temp folder
    // allowed is the expected answer of both rules together, and so also of the one-step rule.
    bool allowed;
};

// Names the case in test listings instead of its raw bytes.
void PrintTo(const StoredFileCase& row, std::ostream* out)
{
    *out << row.name;
}

class StoredFileTable : public ::testing::TestWithParam<StoredFileCase>
{
protected:
    PathRuleFixture fixture;
};

TEST_P(StoredFileTable, AnswersAsBothRulesTogether)
{
    const StoredFileCase& c = GetParam();
    fixture.useRoots(c.roots == USUAL_ROOT ? fixture.temp / "srv/a" : fixture.temp.path());
    // Items that only some rows need are made for every row; the FIFO is made here because the
    // fixture has none.
    fixture.temp.writeFile("app/storage/kept.txt", "x");
    ::mkfifo((fixture.temp / "srv/a/pipe").c_str(), 0644);
    std::string path = c.path;
    if (path.compare(0, 1, "T") == 0)
        path = fixture.temp.path() + path.substr(1);
    // The row is checked against the two rules combined, and the one-step rule must match that
    // combination exactly.
    const bool both = isAllowedFile(path) && isAllowedPath(path, false, true);
    EXPECT_EQ(c.allowed, both) << path;
    EXPECT_EQ(both, Mavrin::Util::isAllowedStoredFile(path)) << path;
}

// BackslashSeparators is expected to be refused even though isAllowedPath accepts backslash paths,
// so isAllowedFile must be what refuses that form. DeviceFile runs under the root around the app,
// which does not contain /dev.
const StoredFileCase storedFileCases[] = {
    {"PlainFile", USUAL_ROOT, "T/srv/a/file.txt", true},
    {"Folder", USUAL_ROOT, "T/srv/a/sub", true},
    {"LinkToFileInside", USUAL_ROOT, "T/srv/a/file-link", true},
    {"FolderThroughLinkInside", USUAL_ROOT, "T/srv/a/in", true},
    {"LinkLeadingOut", USUAL_ROOT, "T/srv/a/secret-link", false},
    {"BelowLinkLeadingOut", USUAL_ROOT, "T/srv/a/out/secret.txt", false},
    {"LinkIntoProfile", USUAL_ROOT, "T/srv/a/sneaky/core", false},
    {"DanglingLink", USUAL_ROOT, "T/srv/a/dangling", false},
    {"LinkLoop", USUAL_ROOT, "T/srv/a/loop", false},
    {"Missing", USUAL_ROOT, "T/srv/a/missing.txt", false},
    {"Fifo", USUAL_ROOT, "T/srv/a/pipe", false},
    {"DeviceFile", ROOT_AROUND_APP, "/dev/null", false},
    {"OutsideEveryRoot", USUAL_ROOT, "T/outside/secret.txt", false},
    {"DotDotOutOfRoot", USUAL_ROOT, "T/srv/a/../../outside/secret.txt", false},
    {"DotDotStaysInside", USUAL_ROOT, "T/srv/a/sub/../file.txt", true},
    {"RepeatedSeparators", USUAL_ROOT, "T//srv/a//file.txt", true},
    {"BackslashSeparators", USUAL_ROOT, "T/srv\\a\\file.txt", false},
    {"NotAbsolute", USUAL_ROOT, "srv/a/file.txt", false},
    {"CoreSettingsUnderRootAroundApp", ROOT_AROUND_APP, "T/app/mavrin.properties", false},
    {"CoreFolderByDotDot", ROOT_AROUND_APP, "T/app/storage/../profile/core", false},
    {"StorageUnderRootAroundApp", ROOT_AROUND_APP, "T/app/storage/kept.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoredFileTable, ::testing::ValuesIn(storedFileCases),
                         [](const ::testing::TestParamInfo<StoredFileCase>& info) {
                             return std::string(info.param.name);
                         });

// The verdict on a folder's entries and the path rule on each entry agree;
// the protected items are told apart by their real path, through whichever
// folder path they are listed.
struct FolderEntryCase
{
    const char* name;
    Roots roots;
    const char* folder; // "T" stands for the temp folder
    const char* entry;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const FolderEntryCase& c)
{
    return out << c.name;
}

class FolderEntriesTable : public ::testing::TestWithParam<FolderEntryCase>
{
protected:
    PathRuleFixture fixture;
};

TEST_P(FolderEntriesTable, AgreesWithThePathRuleOnTheEntry)
{
    const FolderEntryCase& c = GetParam();
    fixture.useRoots(c.roots == USUAL_ROOT ? fixture.temp / "srv/a" : fixture.temp.path());
    // Every folder here begins with T, so its first character is dropped and the temp path is put
    // in front.
    const std::string folder = fixture.temp.path() + std::string(c.folder).substr(1);
    // The verdict is computed once for the folder and then asked about single entry names.
    const Mavrin::Util::FolderEntriesVerdict verdict = Mavrin::Util::folderEntriesVerdict(folder);
    EXPECT_EQ(c.allowed, verdict.allows(c.entry)) << folder << " " << c.entry;
    // Each answer must equal isAllowedPath on the joined path, so either can be used in place of
    // the other.
    EXPECT_EQ(isAllowedPath(folder + "/" + c.entry, false, true), verdict.allows(c.entry)) << folder << " " << c.entry;
}

// Core items are refused by their name only in the real app root: profilex and the missing name
// new pass. core inside profile is refused whether it is reached directly or through the sneaky
// link, and outside every root even storage is refused.
const FolderEntryCase folderEntryCases[] = {
    {"BinInAppRoot", ROOT_AROUND_APP, "T/app", "bin", false},
    {"LibInAppRoot", ROOT_AROUND_APP, "T/app", "lib", false},
    {"PluginsInAppRoot", ROOT_AROUND_APP, "T/app", "plugins", false},
    {"ProfileInAppRoot", ROOT_AROUND_APP, "T/app", "profile", false},
    {"LogsInAppRoot", ROOT_AROUND_APP, "T/app", "logs", false},
    {"SettingsFileInAppRoot", ROOT_AROUND_APP, "T/app", "mavrin.properties", false},
    {"PasswordFileInAppRoot", ROOT_AROUND_APP, "T/app", "initial-owner-password", false},
    {"StorageInAppRoot", ROOT_AROUND_APP, "T/app", "storage", true},
    {"NameLikeCoreFolderInAppRoot", ROOT_AROUND_APP, "T/app", "profilex", true},
    {"MissingNameInAppRoot", ROOT_AROUND_APP, "T/app", "new", true},
    {"AppRootInRootAroundIt", ROOT_AROUND_APP, "T", "app", true},
    {"InsideACoreFolder", ROOT_AROUND_APP, "T/app/profile", "core", false},
    {"InsideACoreFolderThroughALink", USUAL_ROOT, "T/srv/a/sneaky", "core", false},
    {"TheRootInItsParent", USUAL_ROOT, "T/srv", "a", true},
    {"ASiblingOfTheRoot", USUAL_ROOT, "T/srv", "ab", false},
    {"AFileInTheRoot", USUAL_ROOT, "T/srv/a", "file.txt", true},
    {"AFolderInTheRoot", USUAL_ROOT, "T/srv/a", "sub", true},
    {"InAFolderReachedThroughALinkInside", USUAL_ROOT, "T/srv/a/in", "x", true},
    {"InAFolderReachedThroughALinkOut", USUAL_ROOT, "T/srv/a/out", "secret.txt", false},
    {"CoreItemsOutsideEveryRoot", USUAL_ROOT, "T/app", "bin", false},
    {"StorageOutsideEveryRoot", USUAL_ROOT, "T/app", "storage", false},
    {"InAFolderThatLoops", USUAL_ROOT, "T/srv/a/loop", "x", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FolderEntriesTable, ::testing::ValuesIn(folderEntryCases),
                         [](const ::testing::TestParamInfo<FolderEntryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FolderEntriesVerdict, FollowsChangedSettingsAtOnce)
{
    PathRuleFixture fixture;
    fixture.useRoots(fixture.temp.path());
    // A verdict made after AppRoot changes uses the new app root, so profile in the old app folder
    // becomes ordinary.
    EXPECT_FALSE(Mavrin::Util::folderEntriesVerdict(fixture.temp / "app").allows("profile"));
    fixture.temp.makeFolder("other");
    fixture.settings.set("AppRoot", fixture.temp / "other");
    EXPECT_TRUE(Mavrin::Util::folderEntriesVerdict(fixture.temp / "app").allows("profile"));
}

// What a descriptor was opened on is what counts: a path swapped for a link
// leading out after the open neither lets the link through nor refuses the file.
TEST_F(PathRuleTest, OpenedFileIsJudgedByWhatWasOpened)
{
    const std::string path = under("swapped.txt");
    fixture.temp.writeFile("srv/a/swapped.txt", "x");
    // O_PATH opens the item without reading it, and this descriptor keeps holding the original
    // file after its path is replaced.
    const int inside = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(inside, 0);
    // Unlinking and then linking under the same name changes what the path leads to, while the
    // inside descriptor still holds the first file.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_EQ(0, ::symlink((fixture.temp / "outside/secret.txt").c_str(), path.c_str()));
    const int outside = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(outside, 0);
    // The path now leads outside, so both the path rule and the rule applied to the new descriptor
    // refuse it.
    EXPECT_FALSE(Mavrin::Util::isAllowedStoredFile(path));
    EXPECT_FALSE(Mavrin::Util::isAllowedOpenedFile(outside, path));
    // The first descriptor's file is gone from every path: only the walk of the path could judge it.
    EXPECT_FALSE(Mavrin::Util::isAllowedOpenedFile(inside, path));
    const int file = ::open(under("file.txt").c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(file, 0);
    // The descriptor's own file decides: file.txt passes even though the path argument names a
    // link leading out.
    EXPECT_TRUE(Mavrin::Util::isAllowedOpenedFile(file, path));
    // An invalid descriptor is refused.
    EXPECT_FALSE(Mavrin::Util::isAllowedOpenedFile(-1, path));
    ::close(file);
    ::close(outside);
    ::close(inside);
}

// One opening serves every rule of a request: its facts are those of the
// item it holds, even once the path names another.
TEST_F(PathRuleTest, OpenedItemKeepsTheFactsOfWhatItOpened)
{
    fixture.temp.writeFile("srv/a/held.txt", "four");
    // held opens once, and its size, real path and verdict stay those of the four-byte file after
    // the path is swapped for a link leading out.
    const Mavrin::Util::OpenedItem held(under("held.txt"));
    ASSERT_TRUE(held.opened());
    EXPECT_EQ(4, held.info().st_size);
    EXPECT_EQ(under("held.txt"), held.real());
    ASSERT_EQ(0, ::unlink(under("held.txt").c_str()));
    ASSERT_EQ(0, ::symlink((fixture.temp / "outside/secret.txt").c_str(), under("held.txt").c_str()));
    EXPECT_TRUE(held.isAllowedStoredFile());
    // A fresh OpenedItem on the same path sees the link instead, and refuses it.
    EXPECT_FALSE(Mavrin::Util::OpenedItem(under("held.txt")).isAllowedStoredFile());

    const Mavrin::Util::OpenedItem link(under("file-link"));
    // A link's real path is the path of its target.
    EXPECT_EQ(under("file.txt"), link.real());
    EXPECT_TRUE(link.isAllowedStoredFile());
    EXPECT_FALSE(Mavrin::Util::OpenedItem(under("secret-link")).isAllowedStoredFile());

    const Mavrin::Util::OpenedItem missing(under("missing.txt"));
    EXPECT_FALSE(missing.opened());
    EXPECT_FALSE(missing.isAllowedStoredFile());
    // An empty path opens nothing, and a relative path is refused.
    EXPECT_FALSE(Mavrin::Util::OpenedItem("").opened());
    EXPECT_FALSE(Mavrin::Util::OpenedItem("relative/file.txt").isAllowedStoredFile());
}

// The kernel's answer for the item opened at path, "<none>" when it gives
// none; with removeFirst the item is unlinked between the open and the question.
std::string openedRealPathOf(const std::string& path, bool removeFirst = false)
{
    const Mavrin::Util::FileDescriptor item(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!item.valid())
        return "<not opened>";
    // Unlinking between the open and the lookup lets a test ask about an item that no path names
    // any more.
    if (removeFirst && ::unlink(path.c_str()) != 0)
        return "<not removed>";
    std::string real;
    return Mavrin::Util::openedRealPath(item.get(), real) ? real : "<none>";
}

TEST_F(PathRuleTest, OpenedItemsNameTheirRealPath)
{
    EXPECT_EQ(under("file.txt"), openedRealPathOf(under("file.txt")));
    // The real path drops repeated separators, ./ and the trailing slash.
    EXPECT_EQ(under("sub"), openedRealPathOf(fixture.temp / "srv//a/./sub/"));
}

TEST_F(PathRuleTest, OpenedLinksNameWhatTheyLeadTo)
{
    EXPECT_EQ(under("file.txt"), openedRealPathOf(under("file-link")));
    // A link leading out names its outside target; the lookup only reports it, and the rules above
    // do the judging.
    EXPECT_EQ(fixture.temp / "outside/secret.txt", openedRealPathOf(under("secret-link")));
    EXPECT_EQ(under("sub"), openedRealPathOf(under("in")));
}

// Its old path is still named, marked; it proves nothing about what the path holds now.
TEST_F(PathRuleTest, OpenedItemRemovedSinceHasNoRealPath)
{
    fixture.temp.writeFile("srv/a/removed.txt", "x");
    EXPECT_EQ("<none>", openedRealPathOf(under("removed.txt"), true));
    std::string real = "kept";
    // A bad descriptor fails and leaves the output string untouched.
    EXPECT_FALSE(Mavrin::Util::openedRealPath(-1, real));
    EXPECT_EQ("kept", real);
}

TEST_F(PathRuleTest, CustomPermissionsWalkTheTree)
{
    fixture.temp.makeFolder("srv/a/tree/inner");
    fixture.temp.writeFile("srv/a/tree/inner/f.txt", "x");
    ::chmod(under("tree/inner/f.txt").c_str(), 0600);
    ::chmod(under("tree/inner").c_str(), 0700);
    ::chmod(under("tree").c_str(), 0700);

    // Without recursion, only the named folder changes, to 0775, while inner keeps 0700.
    Mavrin::Util::setCustomPermissions(under("tree"), false);
    struct stat info;
    ::stat(under("tree").c_str(), &info);
    EXPECT_EQ(0775u, info.st_mode & 07777);
    ::stat(under("tree/inner").c_str(), &info);
    EXPECT_EQ(0700u, info.st_mode & 07777);

    // With recursion, the folders below become 0775 and the files 0664.
    Mavrin::Util::setCustomPermissions(under("tree"), true);
    ::stat(under("tree/inner").c_str(), &info);
    EXPECT_EQ(0775u, info.st_mode & 07777);
    ::stat(under("tree/inner/f.txt").c_str(), &info);
    EXPECT_EQ(0664u, info.st_mode & 07777);
}

TEST_F(PathRuleTest, CustomPermissionsLeaveLinkTargetsAlone)
{
    ::chmod((fixture.temp / "outside/secret.txt").c_str(), 0600);
    // Called on a link, it leaves the outside target at 0600.
    Mavrin::Util::setCustomPermissions(under("secret-link"), true);
    struct stat info;
    ::stat((fixture.temp / "outside/secret.txt").c_str(), &info);
    EXPECT_EQ(0600u, info.st_mode & 07777);
    // A missing path throws instead of returning quietly.
    EXPECT_ANY_THROW(Mavrin::Util::setCustomPermissions(under("missing"), true));
}

// ------------------------------------------------------------ path texts

struct TextCase
{
    const char* name;
    const char* input;
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c)
{
    return out << c.name;
}

// One namer shared by both text tables.
std::string caseName(const ::testing::TestParamInfo<TextCase>& info)
{
    return info.param.name;
}

class NativePathTable : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(NativePathTable, ConvertsToNativeForm)
{
    // convertPathToNative and translatePath must give the same answer for every row.
    EXPECT_EQ(GetParam().expected, Mavrin::Util::convertPathToNative(GetParam().input));
    EXPECT_EQ(GetParam().expected, Mavrin::Util::translatePath(GetParam().input));
}

// Backslashes become slashes, and runs of separators collapse to one with a trailing one kept. %25
// is not decoded.
const TextCase nativeCases[] = {
    {"AlreadyNative", "/srv/a/b.txt", "/srv/a/b.txt"},
    {"Backslashes", "\\srv\\a\\b.txt", "/srv/a/b.txt"},
    {"RepeatedSeparators", "//srv//a\\\\b/", "/srv/a/b/"},
    {"PercentStays", "/srv/100%25 sure", "/srv/100%25 sure"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, NativePathTable, ::testing::ValuesIn(nativeCases), caseName);

class EndingSeparatorTable : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(EndingSeparatorTable, EndsInExactlyOneSeparator)
{
    EXPECT_EQ(GetParam().expected, Mavrin::Util::addEndingSeparator(GetParam().input));
}

// Several trailing separators collapse to one, the filesystem root stays /, and an empty path gets
// no separator.
const TextCase separatorCases[] = {
    {"Missing", "/srv/a", "/srv/a/"},
    {"Present", "/srv/a/", "/srv/a/"},
    {"Repeated", "/srv/a///", "/srv/a/"},
    {"FileSystemRoot", "/", "/"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndingSeparatorTable, ::testing::ValuesIn(separatorCases), caseName);

struct SplitCase
{
    const char* name;
    const char* path;
    const char* itemName;
    const char* folder;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c)
{
    return out << c.name;
}

class SplitFolderTable : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitFolderTable, SplitsNameAndFolder)
{
    // Both outputs start as "stale", so each row proves they are overwritten, even with an empty
    // folder.
    std::string name = "stale";
    std::string folder = "stale";
    Mavrin::Util::splitFolder(GetParam().path, name, folder);
    EXPECT_EQ(GetParam().itemName, name);
    EXPECT_EQ(GetParam().folder, folder);
}

// A trailing separator is ignored, an item of the filesystem root gets / as its folder, repeated
// separators collapse, and a name with no separator gets an empty folder.
const SplitCase splitCases[] = {
    {"File", "/srv/a/photo.jpg", "photo.jpg", "/srv/a"},
    {"FolderWithTrailingSeparator", "/srv/a/b/", "b", "/srv/a"},
    {"ItemOfFileSystemRoot", "/photo.jpg", "photo.jpg", "/"},
    {"RepeatedSeparators", "/srv//photo.jpg", "photo.jpg", "/srv"},
    {"NoSeparator", "photo.jpg", "photo.jpg", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitFolderTable, ::testing::ValuesIn(splitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

} // namespace
