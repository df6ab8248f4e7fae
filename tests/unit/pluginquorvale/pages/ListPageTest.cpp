// The list page of a share folder: rows, order, icons, tabs, escaping, the
// entries it never lists, and that the page is well-formed.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Zip/ZipArchive.h>

#include "HtmlBalance.h"
#include "../fixtures/SharePageFixture.h"
#include "support/FileIcons.h"
#include "support/ncompare.h"

namespace SharePageTest {
namespace {

class ListPage : public SharePages
{
protected:
    // Runs the base setup first so that the fixture's folder exists, then creates the share top
    // inside it; every test writes its entries below this top.
    void SetUp() override
    {
        SharePages::SetUp();
        top = folder + "/top";
        Poco::File(top).createDirectories();
    }

    // Renders the list page with the share boundary fixed at top. An empty subPath shows top
    // itself and passes false as the third argument; a subPath such as "inner/" shows top +
    // "/inner/" and passes true, which is the case that adds the go-up row.
    std::string list(const std::string& subPath = "", bool write = false, const std::string& shareName = "Box")
    {
        const std::string shown = subPath.empty() ? top : top + "/" + subPath;
        return plugin->pages()->getFileList(shown, Mavrin::Quorvale::GuestPaths::ShareBoundary(top), !subPath.empty(), shareName,
                                   subPath, write, "", "share");
    }

    // The default content is one byte, so every file row has a non-zero size.
    void file(const std::string& name, const std::string& content = "x") { writeText(top + "/" + name, content); }
    void directory(const std::string& name) { Poco::File(top + "/" + name).createDirectories(); }

    // Counts overlapping occurrences, because each search restarts one byte after the last match:
    // "aa" is counted twice in "aaa".
    static std::size_t count(const std::string& text, const std::string& part)
    {
        std::size_t found = 0;
        for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    }

    // Matches the title attribute as written in a row's name link, with the raw name, so it finds
    // only names that need no escaping.
    static std::string titleOf(const std::string& name) { return "title=\"" + name + "\" >"; }

