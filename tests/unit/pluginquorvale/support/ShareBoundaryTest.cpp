// The share boundary on a real file system: which paths a guest reaches
// once links are resolved, and which of them is the share's folder itself.

#include <climits>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "support/GuestPaths.h"

namespace {

using Mavrin::Quorvale::GuestPaths::ShareBoundary;

// base/share (the share, with in.txt, sub/, and links), base/outside/o.txt,
// base/share-2 (a sibling whose name begins like the share's) and base/alias
// (a link to the share).
class Layout
{
public:
    Layout()
    {
        char pattern[] = "/tmp/share-boundary-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        base = made ? made : "";
        char real[PATH_MAX];
        if (!base.empty() && ::realpath(base.c_str(), real))
            base = real;
        share = base + "/share";
        Poco::File(share + "/sub").createDirectories();
        Poco::File(base + "/outside").createDirectories();
        Poco::File(base + "/share-2").createDirectories();
        std::ofstream(share + "/in.txt") << "x";
        std::ofstream(base + "/outside/o.txt") << "x";
        link(share + "/sub", share + "/to-sub");
        link(share + "/in.txt", share + "/to-in");
        link(base + "/outside", share + "/to-outside");
        link(base + "/outside/o.txt", share + "/to-o");
        link(base, share + "/to-parent");
        link(share, share + "/sub/to-share");
        link("/", share + "/to-root");
        link(base + "/share-2", share + "/to-sibling");
        link("to-loop", share + "/to-loop");
        link(share, base + "/alias");
    }
    ~Layout()
    {
        if (!base.empty())
            Poco::File(base).remove(true);
    }

    static void link(const std::string& target, const std::string& at) { (void)::symlink(target.c_str(), at.c_str()); }

