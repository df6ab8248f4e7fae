/*
 * Checks the XML listings of a share folder: getFileListXML with its paging, filters and search,
 * and getDirectoryListXML for sub-folders. The fixture points AppRoot and StorageRoots at a
 * temporary tree holding mixed-case names, hidden entries, a name that needs escaping, links
 * leading outside the root and a FIFO. Each test reads one listing and looks for expected
 * fragments, their order or their count. Seven entries are expected to be listable: alpha, Beta,
 * song.MP3, Photo.jpg, raw.CR2, notes.txt and the name with &, < and >.
 */
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "DeepTree.h"
#include "Mavrin/Util/Util.h"
#include "SettingsScope.h"
#include "TempFolder.h"

namespace {

using Mavrin::Util::getDirectoryListXML;
using Mavrin::Util::getFileListXML;

// Counts matches that may overlap, because each search restarts one character after the last hit;
// for example, "aa" is found twice in "aaa".
int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ListingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings.set("AppRoot", temp / "app");
        // StorageRoots names only the share folder, so the outside folder, and any link into it,
        // lies outside every root.
        settings.set("StorageRoots", temp / "share");
        temp.makeFolder("share/Beta");
        temp.makeFolder("share/alpha");
        temp.makeFolder("share/.hidden-folder");
        temp.makeFolder("outside");
        temp.writeFile("share/song.MP3", "x");
        temp.writeFile("share/Photo.jpg", "xy");
        temp.writeFile("share/raw.CR2", "x");
        temp.writeFile("share/notes.txt", "hello");
        temp.writeFile("share/Tom & Jerry <1>.txt", "x");
        temp.writeFile("share/.profile", "x");
        // The outside file can be reached from the share only through the links made below, which
        // the listing must leave out.
        temp.writeFile("outside/secret.txt", "x");
        ::symlink((temp / "outside/secret.txt").c_str(), (temp / "share/secret-link.txt").c_str());
        ::symlink((temp / "outside").c_str(), (temp / "share/outside-link").c_str());
        ::mkfifo((temp / "share/pipe").c_str(), 0644);
    }

    // The defaults ask for everything: start 0, limit -1, no filter and no search.
    std::string list(int start = 0, int limit = -1, const std::string& filter = "", const std::string& search = "")
    {
        return getFileListXML(temp / "share", start, limit, filter, search);
    }

    Mavrin::Test::TempFolder temp;
    Mavrin::Test::SettingsScope settings;
};

TEST_F(ListingsTest, ListsFoldersFirstThenFilesByNameCaseBlind)
{
    const std::string xml = list();
    const std::string folder = temp / "share";
    // The listing must open with a meta block whose parentpath is the share's parent and whose
    // totalrecords counts all seven listable entries.
    EXPECT_EQ(0u, xml.find("<entries><meta><parentpath>" + temp.path() + "</parentpath><totalrecords>7</totalrecords></meta>"))
        << xml;
    // Folders sort before files, and names compare regardless of case: alpha comes before Beta,
    // and notes.txt before Photo.jpg.
    const std::string::size_type alpha = xml.find("<name>alpha</name>");
    const std::string::size_type beta = xml.find("<name>Beta</name>");
    const std::string::size_type notes = xml.find("<name>notes.txt</name>");
    const std::string::size_type photo = xml.find("<name>Photo.jpg</name>");
    ASSERT_NE(std::string::npos, alpha);
    EXPECT_LT(alpha, beta);
    EXPECT_LT(beta, notes);
    EXPECT_LT(notes, photo);
    // A folder shows ext n/a, size 0 and itself as dirpath. A file shows its own extension, its
    // byte size (5 for "hello") and its containing folder as dirpath.
    EXPECT_NE(std::string::npos, xml.find("<entry><name>alpha</name><path>" + folder + "/alpha</path><dirpath>" + folder +
                                          "/alpha</dirpath><type>dir</type><ext>n/a</ext><size>0</size>"));
    EXPECT_NE(std::string::npos, xml.find("<entry><name>notes.txt</name><path>" + folder + "/notes.txt</path><dirpath>" +
                                          folder + "</dirpath><type>file</type><ext>txt</ext><size>5</size>"));
    // The document must end right after the closing tag, which is 10 characters long.
    EXPECT_EQ(xml.size() - 10, xml.rfind("</entries>"));
}

TEST_F(ListingsTest, EscapesNames)
{
    const std::string xml = list();
    // &, < and > in a name come out as entities, and the raw text must not appear anywhere.
    EXPECT_NE(std::string::npos, xml.find("<name>Tom &amp; Jerry &lt;1&gt;.txt</name>")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("Tom & Jerry"));
}

TEST_F(ListingsTest, LeavesOutHiddenSpecialAndOutsideEntries)
{
    const std::string xml = list();
    // Dot-names, links leading out of the root and the FIFO must all be absent.
    EXPECT_EQ(std::string::npos, xml.find("hidden-folder"));
    EXPECT_EQ(std::string::npos, xml.find(".profile"));
    EXPECT_EQ(std::string::npos, xml.find("secret-link"));
    EXPECT_EQ(std::string::npos, xml.find("outside-link"));
    EXPECT_EQ(std::string::npos, xml.find("pipe"));
}