    std::string top;
};

const char* const EMPTY_ROW = "<tr><td colspan=\"4\">This folder does not contain any files</td></tr>";
const char* const GO_UP = "<a href=\"../?vm=list\">Go up one Level</a>";

// An empty top has no go-up row and no entry rows.
TEST_F(ListPage, EmptyShareTopShowsOnlyTheHeadAndTheEmptyLine)
{
    const std::string page = list();
    // The header row's end is followed directly by the empty line and the table's end, so no row
    // can sit between them.
    EXPECT_NE(std::string::npos, page.find(std::string("</th>\t\t\t\t\t\t</tr>") + EMPTY_ROW + "</table>"));
    EXPECT_EQ(std::string::npos, page.find(GO_UP));
}

TEST_F(ListPage, EmptySubFolderShowsTheGoUpRowAndTheEmptyLine)
{
    directory("inner");
    const std::string page = list("inner/");
    const std::string::size_type up = page.find(GO_UP);
    ASSERT_NE(std::string::npos, up);
    EXPECT_LT(up, page.find(EMPTY_ROW));
    EXPECT_NE(std::string::npos, page.find("src=\"/app/quorvalepro/folderup.png\""));
}

// At the top every entry row carries the first-row class. Below it, only the go-up row has that
// class and the three file rows are plain.
TEST_F(ListPage, EveryRowAtTheTopIsAFirstRowButOnlyTheGoUpRowBelow)
{
    file("a.txt");
    file("b.txt");
    file("c.txt");
    EXPECT_EQ(3u, count(list(), "<tr class=\"tbl_first_row\"><td><img"));

    directory("inner");
    writeText(top + "/inner/a.txt", "x");
    writeText(top + "/inner/b.txt", "x");
    writeText(top + "/inner/c.txt", "x");
    const std::string below = list("inner/");
    EXPECT_EQ(1u, count(below, "<tr class=\"tbl_first_row\">"));
    EXPECT_EQ(3u, count(below, "<tr><td><img"));
}

// Folders come before files, and each group is sorted without regard to case: a, B, C, then Y.txt,
// z.txt.
TEST_F(ListPage, FoldersFirstThenFilesEachCaseBlind)
{
    directory("B");
    directory("a");
    directory("C");
    file("z.txt");
    file("Y.txt");
    const std::string page = list();
    const std::vector<std::string> order = {titleOf("a"), titleOf("B"), titleOf("C"), titleOf("Y.txt"),
                                            titleOf("z.txt")};
    // Starting from 0 works because the page head comes before any row, so the first match is
    // always past it.
    std::string::size_type previous = 0;
    for (const std::string& row : order)
    {
        const std::string::size_type at = page.find(row);
        ASSERT_NE(std::string::npos, at) << row;
        EXPECT_GT(at, previous) << row;
        previous = at;
    }
    EXPECT_NE(std::string::npos, page.find("<a href=\"B/?vm=list\" title=\"B\" >B</a>"));
    EXPECT_EQ(std::string::npos, page.find(EMPTY_ROW));
}

// On a case-sensitive file system both files exist. The loop takes whichever name the directory
// yields first, and only that one may appear in the page.
TEST_F(ListPage, NamesEqualButForCaseListOnlyTheFirstTheFolderYields)
{
    file("Readme.txt");
    file("README.TXT");
    std::string first;
    for (Poco::DirectoryIterator it(top), end; it != end; ++it)
    {
        first = it.name();
        break;
    }
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find(titleOf(first)));
    EXPECT_EQ(1u, count(page, "title=\"Readme.txt\"") + count(page, "title=\"README.TXT\""));
}

// Names that agree in their first sixteen bytes, or end within them, keep
// the name order, and of names equal but for case the first one yielded.
TEST_F(ListPage, NamesWithLongCommonBeginningsKeepTheNameOrder)
{
    // Twelve names. "Quarterly report 2024-01.pdf" and "QUARTERLY REPORT 2024-01.PDF" differ only
    // in case, so ncompare counts them as one key.
    const std::vector<std::string> names = {
        "Quarterly report 2024-01.pdf", "quarterly report 2024-1.pdf", "Quarterly Report",
        "QUARTERLY REPORT 2024-01.PDF", "Quarterly report_x", "Quarterly report ", "Quarterly report 2024",
        "quarterly", "Quarterly report 2024-01.pdf.bak", "Quarterly report[1]", "Quarterly repor", "q"};
    for (const std::string& name : names)
        file(name);
    std::map<std::string, int, Mavrin::Quorvale::ncompare> expected;
    // std::map::insert keeps the first key and ignores a later equal one, so the map holds the
    // first of the case pair that the directory yields, as the page should.
    for (Poco::DirectoryIterator it(top), end; it != end; ++it)
        expected.insert(std::make_pair(it.name(), 0));
    // Eleven keys are expected: twelve names less the one case duplicate.
    ASSERT_EQ(names.size() - 1, expected.size());
    const std::string page = list();
    std::string::size_type previous = 0;
    for (const auto& name : expected)
    {
        const std::string::size_type at = page.find(titleOf(name.first));
        ASSERT_NE(std::string::npos, at) << name.first;
        EXPECT_GT(at, previous) << name.first;
        previous = at;
    }
    // Every entry here is a file, so there is one download link per row.
    EXPECT_EQ(expected.size(), count(page, "?action=download"));
}

// A name with "\\" cannot be opened through the share's addresses: it is not listed either.
TEST_F(ListPage, NamesThatCannotBeOpenedAreNotListed)
{
    // The backslash is part of the file name here; it does not separate path parts.
    file("back\\slash.txt");
    file("plain.txt");
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find(titleOf("plain.txt")));
    EXPECT_EQ(std::string::npos, page.find("slash.txt"));
}

