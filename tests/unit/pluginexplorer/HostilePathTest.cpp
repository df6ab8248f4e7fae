// Whatever the input, nothing outside the storage roots is created, renamed,
// moved, copied into or deleted.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "ExplorerTestFixture.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace Test {
namespace {

// The places a hostile request aims at, laid out in a fresh app root:
//   APPROOT/outside/{secret, inner/keep}    a folder beside the storage root
//   storage/work/{mine, tree/f}             the caller's own items
//   storage/work/out -> APPROOT/outside     a link leading out
//   storage/work/prof -> APPROOT/profile    a link into the core's own folder
struct Paths
{
    std::string appRoot;
    std::string storage;
    std::string work;
    std::string outside;
    // SetUp does not create this folder. The test expects a "core" entry to exist in it (checked
    // at 467).
    std::string profile;
};

// form takes the Paths because the paths depend on each test's fresh app root, which is known only
// after SetUp.
struct HostileCase
{
    const char* name;
    const char* operation;
    std::function<FormFields(const Paths&)> form;
};

// Listed by the row's name, the same in every build.
void PrintTo(const HostileCase& row, std::ostream* out)
{
    *out << row.name;
}

// Each row tries one way out: dot-dot, a link leading out, the profile, Windows separators, an
// embedded NUL, or an empty name. std::string("/..\0/x", 6) keeps the NUL; the constructor from a
// C string alone would stop at "/..".
const HostileCase CASES[] = {
    {"CreateInTheAppRootThroughDotDot", "createfolder",
     [](const Paths& p) { return FormFields{{"path", p.storage + "/.."}, {"name", "evil"}}; }},
    {"CreateThroughALinkLeadingOut", "createfolder",
     [](const Paths& p) { return FormFields{{"path", p.work + "/out"}, {"name", "evil"}}; }},
    {"CreateInTheProfile", "createfolder",
     [](const Paths& p) { return FormFields{{"path", p.profile}, {"name", "evil"}}; }},
    {"CreateInTheProfileThroughALink", "createfolder",
     [](const Paths& p) { return FormFields{{"path", p.work + "/prof"}, {"name", "evil"}}; }},
    {"CreateWithDotDotInTheName", "createfolder",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", "../../../evil"}}; }},
    {"CreateWithAWindowsDotDotPath", "createfolder",
     [](const Paths& p) { return FormFields{{"path", p.work + "\\..\\..\\.."}, {"name", "evil"}}; }},
    {"CreateWithANulByteInThePath", "createfolder",
     [](const Paths& p) { return FormFields{{"path", p.storage + std::string("/..\0/x", 6)}, {"name", "evil"}}; }},
    {"RenameOutsideItem", "renamefile",
     [](const Paths& p) { return FormFields{{"path", p.outside}, {"name", "secret"}, {"newname", "evil"}}; }},
    {"RenameThroughALinkLeadingOut", "renamefile",
     [](const Paths& p) { return FormFields{{"path", p.work + "/out"}, {"name", "secret"}, {"newname", "evil"}}; }},
    {"RenameWithDotDotInTheName", "renamefile",
     [](const Paths& p) {
         // From storage/work, "../.." climbs to the app root, so this name reaches outside/secret.
         return FormFields{{"path", p.work}, {"name", "../../outside/secret"}, {"newname", "evil"}};
     }},
    {"RenameToDotDotInTheNewName", "renamefile",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", "mine"}, {"newname", "../../../evil"}}; }},
    {"MoveOutsideItemIn", "renameormove",
     [](const Paths& p) { return FormFields{{"fromname", p.outside + "/secret"}, {"toname", p.work + "/evil"}}; }},
    {"MoveOwnItemOut", "renameormove",
     [](const Paths& p) { return FormFields{{"fromname", p.work + "/mine"}, {"toname", p.outside + "/evil"}}; }},
    {"MoveOwnItemOutThroughALink", "renameormove",
     [](const Paths& p) { return FormFields{{"fromname", p.work + "/mine"}, {"toname", p.work + "/out/evil"}}; }},
    {"MoveOwnItemIntoTheProfile", "renameormove",
     [](const Paths& p) { return FormFields{{"fromname", p.work + "/mine"}, {"toname", p.profile + "/evil"}}; }},
    {"MoveOutsideItemInThroughDotDot", "renameormove",
     [](const Paths& p) {
         // Same climb in fromname: work/../.. is the app root, and from there the path reaches
         // outside/secret.
         return FormFields{{"fromname", p.work + "/../../outside/secret"}, {"toname", p.work + "/evil"}};
     }},
    {"MoveTheStorageRootsParentThroughDotDot", "renameormove",
     [](const Paths& p) { return FormFields{{"fromname", p.storage + "/.."}, {"toname", p.work + "/evil"}}; }},
    {"MoveTheStorageRootItself", "renameormove",
     [](const Paths& p) { return FormFields{{"fromname", p.storage + "/"}, {"toname", p.outside + "/evil"}}; }},
    {"MoveTheProfileThroughItsLink", "renameormove",
     [](const Paths& p) { return FormFields{{"fromname", p.work + "/prof/core"}, {"toname", p.work + "/evil"}}; }},
    {"DeleteOutsideItem", "deletefile",
     [](const Paths& p) { return FormFields{{"path", p.outside}, {"name", "secret"}}; }},
    {"DeleteThroughALinkLeadingOut", "deletefile",
     [](const Paths& p) { return FormFields{{"path", p.work + "/out"}, {"name", "secret"}}; }},
    {"DeleteWithDotDotInTheName", "deletefile",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", ".."}}; }},
    {"DeleteTheStorageRootThroughAnEmptyName", "deletefile",
     [](const Paths& p) { return FormFields{{"path", p.storage}, {"name", ""}}; }},
    {"DeleteTheProfile", "deletefile",
     [](const Paths& p) { return FormFields{{"path", p.appRoot}, {"name", "profile"}}; }},
    {"DeleteInTheProfileThroughALink", "deletefile",
     [](const Paths& p) { return FormFields{{"path", p.work + "/prof"}, {"name", "core"}}; }},
    {"DeleteWithANulByteInThePath", "deletefile",
     [](const Paths& p) { return FormFields{{"path", p.storage + std::string("/..\0/x", 6)}, {"name", "outside"}}; }},
    {"CopyIntoAnOutsideFolder", "copyfile",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", "tree"}, {"copyto", p.outside}}; }},
    {"CopyThroughALinkLeadingOut", "copyfile",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", "tree"}, {"copyto", p.work + "/out"}}; }},
    {"CopyIntoTheProfile", "copyfile",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", "tree"}, {"copyto", p.profile}}; }},
    {"CopyIntoTheAppRootThroughDotDot", "copyfile",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", "tree"}, {"copyto", p.work + "/../.."}}; }},
    {"CopyWithDotDotInTheName", "copyfile",
     [](const Paths& p) { return FormFields{{"path", p.work}, {"name", ".."}, {"copyto", p.work + "/tree"}}; }},
};

class HostilePathTest : public ExplorerTestFixture, public ::testing::WithParamInterface<HostileCase>
{
protected:
    void SetUp() override
    {
        ExplorerTestFixture::SetUp();
        // outside and profile both lie under the app root, next to the storage root.
        paths = Paths{appRoot(), storage(), work(), appRoot() + "/outside", appRoot() + "/profile"};
        Poco::File(paths.outside + "/inner").createDirectories();
        writeFile(paths.outside + "/secret", "secret");
        writeFile(paths.outside + "/inner/keep", "keep");
        writeFile(paths.work + "/mine", "mine");
        Poco::File(paths.work + "/tree").createDirectory();
        writeFile(paths.work + "/tree/f", "f");
        // The target comes first and the link second, as in the layout above.
        makeLink(paths.outside, paths.work + "/out");
        makeLink(paths.profile, paths.work + "/prof");
        // The snapshot is taken only after every planted entry exists, so all of them are required
        // to survive.
        before = entriesOutsideStorage();
    }

    // Every entry below the app root but outside the storage root, links not followed.
    std::set<std::string> entriesOutsideStorage() const
    {
        std::set<std::string> entries;
        collect(paths.appRoot, entries);
        return entries;
    }

    void collect(const std::string& folder, std::set<std::string>& entries) const
    {
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        {
            const std::string path = it.path().toString();
            // The storage root and appRoot/logs are left out of the snapshot, so entries there are
            // neither required to survive nor searched for "evil".
            if (path == paths.storage || path == paths.appRoot + "/logs")
                continue;
            entries.insert(path);
            // A link is recorded but not descended into, so a link to a folder cannot pull another
            // tree into the set or loop.
            if (!it->isLink() && it->isDirectory())
                collect(path, entries);
        }
    }

    Paths paths;
    std::set<std::string> before;
};

TEST_P(HostilePathTest, ChangesNothingOutsideTheStorageRoots)
{
    const XmlResult result = call(GetParam().operation, GetParam().form(paths));
    // Every case must be refused, under the name of the operation that was requested.
    EXPECT_EQ(GetParam().operation, result.operation);
    EXPECT_EQ("false", result.success);
    // Waits for background work started by the request before the tree is compared, and fails if
    // the dispatchers are not idle within 10000.
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));

    std::set<std::string> after = entriesOutsideStorage();
    // The core writes its own stores under the profile at any time; only new names matter there.
    for (const std::string& path : before)
    {
        // The trailing "/" exempts only entries below the profile. The profile folder itself still
        // must survive: "APPROOT/profile" does not start with "APPROOT/profile/".
        if (path.compare(0, paths.profile.size() + 1, paths.profile + "/") != 0)
        {
            EXPECT_TRUE(after.count(path)) << path << " went missing";
        }
    }
    // Every case names its target "evil", so any such path outside storage means an escape
    // succeeded.
    for (const std::string& path : after)
        EXPECT_EQ(std::string::npos, path.find("evil")) << path << " appeared";
    EXPECT_TRUE(exists(paths.profile + "/core"));
    EXPECT_EQ("secret", readFile(paths.outside + "/secret"));
    EXPECT_EQ("keep", readFile(paths.outside + "/inner/keep"));
    EXPECT_EQ("mine", readFile(paths.work + "/mine"));
    EXPECT_TRUE(exists(paths.storage));
    EXPECT_FALSE(exists(paths.work + "/evil"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostilePathTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Links inside a deleted tree, and a link deleted directly, go away without removing what they
// point to.
TEST_F(ExplorerTestFixture, DeletingATreeWithLinksLeadingOutRemovesTheLinksOnly)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside + "/inner").createDirectories();
    writeFile(outside + "/inner/keep", "keep");
    Poco::File(work() + "/tree/sub").createDirectories();
    makeLink(outside, work() + "/tree/sub/out");
    makeLink(outside, work() + "/direct");

    // The tree holds a link at tree/sub/out, and "direct" is itself a link.
    EXPECT_EQ((XmlResult{"deletefile", "true", ""}), call("deletefile", {{"path", work()}, {"name", "tree"}}));
    EXPECT_EQ((XmlResult{"deletefile", "true", ""}), call("deletefile", {{"path", work()}, {"name", "direct"}}));

    EXPECT_FALSE(exists(work() + "/tree"));
    EXPECT_FALSE(exists(work() + "/direct"));
    EXPECT_EQ("keep", readFile(outside + "/inner/keep"));
}

// A storage root configured around the app root still keeps the core's own folders out of reach.
class StorageAroundAppRootTest : public ExplorerTestFixture
{
protected:
    void SetUp() override
    {
        ExplorerTestFixture::SetUp();
        // Set after the base SetUp, so the whole app root, including profile and plugins, lies
        // inside the storage root.
        Mavrin::Settings().set("StorageRoots", appRoot());
    }
};

TEST_F(StorageAroundAppRootTest, CoreFoldersCannotBeDeletedMovedOrWrittenInto)
{
    EXPECT_EQ("false", call("deletefile", {{"path", appRoot()}, {"name", "profile"}}).success);
    EXPECT_EQ("false", call("deletefile", {{"path", appRoot()}, {"name", "plugins"}}).success);
    EXPECT_EQ("false",
              call("renameormove", {{"fromname", appRoot() + "/profile"}, {"toname", work() + "/p"}}).success);
    EXPECT_EQ("false",
              call("renamefile", {{"path", appRoot()}, {"name", "plugins"}, {"newname", "p"}}).success);
    EXPECT_EQ("false", call("createfolder", {{"path", appRoot() + "/plugins"}, {"name", "evil"}}).success);
    // If this copy succeeded, it would create plugins/work (checked at 520).
    EXPECT_EQ("false", call("copyfile", {{"path", storage()}, {"name", "work"}, {"copyto", appRoot() + "/plugins"}})
                           .success);
    EXPECT_TRUE(exists(appRoot() + "/profile/core"));
    EXPECT_TRUE(exists(appRoot() + "/plugins/explorer"));
    EXPECT_FALSE(exists(appRoot() + "/plugins/evil"));
    EXPECT_FALSE(exists(appRoot() + "/plugins/work"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
