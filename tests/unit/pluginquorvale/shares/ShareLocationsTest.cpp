// One folder, one share: every spelling of a folder that a share holds is
// refused by addshare and updateshare and found by quickshare; a name that
// another share has is refused by updateshare.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fixtures/ServiceTestSupport.h"

namespace QuorvaleServiceTest {
namespace {

// Checks that shares are compared by the folder they point at, not by its spelling. Each row
// shares <root>/spell-<tag>/Work and then tries another spelling of it against addshare,
// quickshare and updateshare: trailing slash, doubled separators, "..", ".", a symbolic link, or a
// link with a trailing slash. Two plain tests cover updateshare: one moving onto another share's
// name, one keeping its own name and folder under another spelling.
class TakenFolders : public PluginRuntimeSuite
{
protected:
    static std::string addShare(const std::string& name, const std::string& location)
    {
        return runtime->sendForBody(Request("addshare").body("sharename=" + formValue(name) +
                                                             "&sharelocation=" + formValue(location)));
    }
};

struct Spelling
{
    const char* name;
    // Another spelling of the taken folder <root>/.../Work.
    std::string (*spell)(const std::string& work);
};

// Listed by the row's name, the same in every build.
void PrintTo(const Spelling& row, std::ostream* out)
{
    *out << row.name;
}

std::string trailingSlash(const std::string& work)
{
    // "/s/spell-Dot1/Work" becomes "/s/spell-Dot1/Work/".
    return work + "/";
}
std::string doubledSeparators(const std::string& work)
{
    const std::string::size_type last = work.rfind('/');
    // Splits at the last '/', so "/s/spell-X1/Work" becomes "/s/spell-X1//Work//".
    return work.substr(0, last) + "//" + work.substr(last + 1) + "//";
}
std::string dotDot(const std::string& work)
{
    // Goes down into Work and back up, so "/s/spell-X1/Work/../Work" names the same folder.
    return work + "/../Work";
}
std::string dot(const std::string& work)
{
    const std::string::size_type last = work.rfind('/');
    // "/s/spell-X1/Work" becomes "/s/spell-X1/./Work".
    return work.substr(0, last) + "/./" + work.substr(last + 1);
}
std::string throughALink(const std::string& work)
{
    // The link "<work>-link" sits beside Work in the row's own folder and points at Work.
    const std::string link = work + "-link";
    ::symlink(work.c_str(), link.c_str());
    return link;
}
std::string throughALinkWithSlash(const std::string& work)
{
    return throughALink(work) + "/";
}

class TakenFolderSpellings : public TakenFolders, public ::testing::WithParamInterface<Spelling>
{
protected:
    // The folder, shared as "Held<name>"; the spelling of it to try.
    void SetUp() override
    {
        // The counter gives every test of every row a fresh tag such as "Dot4", so the three tests
        // of one row never reuse each other's folders or share names.
        static int count = 0;
        tag = std::string(GetParam().name) + std::to_string(++count);
        work = makeFolder(runtime->storage(), "spell-" + tag) + "/Work";
        // Creates Work inside the row folder, which is the part of work before its last '/'.
        makeFolder(work.substr(0, work.rfind('/')), "Work");
        const std::string added = addShare("Held" + tag, work);
        ASSERT_EQ(1u, elements(added, "share").size()) << added;
        held = element(added, "share");
        // The spelling is made only after the share exists, so a link is created beside a folder
        // that is already shared.
        spelled = GetParam().spell(work);
    }

    std::string tag;
    std::string work;
    std::string held;
    std::string spelled;
};

TEST_P(TakenFolderSpellings, AddShareRefusesIt)
{
    const std::size_t before = shareCount();
    // The second share's name differs, so only the folder can be the reason for refusal.
    EXPECT_EQ("<shares></shares>", addShare("Second" + tag, spelled));
    EXPECT_EQ(before, shareCount());
}

TEST_P(TakenFolderSpellings, QuickShareAnswersTheShareThatHoldsIt)
{
    const std::size_t before = shareCount();
    const std::string answer =
        runtime->sendForBody(Request("quickshare").body("sharelocation=" + formValue(spelled)));
    // The answer must be the held share exactly, after the duplicate marker.
    EXPECT_EQ("<shares><meta><duplicate>1</duplicate></meta><share>" + held + "</share></shares>", answer);
    EXPECT_EQ(before, shareCount());
}

TEST_P(TakenFolderSpellings, UpdateShareCannotMoveAnotherShareOntoIt)
{
    const std::string other = makeFolder(runtime->storage(), "spell-other-" + tag);
    // This share sits on an untaken folder, so the only conflict in the update below is the
    // spelled location.
    const std::string added = addShare("Other" + tag, other);
    const std::string id = element(element(added, "share"), "shareid");
    ASSERT_FALSE(id.empty()) << added;
    const std::string before = shares();
    EXPECT_EQ("<shares></shares>",
              runtime->sendForBody(Request("updateshare")
                                       .body("shareid=" + id + "&sharename=Other" + tag +
                                             "&sharelocation=" + formValue(spelled))));
    EXPECT_EQ(before, shares());
}

const Spelling kSpellings[] = {
    {"TrailingSlash", trailingSlash}, {"DoubledSeparators", doubledSeparators}, {"DotDot", dotDot},
    {"Dot", dot},                     {"Link", throughALink},                   {"LinkWithSlash", throughALinkWithSlash},
};

INSTANTIATE_TEST_SUITE_P(Forms, TakenFolderSpellings, ::testing::ValuesIn(kSpellings),
                         [](const ::testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });

TEST_F(TakenFolders, UpdateShareRefusesTheNameOfAnotherShare)
{
    // Adds the share whose name "Mine" then tries to take in the update.
    addShare("Taken", makeFolder(runtime->storage(), "name-taken"));
    const std::string mine = makeFolder(runtime->storage(), "name-mine");
    const std::string id = element(element(addShare("Mine", mine), "share"), "shareid");
    ASSERT_FALSE(id.empty());
    const std::string before = shares();
    EXPECT_EQ("<shares></shares>",
              runtime->sendForBody(
                  Request("updateshare").body("shareid=" + id + "&sharename=Taken&sharelocation=" + formValue(mine))));
    EXPECT_EQ(before, shares());
}

TEST_F(TakenFolders, UpdateShareKeepsItsOwnNameAndFolderInAnotherSpelling)
{
    const std::string mine = makeFolder(runtime->storage(), "own-folder");
    const std::string id = element(element(addShare("Own", mine), "share"), "shareid");
    ASSERT_FALSE(id.empty());
    const std::string answer = runtime->sendForBody(
        Request("updateshare").body("shareid=" + id + "&sharename=Own&viewmode=LIST&sharelocation=" +
                                    formValue(mine + "/")));
    EXPECT_EQ(id, element(element(answer, "share"), "shareid"));
    // The new view mode is stored, so the update was really applied.
    EXPECT_EQ("LIST", element(shareNamed(shares(), "Own"), "viewmode"));
}

} // namespace
} // namespace QuorvaleServiceTest