// Up to 50 bytes a name is shown whole. Beyond that the page shows the first 5 bytes, "...", and
// the last 40 bytes. For the 51-byte name, bytes 5 to 10 are dropped and substr(11) gives the last
// 40.
TEST_F(ListPage, LongNamesAreShortenedAfter50Bytes)
{
    const std::string fifty = std::string(46, 'f') + ".txt";
    const std::string fiftyOne = "abcde" + std::string(42, 'g') + ".txt";
    ASSERT_EQ(50u, fifty.size());
    ASSERT_EQ(51u, fiftyOne.size());
    file(fifty);
    file(fiftyOne);
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find(titleOf(fifty) + fifty + "</a>"));
    EXPECT_NE(std::string::npos, page.find(titleOf(fiftyOne) + "abcde..." + fiftyOne.substr(11) + "</a>"));
}

// The name is 2 + 4 + 44 + 4 = 54 bytes. The cut backs off to the last whole character, so the
// kept head is "aa" plus one "ä", which is 4 bytes, and the tail is still the last 40 bytes.
TEST_F(ListPage, ShortenedNamesKeepWholeCharacters)
{
    // "ä" is two bytes; a cut after 5 bytes would split the third one.
    const std::string name = "aa\xc3\xa4\xc3\xa4" + std::string(44, 'h') + ".txt";
    file(name);
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find(titleOf(name) + "aa\xc3\xa4..." + name.substr(name.size() - 40) + "</a>"));
}

// Icons are chosen by the last extension with its case kept: "c" and "gz" have icons, while "TXT"
// and a name without an extension get the generic file.png.
TEST_F(ListPage, IconsFollowTheExactCaseExtensionList)
{
    file("x.c");
    file("Notes.TXT");
    file("noextension");
    file("archive.tar.gz");
    const std::string page = list();
    // This is the shared beginning of every row icon; each check below adds the icon path and the
    // start of the name link that follows it.
    const std::string icon = "<img style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"/app/quorvalepro";
    EXPECT_NE(std::string::npos, page.find(icon + "/fileicons/c.png\" alt=\"\"></img></td><td class=\"tbl_filename\"><a href=\"x.c\""));
    EXPECT_NE(std::string::npos, page.find(icon + "/file.png\" alt=\"\"></img></td><td class=\"tbl_filename\"><a href=\"Notes.TXT\""));
    EXPECT_NE(std::string::npos, page.find(icon + "/file.png\" alt=\"\"></img></td><td class=\"tbl_filename\"><a href=\"noextension\""));
    EXPECT_NE(std::string::npos, page.find(icon + "/fileicons/gz.png\" alt=\"\"></img></td><td class=\"tbl_filename\"><a href=\"archive.tar.gz\""));
}

TEST_F(ListPage, FileRowCarriesSizeDateAndDownloadLink)
{
    // 1536 bytes is 1.5 KB, which the size column shows as "2 KB".
    file("a.txt", std::string(1536, 'x'));
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find("</td><td class=\"tbl_right\" >2 KB</td><td class=\"tbl_right\">")) << page;
    EXPECT_NE(std::string::npos,
              page.find("<td class=\"tbl_right\"><a href=\"a.txt?action=download \"><img title=\"Download File\" "
                        "style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" "
                        "src=\"/app/quorvalepro/dl_button.gif\" alt=\"Download\"></img></a></td></tr>"));
}

// An upper-case ".MP3" adds the music tab beside the files tab, and the tab bar then has no width
// style.
TEST_F(ListPage, UpperCaseMp3AddsTheMusicTab)
{
    file("song.MP3");
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find("<div id=\"tab_navi\">                            <a id=\"files_active\" "
                                           "href='/app/quorvalepro/share/Box/?vm=list&am=share'>Files</a>"));
    EXPECT_NE(std::string::npos, page.find("<a href='/app/quorvalepro/share/Box/?vm=music&am=share' id='music'>Music</a>"));
    // The list has only lower-case "mp3": the row gets the generic icon.
    EXPECT_NE(std::string::npos, page.find("/file.png\" alt=\"\"></img></td><td class=\"tbl_filename\"><a href=\"song.MP3\""));
}

// A mixed-case ".Mp3" adds no music tab, and the tab bar gets the narrow 226px width.
TEST_F(ListPage, MixedCaseMp3ShowsTwoNarrowTabs)
{
    file("song.Mp3");
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find("<div id=\"tab_navi\" style='width:226px'>"));
    EXPECT_EQ(std::string::npos, page.find("id='music'"));
}