TEST_F(ListingsTest, PagesWithStartAndLimit)
{
    // Start 1 with limit 2 skips alpha and returns Beta and notes.txt, yet totalrecords still
    // counts all seven entries.
    const std::string page = list(1, 2);
    EXPECT_NE(std::string::npos, page.find("<totalrecords>7</totalrecords>"));
    EXPECT_EQ(2, occurrences(page, "<entry>"));
    EXPECT_EQ(std::string::npos, page.find("<name>alpha</name>"));
    EXPECT_NE(std::string::npos, page.find("<name>Beta</name>"));
    EXPECT_NE(std::string::npos, page.find("<name>notes.txt</name>"));
    // Limit 0 and a negative start are expected to give the whole list, and a start past the end
    // gives no entries.
    EXPECT_EQ(7, occurrences(list(0, 0), "<entry>"));
    EXPECT_EQ(7, occurrences(list(-3, -1), "<entry>"));
    EXPECT_EQ(0, occurrences(list(50, 10), "<entry>"));
}

TEST_F(ListingsTest, FiltersKeepFoldersAndMatchingFiles)
{
    // A filter keeps both folders and adds only files of its kind: audio gives 2 folders plus
    // song.MP3, which makes 3; pictures gives 2 folders plus Photo.jpg and raw.CR2, which makes 4.
    const std::string audio = list(0, -1, "audio");
    EXPECT_EQ(3, occurrences(audio, "<entry>")) << audio;
    EXPECT_NE(std::string::npos, audio.find("song.MP3"));
    const std::string pictures = list(0, -1, "pictures");
    EXPECT_EQ(4, occurrences(pictures, "<entry>")) << pictures;
    EXPECT_NE(std::string::npos, pictures.find("raw.CR2"));
    EXPECT_NE(std::string::npos, pictures.find("Photo.jpg"));
    // Nothing under the share root is mounted elsewhere.
    EXPECT_EQ(0, occurrences(list(0, -1, "usbdrives"), "<entry>"));
    EXPECT_EQ(7, occurrences(list(0, -1, "video"), "<entry>"));
}

TEST_F(ListingsTest, SearchIsCaseBlind)
{
    // Search matches part of a name regardless of case, and totalrecords counts the matches, not
    // the whole folder.
    const std::string found = list(0, -1, "", "PHOTO");
    EXPECT_EQ(1, occurrences(found, "<entry>"));
    EXPECT_NE(std::string::npos, found.find("<totalrecords>1</totalrecords>"));
    EXPECT_EQ(2, occurrences(list(0, -1, "", "TXT"), "<entry>")); // notes.txt, Tom & Jerry
}

TEST_F(ListingsTest, RefusesFoldersOutsideTheRules)
{
    // A folder outside the roots, a link leading out, a plain file and a missing path all give the
    // same empty failure element. The directory list answers with an empty directories element
    // instead.
    EXPECT_EQ("<filelistfail></filelistfail>", getFileListXML(temp / "outside", 0, -1, "", ""));
    EXPECT_EQ("<filelistfail></filelistfail>", getFileListXML(temp / "share/outside-link", 0, -1, "", ""));
    EXPECT_EQ("<filelistfail></filelistfail>", getFileListXML(temp / "share/notes.txt", 0, -1, "", ""));
    EXPECT_EQ("<filelistfail></filelistfail>", getFileListXML(temp / "share/missing", 0, -1, "", ""));
    EXPECT_EQ("<directories></directories>", getDirectoryListXML(temp / "outside"));
}

TEST_F(ListingsTest, DirectoryListHoldsSubFoldersOnly)
{
    const std::string folder = temp / "share";
    // Only the two folders appear, sorted regardless of case and with isroot 0, and the trailing
    // slash on the argument does not show up in their paths.
    EXPECT_EQ("<directories><directory><name>alpha</name><path>" + folder + "/alpha</path><dirpath>" + folder +
                  "/alpha</dirpath><isroot>0</isroot></directory><directory><name>Beta</name><path>" + folder +
                  "/Beta</path><dirpath>" + folder + "/Beta</dirpath><isroot>0</isroot></directory></directories>",
              getDirectoryListXML(folder + "/"));
}

// A tree deeper than any path: its top is listed as any folder, and a folder
// named by a path longer than PATH_MAX is refused, not followed.
TEST_F(ListingsTest, TreeDeeperThanAnyPathIsListedAtItsTopAndRefusedBelowIt)
{
    const int levels = 2500;
    // Each level is a one-letter folder named d, so the top of the tree lists one folder d and
    // holds exactly one entry.
    ASSERT_TRUE(Mavrin::Test::DeepTree::make(temp / "share", "deep", levels, "bottom"));
    const std::string top = getDirectoryListXML(temp / "share/deep");
    EXPECT_NE(std::string::npos, top.find("<name>d</name>")) << top;
    EXPECT_EQ(1, occurrences(getFileListXML(temp / "share/deep", 0, -1, "", ""), "<entry>"));
    std::string below = temp / "share/deep";
    // Builds the deep path by joining text, not by walking the tree, so the listing code is the
    // first to meet it.
    for (int level = 1; level < levels; ++level)
        below += "/d";
    ASSERT_GT(below.size(), 4096u);
    EXPECT_EQ("<filelistfail></filelistfail>", getFileListXML(below, 0, -1, "", ""));
    EXPECT_EQ("<directories></directories>", getDirectoryListXML(below));
    // The deep tree is removed through its own helper before the fixture's temp folder goes away.
    Mavrin::Test::DeepTree::remove(temp / "share", "deep");
}

} // namespace