    std::string base;
    std::string share;
};

Layout& layout()
{
    static Layout instance;
    return instance;
}

struct BoundaryCase
{
    std::string name;
    std::string location; // below base
    std::string path;     // below base; "" for an empty path
    bool admitted;
    bool root;
};

std::ostream& operator<<(std::ostream& out, const BoundaryCase& row)
{
    return out << row.name;
}

class Boundary : public ::testing::TestWithParam<BoundaryCase>
{
};

TEST_P(Boundary, AdmitsWhatLiesInsideOnceLinksAreResolved)
{
    const BoundaryCase& row = GetParam();
    ASSERT_FALSE(layout().base.empty());
    const ShareBoundary boundary(layout().base + row.location);
    const std::string path = row.path.empty() ? std::string() : layout().base + row.path;
    EXPECT_EQ(row.admitted, boundary.admits(path));
    // Judged from one opening, as a request does, the answer is the same.
    EXPECT_EQ(row.admitted, boundary.admitsOpened(Mavrin::Util::OpenedItem(path)));
    EXPECT_EQ(row.root, boundary.isRoot(path));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Boundary,
    ::testing::Values(BoundaryCase{"TheShareFolder", "/share", "/share", true, true},
                      BoundaryCase{"TheShareFolderWithASlash", "/share", "/share/", true, true},
                      BoundaryCase{"TheShareFolderWithADot", "/share", "/share/./", true, true},
                      BoundaryCase{"AFileInside", "/share", "/share/in.txt", true, false},
                      BoundaryCase{"AMissingPathInside", "/share", "/share/sub/new/deeper", true, false},
                      BoundaryCase{"AMissingPathThatClimbs", "/share", "/share/new/../../outside", false, false},
                      BoundaryCase{"AClimbThatComesBack", "/share", "/share/sub/../in.txt", false, false},
                      BoundaryCase{"ALinkToAFolderInside", "/share", "/share/to-sub", true, false},
                      BoundaryCase{"ALinkToAFileInside", "/share", "/share/to-in", true, false},
                      BoundaryCase{"ALinkBackToTheShareFolder", "/share", "/share/sub/to-share", true, true},
                      BoundaryCase{"ALinkToAFolderOutside", "/share", "/share/to-outside", false, false},
                      BoundaryCase{"AFileBehindALinkOutside", "/share", "/share/to-outside/o.txt", false, false},
                      BoundaryCase{"AMissingPathBehindALinkOutside", "/share", "/share/to-outside/new/deeper", false,
                                   false},
                      BoundaryCase{"ALinkToAFileOutside", "/share", "/share/to-o", false, false},
                      BoundaryCase{"ALinkToTheParent", "/share", "/share/to-parent/share-2", false, false},
                      BoundaryCase{"ALinkToTheFileSystemRoot", "/share", "/share/to-root/etc", false, false},
                      BoundaryCase{"ALinkToASiblingThatBeginsLikeTheShare", "/share", "/share/to-sibling", false,
                                   false},
                      BoundaryCase{"ALinkLoop", "/share", "/share/to-loop", false, false},
                      BoundaryCase{"TheSiblingItself", "/share", "/share-2", false, false},
                      BoundaryCase{"TheParent", "/share", "/", false, false},
                      BoundaryCase{"AnEmptyPath", "/share", "", false, false},
                      BoundaryCase{"AShareReachedThroughALink", "/alias", "/share/in.txt", true, false},
                      BoundaryCase{"AShareThroughALinkAndItsFolder", "/alias", "/alias/", true, true},
                      BoundaryCase{"AShareWhoseFolderIsGone", "/gone", "/gone/x", false, false}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

TEST(BoundaryDetail, ARelativePathIsNeverInside)
{
    const ShareBoundary boundary(layout().share);
    EXPECT_FALSE(boundary.admits("share/in.txt"));
    EXPECT_FALSE(boundary.admits(layout().share.substr(1)));
}

TEST(BoundaryDetail, TheRootIsTheRealFolder)
{
    const ShareBoundary boundary(layout().base + "/alias/");
    EXPECT_EQ(layout().share, boundary.root());
    EXPECT_TRUE(boundary.admitsReal(layout().share + "/anything"));
    EXPECT_FALSE(boundary.admitsReal(layout().base + "/alias/in.txt"));
}

// A share's folder is known again from one request to the next: changes of
// the folders on the way must still count at once.
TEST(BoundaryDetail, AKnownShareFollowsItsFolderWhenItChanges)
{
    const std::string base = layout().base + "/moves";
    Poco::File(base + "/first").createDirectories();
    Poco::File(base + "/second").createDirectories();
    std::ofstream(base + "/first/f.txt") << "x";
    std::ofstream(base + "/second/s.txt") << "x";
    const std::string location = base + "/location";
    Layout::link(base + "/first", location);
    EXPECT_TRUE(ShareBoundary(location).admitsOpened(Mavrin::Util::OpenedItem(location + "/f.txt")));

    // The location's link now leads to another folder.
    ASSERT_EQ(0, ::unlink(location.c_str()));
    Layout::link(base + "/second", location);
    const ShareBoundary retargeted(location);
    EXPECT_EQ(base + "/second", retargeted.root());
    EXPECT_TRUE(retargeted.admitsOpened(Mavrin::Util::OpenedItem(location + "/s.txt")));
    EXPECT_FALSE(retargeted.admits(base + "/first/f.txt"));

    // The folder moves away, its link follows it, and a new folder takes its
    // old name: the share is the moved folder, the newcomer stays outside.
    ASSERT_EQ(0, ::rename((base + "/second").c_str(), (base + "/moved").c_str()));
    ASSERT_EQ(0, ::unlink(location.c_str()));
    Layout::link(base + "/moved", location);
    Poco::File(base + "/second").createDirectories();
    std::ofstream(base + "/second/new.txt") << "x";
    Layout::link(base + "/second/new.txt", base + "/moved/to-new");
    const ShareBoundary moved(location);
    EXPECT_EQ(base + "/moved", moved.root());
    EXPECT_TRUE(moved.admitsOpened(Mavrin::Util::OpenedItem(location + "/s.txt")));
    EXPECT_FALSE(moved.admitsOpened(Mavrin::Util::OpenedItem(location + "/to-new")));

    // The folder is gone: nothing is inside.
    Poco::File(base + "/moved").remove(true);
    EXPECT_FALSE(ShareBoundary(location).resolved());
}

// A share named by its folder's real path is known again with one look, which
// must still notice the folder going and another taking its name.
TEST(BoundaryDetail, AKnownRealFolderThatIsReplacedIsTheNewOne)
{
    const std::string location = layout().base + "/replaced";
    Poco::File(location).createDirectories();
    std::ofstream(location + "/old.txt") << "x";
    EXPECT_EQ(location, ShareBoundary(location).root());
    EXPECT_TRUE(ShareBoundary(location).admitsOpened(Mavrin::Util::OpenedItem(location + "/old.txt")));

    Poco::File(location).remove(true);
    EXPECT_FALSE(ShareBoundary(location).resolved());

    Poco::File(location).createDirectories();
    std::ofstream(location + "/new.txt") << "x";
    const ShareBoundary again(location);
    EXPECT_EQ(location, again.root());
    EXPECT_TRUE(again.admitsOpened(Mavrin::Util::OpenedItem(location + "/new.txt")));
}

} // namespace