// Only the plain file and the symlink that stays inside top are listed. Dot files, dot folders,
// links leading out of top or into the app root's profile, and the fifo are all left out.
TEST_F(ListPage, HiddenAndRefusedEntriesAreNeverListed)
{
    file("shown.txt");
    file(".hidden");
    directory(".secret");
    // symlink and mkfifo return 0 on success; the tests stop early if the special entries cannot
    // be made.
    ASSERT_EQ(0, ::symlink("/etc/hostname", (top + "/outside-link").c_str()));
    ASSERT_EQ(0, ::symlink("/etc", (top + "/outside-folder").c_str()));
    ASSERT_EQ(0, ::symlink((runtime()->appRoot() + "/profile").c_str(), (top + "/core-link").c_str()));
    ASSERT_EQ(0, ::symlink((top + "/shown.txt").c_str(), (top + "/inside-link").c_str()));
    ASSERT_EQ(0, ::mkfifo((top + "/pipe").c_str(), 0644));
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find(titleOf("shown.txt")));
    EXPECT_NE(std::string::npos, page.find(titleOf("inside-link")));
    for (const char* refused : {".hidden", ".secret", "outside-link", "outside-folder", "core-link", "pipe"})
        EXPECT_EQ(std::string::npos, page.find(std::string("title=\"") + refused + "\"")) << refused;
}

// A file name that holds the tab placeholder shows it twice, in the title and in the link text.
// The single tab bar proves that the real placeholder was replaced once and that names were not.
// Without the file, no placeholder text remains at all.
TEST_F(ListPage, TabPlaceholderNeverLeftAndNamesLikeItStayNames)
{
    file("##TABS##.txt");
    const std::string page = list();
    EXPECT_EQ(2u, count(page, "##TABS##"));
    EXPECT_NE(std::string::npos, page.find(titleOf("##TABS##.txt") + "##TABS##.txt</a>"));
    EXPECT_EQ(1u, count(page, "<div id=\"tab_navi\""));
    Poco::File(top + "/##TABS##.txt").remove();
    EXPECT_EQ(std::string::npos, list().find("##TABS##"));
}

TEST_F(ListPage, MarkupCharactersInNamesAreEscapedAndLinksEncoded)
{
    // The name holds each character that needs escaping: &, <, >, ' and ".
    const std::string name = "R&D <b>'x\".txt";
    file(name);
    directory("A&B<c>");
    const std::string page = list();
    // The href is percent-encoded, with a space as %20, while the title and the link text use HTML
    // entities for the same name.
    EXPECT_NE(std::string::npos, page.find("<a href=\"R%26D%20%3Cb%3E%27x%22.txt\" title=\"R&amp;D &lt;b&gt;&#39;x&quot;.txt\" "
                                           ">R&amp;D &lt;b&gt;&#39;x&quot;.txt</a>"))
        << page;
    EXPECT_NE(std::string::npos, page.find("<a href=\"A%26B%3Cc%3E/?vm=list\" title=\"A&amp;B&lt;c&gt;\" >A&amp;B&lt;c&gt;</a>"));
    // The raw markup from the name must not appear anywhere in the page.
    EXPECT_EQ(std::string::npos, page.find("<b>'x"));
}

TEST_F(ListPage, ShareNameAndSubPathAreEscapedInMarkupAndScript)
{
    // This sub path holds a quote and a script end tag. If either were written raw, it could end
    // the attribute or the page's script block early.
    const std::string sub = "in\"side</script>/";
    Poco::File(top + "/in\"side</script>").createDirectories();
    // Write access is on here, which renders the upload part of the page as well.
    const std::string page = plugin->pages()->getFileList(top + "/" + sub, Mavrin::Quorvale::GuestPaths::ShareBoundary(top),
                                                 true, "B&o<x>", sub, true, "", "share");
    EXPECT_NE(std::string::npos, page.find("<h1 id=\"location\">B&amp;o&lt;x&gt;/in&quot;side&lt;/script&gt;/</h1>"));
    // One script block closes in the frame, one inline call hides the spinner, no other.
    EXPECT_EQ(std::string::npos, page.find("side</script>"));
    // In the query parameters "/" is encoded too, as %2F, and the share name is encoded on its own
    // as well.
    EXPECT_NE(std::string::npos, page.find("&dirname=B%26o%3Cx%3E%2Fin%22side%3C%2Fscript%3E%2F&sharename=B%26o%3Cx%3E&auth="))
        << page.substr(0, 3000);
    EXPECT_NE(std::string::npos, page.find("href='/app/quorvalepro/share/B&amp;o&lt;x&gt;/in&quot;side&lt;/script&gt;/?vm=list&am=share'"));
}

// The upload box, its button placeholder and the marker image appear only when write is true.
TEST_F(ListPage, UploadBoxAndMarkerOnlyWithWriteAccess)
{
    const std::string reading = list("", false);
    const std::string writing = list("", true);
    for (const char* part : {"id=\"swf_content\"", "id=\"spanButtonPlaceHolder\"", "/force_auth.gif"})
    {
        EXPECT_EQ(std::string::npos, reading.find(part)) << part;
        EXPECT_NE(std::string::npos, writing.find(part)) << part;
    }
    EXPECT_NE(std::string::npos, writing.find("<img src='/app/quorvalepro/force_auth.gif' alt=''/></img></body></html>"));
    // std::string::find returns the first "</body></html>", so this holds only if that first one
    // ends the reading page.
    EXPECT_EQ(reading.size() - reading.find("</body></html>"), std::string("</body></html>").size());
}

TEST_F(ListPage, FrameCarriesTitleStyleSheetSpinnerAndFooter)
{
    const std::string page = list();
    // The page must begin at byte 0 with the doctype and the opening html and head tags.
    EXPECT_EQ(0u, page.find("<!doctype html>        <html lang=\"en\">\t<head>"));
    EXPECT_NE(std::string::npos, page.find("<title>myzorvik Cloud Quorvale</title>\r\n\r\n"));
    EXPECT_NE(std::string::npos, page.find("<style type=\"text/css\">\r\n\r\n" + plugin->styleSheet() + "</style>\r\n\r\n"));
    EXPECT_NE(std::string::npos, page.find("<img src='/app/quorvalepro/small_loader.gif' alt='Loading'/></img></div><script "
                                           "type='text/javascript'> hideSpinner();</script>"));
    EXPECT_NE(std::string::npos, page.find("<a class=\"mavrin_quorvale_logo\" href=\"/app/quorvalepro/share/Box/\" "
                                           "title=\"myzorvik Cloud Quorvale\"><span></span></a>"));
    EXPECT_NE(std::string::npos, page.find("/status/status.html?zipit','statusWindow',"));
    EXPECT_NE(std::string::npos, page.find("<div class=\"footer\" role=\"contentinfo\">\r\n<b>"));
    EXPECT_NE(std::string::npos, page.find(" used myzorvik Cloud to share this folder (and <a href=\""));
}

TEST_F(ListPage, CustomHeaderReplacesTheLogo)
{
    // Setting this config value swaps the logo link for a text title with a separate powered-by
    // logo.
    plugin->shareStore().setConfigValue("CUSTOMHEADER", "ENABLED", "Family Photos");
    const std::string page = list();
    EXPECT_NE(std::string::npos, page.find("<a class=\"vesko_title_text\" href=\"/app/quorvalepro/share/Box/\" "
                                           "title=\"myzorvik Cloud Quorvale\"><span>Family Photos</span></a><a "
                                           "class='mavrin_powered_logo' title='Mavrin' href='"));
}

TEST_F(ListPage, PageIsWellFormedWithEveryKindOfRow)
{
    file("a.txt");
    file("R&D <b>.txt");
    directory("inner");
    writeText(top + "/inner/b.txt", "x");
    // Checks the four pages made by combining top or subfolder with read or write access.
    for (const std::string& page : {list(), list("", true), list("inner/"), list("inner/", true)})
    {
        const HtmlBalance balance = checkHtml(page);
        std::string open;
        for (const std::string& name : balance.unclosed)
            open += "<" + name + ">";
        EXPECT_TRUE(balance.unclosed.empty()) << open;
        EXPECT_TRUE(balance.mismatched.empty()) << (balance.mismatched.empty() ? "" : balance.mismatched[0]);
        // The footer's trailing "</div\r\n\r\n>" closes nothing; browsers drop it.
        EXPECT_EQ(1, balance.strayEndTags);
        // The page must hold more than 40 start tags, which rules out an empty or cut-short page.
        EXPECT_GT(balance.elements, 40);
    }
}

TEST_F(ListPage, EveryIconOfTheListAndEveryPictureOfTheFrameIsInTheResourceArchive)
{
    // Reads the archive from the built plugin's folder, so the test depends on the plugin having
    // been built.
    std::ifstream in((Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro") + "/resource.zip").c_str(),
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    const Poco::Zip::ZipArchive archive(in);
    std::vector<std::string> wanted = {"file.png",       "folderup.png",       "dl_button.gif",
                                       "small_loader.gif", "force_auth.gif",   "status/status.html",
                                       "quorvalepro.css"};
    const std::string& icons = Mavrin::Quorvale::FileIcons::LIST;
    // Reads each icon name between one ';' and the next, starting at byte 1. For a list such as
    // ";c;gz;" it adds fileicons/c.png and fileicons/gz.png.
    for (std::string::size_type at = 1; at < icons.size(); at = icons.find(';', at) + 1)
        wanted.push_back("fileicons/" + icons.substr(at, icons.find(';', at) - at) + ".png");
    // This is seven frame files plus 66 file icons.
    ASSERT_EQ(7u + 66u, wanted.size());
    for (const std::string& name : wanted)
    {
        const Poco::Zip::ZipArchive::FileHeaders::const_iterator found = archive.findHeader(name);
        ASSERT_NE(archive.headerEnd(), found) << name;
        // An entry present but empty would still show a broken picture, so its size must be above
        // zero.
        EXPECT_GT(found->second.getUncompressedSize(), 0u) << name;
    }
}

// One case for searchAndReplace. Its name labels the test, and text is changed into result by
// replacing search with replacement.
struct Replacement
{
    const char* name;
    const char* text;
    const char* search;
    const char* replacement;
    const char* result;
};

// Listed by the row's name, the same in every build.
void PrintTo(const Replacement& row, std::ostream* out)
{
    *out << row.name;
}

class SearchAndReplace : public SharePages, public ::testing::WithParamInterface<Replacement>
{
};

// The cases show three rules: replacement scans from left to right, matches never overlap, and the
// scan resumes after the inserted text.
TEST_P(SearchAndReplace, ReplacesEveryOccurrenceLeftToRightNeverInsideTheInsertedText)
{
    const Replacement& c = GetParam();
    std::string text = c.text;
    // The call changes text in place.
    Mavrin::Quorvale::SharePages::searchAndReplace(text, c.search, c.replacement);
    EXPECT_EQ(c.result, text);
}

// In "a-a", replacing "a" with "aa" gives "aa-aa", because inserted text is never searched again.
// In "aaa", the left "aa" is taken first and the last "a" stays.
const Replacement kReplacements[] = {
    {"EveryOccurrence", "a##T##b##T##", "##T##", "x", "axbx"},
    {"ReplacementHoldingTheSearchIsNotReplacedAgain", "a-a", "a", "aa", "aa-aa"},
    {"OverlappingMatchesTakenFromTheLeft", "aaa", "aa", "b", "ba"},
    {"EmptyReplacementRemoves", "x##T##y", "##T##", "", "xy"},
    {"NoOccurrenceLeavesTheText", "plain", "##T##", "x", "plain"},
    {"EmptyText", "", "##T##", "x", ""},
};

// Each test is named after its row's name, so these names must be unique and usable as test-name
// parts.
INSTANTIATE_TEST_SUITE_P(Texts, SearchAndReplace, ::testing::ValuesIn(kReplacements),
                         [](const ::testing::TestParamInfo<Replacement>& info) { return std::string(info.param.name); });

} // namespace
} // namespace SharePageTest
