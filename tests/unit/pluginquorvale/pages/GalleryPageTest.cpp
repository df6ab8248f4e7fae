// The gallery page built by a plug-in object of the test program: rows,
// items, tabs, escaping, the folder rules and the client files it names.

#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "../fixtures/FolderPageFixture.h"

namespace QuorvaleWebTest {
namespace {

using QuorvaleServiceTest::bodyOf;
using QuorvaleServiceTest::readFile;
using QuorvaleServiceTest::responseField;
using QuorvaleServiceTest::writeFile;

// Tests the HTML that pages()->getThumbList builds for a folder in gallery view. The helpers cut
// the grid out of the page and split it into items so that rows can be checked: each row ends with
// an item whose class has "last" and a following clear element, kClear. Rows hold seven, five or
// three items for thumbnail sizes 0, 1 and 2. Images come before folders, and a sub-folder starts
// with a go-up item. Further tests cover name shortening, escaping, hidden and linked-out entries,
// the music tab, and whether the client files the page names exist among the plug-in's resources.
const std::string kClear = "<div class=\"clear\">&nbsp;</div>";
const std::string kLastImage = "<div class=\"qvb_ph_item last\">";
const std::string kPlainImage = "<div class=\"qvb_ph_item\">";

class GalleryPage : public FolderPageFixture
{
protected:
    // Defaults to thumbnail size 1 and the share name "Album"; a non-empty subPath marks the
    // folder as below the share's top.
    std::string gallery(const std::string& path, const std::string& subPath = "", int thumbSize = 1,
                        bool write = false, const std::string& shareName = "Album",
                        const std::string& accessMode = "share") const
    {
        // The shown folder stands for the share: the pages hold no links here.
        return plugin->pages()->getThumbList(path, Mavrin::Quorvale::GuestPaths::ShareBoundary(path), !subPath.empty(),
                                    shareName, subPath, 3, thumbSize, write, "", accessMode);
    }

    // The grid between the content element's opening and its closing.
    static std::string grid(const std::string& page)
    {
        // The content element's opening tag is followed by two CRLFs, which are cut off along with
        // it.
        const std::string open = "<div id=\"qvb_ph_content\">\r\n\r\n";
        const std::string::size_type start = page.find(open);
        const std::string::size_type end = page.find("<div id=\"qvb_ph_footer\">");
        // Returns an empty string when either marker is missing, so items() then finds nothing.
        if (start == std::string::npos || end == std::string::npos)
            return "";
        return page.substr(start + open.size(), end - start - open.size());
    }

    // The item texts of the grid in order, each from its opening wrapper.
    static std::vector<std::string> items(const std::string& page)
    {
        const std::string text = grid(page);
        std::vector<std::string> found;
        // Every "<div class=\"" is a candidate start; the inner wrappers and clear elements are
        // skipped below, so only item openings start an entry.
        std::string::size_type at = text.find("<div class=\"");
        while (at != std::string::npos)
        {
            // The lengths 17 and 18 are those of the three prefixes, so each compare matches
            // exactly that prefix.
            if (text.compare(at, 17, "<div class=\"clear") == 0 || text.compare(at, 18, "<div class=\"img_wr") == 0 ||
                text.compare(at, 18, "<div class=\"folder") == 0)
            {
                at = text.find("<div class=\"", at + 1);
                continue;
            }
            std::string::size_type next = text.find("<div class=\"qvb_ph_item", at + 1);
            // Folder items open with a space right after the quote ("<div class=\" "), so they are
            // found by that prefix instead of by qvb_ph_item.
            const std::string::size_type folderNext = text.find("<div class=\" ", at + 1);
            if (folderNext < next)
                next = folderNext;
            // An item runs up to the next item, so any clear element after it stays in its text;
            // the last item runs to the end of the grid.
            found.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next;
        }
        return found;
    }

    // For example ("img", 3, ".jpg") gives img1.jpg, img2.jpg and img3.jpg; a "/" extension makes
    // folder names for makeEntries.
    static std::vector<std::string> numbered(const std::string& stem, int count, const std::string& ext)
    {
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i)
            names.push_back(stem + std::to_string(i) + ext);
        return names;
    }
};

TEST_F(GalleryPage, SmallThumbnailsEndARowAfterSevenImages)
{
    const std::string path = folder();
    makeEntries(path, numbered("img", 8, ".jpg"));
    // At size 0 a row holds seven items.
    const std::vector<std::string> grid = items(gallery(path, "", 0));
    ASSERT_EQ(8u, grid.size());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(0u, grid[i].find(kPlainImage)) << i;
    // The seventh image is marked last and followed by the clear element.
    EXPECT_EQ(0u, grid[6].find(kLastImage));
    EXPECT_NE(std::string::npos, grid[6].find("</div>\r\n\r\n" + kClear));
    EXPECT_EQ(0u, grid[7].find(kPlainImage));
    // The eighth image starts a new row; at size 0 an image item has no view link.
    EXPECT_EQ(std::string::npos, grid[7].find("ph_item_view"));
}

TEST_F(GalleryPage, GoUpItemTakesTheFirstPlaceOfTheRowInASubFolder)
{
    const std::string path = folder();
    makeEntries(path, numbered("img", 7, ".jpg"));
    // A non-empty sub path adds the go-up item, which points to "../".
    const std::string page = gallery(path, "trip/", 0);
    const std::vector<std::string> grid = items(page);
    ASSERT_EQ(8u, grid.size());
    EXPECT_EQ(0u, grid[0].find("<div class=\" qvb_folder \">\r\n\r\n<div class=\"folder_wrapper\"><a class=\"image\" "
                               "href=\"../?vm=gallery\"><img class=\"image\" "
                               "src=\"/app/quorvalepro/images/qvb_folder_up_64.png\" alt=\"Go up\"></img></a></div>"
                               "<a href=\"../?vm=gallery\" class=\"ph_folder_up\"> Go Up </a></div>"));
    // With the go-up item in front, the sixth image closes the first row of seven.
    EXPECT_EQ(0u, grid[6].find(kLastImage));
    EXPECT_EQ(0u, grid[7].find(kPlainImage));
}

TEST_F(GalleryPage, FoldersContinueTheRowOfTheImages)
{
    const std::string path = folder();
    makeEntries(path, {"a.jpg", "b.png", "c.jpg", "F1/", "F2/", "F3/", "F4/"});
    // At size 1 a row holds five items: here three images and then the first two folders.
    const std::string page = gallery(path, "", 1);
    const std::vector<std::string> grid = items(page);
    ASSERT_EQ(7u, grid.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0u, grid[i].find(kPlainImage)) << i;
    EXPECT_EQ(0u, grid[3].find("<div class=\" qvb_folder\">"));
    EXPECT_EQ(0u, grid[4].find("<div class=\" qvb_folder last\">"));
    EXPECT_NE(std::string::npos, grid[4].find("</div>\r\n\r\n" + kClear + "\r\n\r\n"));
    EXPECT_EQ(0u, grid[5].find("<div class=\" qvb_folder\">"));
    EXPECT_EQ(0u, grid[6].find("<div class=\" qvb_folder\">"));
    // A folder that does not end a row has no clear element after it.
    EXPECT_EQ(std::string::npos, grid[3].find(kClear));
    // At size 1 the photo box has no size class; size 2 adds view_256.
    EXPECT_NE(std::string::npos, page.find("<div id=\"quorvale_photo_box\"  >"));
}

TEST_F(GalleryPage, AFullFirstRowOfImagesLeavesNoFolderMarkedLast)
{
    const std::string path = folder();
    std::vector<std::string> names = numbered("img", 7, ".jpg");
    for (const std::string& name : numbered("Dir", 7, "/"))
        names.push_back(name);
    makeEntries(path, names);
    const std::string page = gallery(path, "", 0);
    // The seven images fill the first row, and only the seventh is marked last.
    EXPECT_EQ(1u, countOf(page, kLastImage));
    // The seven folders follow, and none of them is marked last.
    EXPECT_EQ(0u, countOf(page, " qvb_folder last\">"));
    EXPECT_EQ(7u, countOf(page, "<div class=\" qvb_folder\">"));
    EXPECT_EQ(0u, countOf(page, "</div>\r\n\r\n" + kClear + "\r\n\r\n<div"));
}

TEST_F(GalleryPage, ImageItemsLinkTheirViewThumbnailAndDownload)
{
    const std::string path = folder();
    makeEntries(path, {"a b.jpg", "c.png"});
    const std::string page = gallery(path, "", 1);
    // Only the href percent-encodes the space; src, title and alt keep the plain name.
    EXPECT_NE(std::string::npos,
              grid(page).find("<div class=\"qvb_ph_item\">\r\n\r\n<div class=\"img_wrapper\"><a class=\"image\"  "
                              "href=\"a%20b.jpg?viewsize=3\"  id='firstimagelink' rel=\"lightbox[slideshow]\" "
                              "title=\"a b.jpg\"><img class=\"image\" src=\"a b.jpg?thumbsize=1\" alt=\"a b.jpg\"></img></a></div>\r\n\r\n"
                              "<a href=\"a%20b.jpg?viewsize=3\" class=\"ph_item_view\">view</a>\r\n\r\n"
                              "<a href=\"a%20b.jpg?action=download\" class=\"ph_item_download\">download</a>\r\n\r\n</div>\r\n\r\n"));
    // Only the first image carries the firstimagelink id that the slideshow starts from.
    EXPECT_EQ(1u, countOf(page, " id='firstimagelink' "));
    EXPECT_EQ(2u, countOf(page, "class=\"ph_item_view\""));
    EXPECT_EQ(2u, countOf(page, "class=\"ph_item_download\""));
    EXPECT_NE(std::string::npos, page.find("href=\"c.png?viewsize=3\" rel=\"lightbox[slideshow]\""));
}

TEST_F(GalleryPage, LargeThumbnailsUseTheirClassRowsAndFolderImage)
{
    const std::string path = folder();
    makeEntries(path, {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "Sub/"});
    const std::string page = gallery(path, "x/", 2);
    // At size 2 a row holds three items, and the 256-pixel folder images are used.
    EXPECT_NE(std::string::npos, page.find("<div id=\"quorvale_photo_box\"  class=\"view_256\"  >"));
    EXPECT_NE(std::string::npos, page.find("/images/qvb_folder_up_256.png\""));
    // Sub is the third item of the second row (3.jpg, 4.jpg, Sub), so it is marked last.
    EXPECT_NE(std::string::npos, page.find("<div class=\" qvb_ph_item last\"><div class=\"folder_wrapper\">"));
    EXPECT_NE(std::string::npos, page.find("/images/qvb_folder_256.png\""));
    // Go-up and two images fill the first row of three.
    const std::vector<std::string> grid = items(page);
    ASSERT_EQ(6u, grid.size());
    EXPECT_EQ(0u, grid[2].find(kLastImage));
    EXPECT_EQ(0u, grid[3].find(kPlainImage));
}

TEST_F(GalleryPage, EmptyShareTopHasAnEmptyContentElement)
{
    const std::string path = folder();
    makeEntries(path, {"notes.txt"});
    const std::string page = gallery(path);
    // Without any image or folder, the grid holds nothing but closing tags.
    EXPECT_EQ("</div>\r\n\r\n</div>\t\t\t    ", grid(page));
    EXPECT_EQ(std::string::npos, page.find(kClear));
}

TEST_F(GalleryPage, EmptySubFolderHoldsOnlyTheGoUpItem)
{
    const std::string page = gallery(folder(), "x/");
    EXPECT_EQ(1u, items(page).size());
    // The go-up item alone still ends its row with a clear element.
    EXPECT_EQ(1u, countOf(page, kClear));
}

TEST_F(GalleryPage, LongFolderNamesAreShortenedAndKeptWholeInTheTitle)
{
    const std::string path = folder();
    const std::string twenty = "abcdefghijklmnopqrst";
    const std::string twentyOne = "ABCDEFGHIJKLMNOPQRSTU";
    makeEntries(path, {twenty + "/", twentyOne + "/"});
    const std::string page = gallery(path);
    EXPECT_NE(std::string::npos, page.find("title=\"" + twenty + "\" >" + twenty + "</a>"));
    // A 20-character name is kept as it is. A 21-character name is shown as its first five
    // characters, "...", and its last twelve, while the title keeps the whole name.
    EXPECT_NE(std::string::npos, page.find("title=\"" + twentyOne + "\" >ABCDE...JKLMNOPQRSTU</a>"));
}

TEST_F(GalleryPage, NamesEqualButForCaseShowTheFirstTheDirectoryYields)
{
    const std::string path = folder();
    makeEntries(path, {"Holiday.jpg", "holiday.JPG"});
    const std::string page = gallery(path);
    // Only one of the two names is shown, as one image with one download link.
    EXPECT_EQ(1u, countOf(page, "rel=\"lightbox[slideshow]\""));
    EXPECT_EQ(1u, countOf(page, "class=\"ph_item_download\""));
}

TEST_F(GalleryPage, OnlyExactCaseMp3AddsTheMusicTab)
{
    const std::string withUpper = folder("upper");
    makeEntries(withUpper, {"song.MP3"});
    const std::string page = gallery(withUpper);
    // song.MP3 gives the music tab, linking to vm=music with the access mode.
    EXPECT_NE(std::string::npos, page.find("<a id=\"music\" href='/app/quorvalepro/share/Album/?vm=music&am=share'>"));
    EXPECT_EQ(std::string::npos, page.find("width:226px"));

    const std::string mixed = folder("mixed");
    makeEntries(mixed, {"song.Mp3"});
    const std::string without = gallery(mixed);
    EXPECT_EQ(std::string::npos, without.find("vm=music"));
    // song.Mp3 gives no music tab, and with two tabs the navigation narrows to 226 pixels.
    EXPECT_NE(std::string::npos, without.find("<div id=\"tab_navi\" style='width:226px'>"));
}

TEST_F(GalleryPage, FileSystemRootListsNothingAndShowsTwoTabs)
{
    // The file system root is listed without any folder item, and only two tabs are shown.
    const std::string page = gallery("/");
    EXPECT_EQ(std::string::npos, page.find("class=\" qvb_folder"));
    EXPECT_NE(std::string::npos, page.find("width:226px"));
}

TEST_F(GalleryPage, HiddenAndRefusedEntriesAreNeverListed)
{
    // The plug-in's build folder lies outside the shown folder, so links into it leave the share.
    const std::string outside = Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro");
    const std::string path = folder();
    makeEntries(path, {".hidden.jpg", ".secret/", ".tune.mp3", "shown.jpg"});
    Poco::File(outside).createDirectories();
    ASSERT_EQ(0, ::symlink((outside + "/resource.zip").c_str(), (path + "/escape.jpg").c_str()));
    ASSERT_EQ(0, ::symlink((outside + "/resource.zip").c_str(), (path + "/escape.mp3").c_str()));
    ASSERT_EQ(0, ::symlink(outside.c_str(), (path + "/Elsewhere").c_str()));
    const std::string page = gallery(path);
    EXPECT_EQ(1u, countOf(page, "rel=\"lightbox[slideshow]\""));
    EXPECT_NE(std::string::npos, page.find("shown.jpg"));
    // Names starting with "." are hidden, and the links are refused whether they point to a file
    // or a folder.
    for (const char* name : {"hidden.jpg", ".secret", "tune.mp3", "escape.", "Elsewhere"})
        EXPECT_EQ(std::string::npos, page.find(name)) << name;
    // The only .mp3 entries are hidden or refused, so no music tab appears.
    EXPECT_NE(std::string::npos, page.find("width:226px"));
}

TEST_F(GalleryPage, NamesFromDiskAndRequestAreEscaped)
{
    const std::string path = folder();
    makeEntries(path, {"Tom & \"Jerry\" <1>.jpg", "It's <b>/"});
    // Escaping is checked in the file and folder names, the sub path, the share name and the
    // access mode.
    const std::string page = gallery(path, "a&b/", 1, true, "Q<'s>", "x\"y");
    EXPECT_NE(std::string::npos, page.find("title=\"Tom &amp; &quot;Jerry&quot; &lt;1&gt;.jpg\">"));
    // In the href the name is percent-encoded; in title and src it uses HTML entities.
    EXPECT_NE(std::string::npos, page.find("href=\"Tom%20%26%20%22Jerry%22%20%3C1%3E.jpg?viewsize=3\""));
    EXPECT_NE(std::string::npos, page.find("src=\"Tom &amp; &quot;Jerry&quot; &lt;1&gt;.jpg?thumbsize=1\""));
    // An apostrophe is written as &#39;.
    EXPECT_NE(std::string::npos, page.find("title=\"It&#39;s &lt;b&gt;\" >It&#39;s &lt;b&gt;</a>"));
    EXPECT_NE(std::string::npos, page.find("<h1 id=\"location\">Q&lt;&#39;s&gt;/a&amp;b/</h1>"));
    // The access mode x"y is percent-encoded as x%22y inside the link.
    EXPECT_NE(std::string::npos, page.find("href='/app/quorvalepro/share/Q&lt;&#39;s&gt;/a&amp;b/?vm=list&am=x%22y'"));
    for (const char* raw : {"<1>", "s <b>", "\"Jerry", "Q<", "'s>"})
        EXPECT_EQ(std::string::npos, page.find(raw)) << raw;
    // An empty tagBalance result means every opened tag is closed.
    EXPECT_EQ("", tagBalance(page));
}

TEST_F(GalleryPage, PageFrameAndTagsAreBalanced)
{
    const std::string path = folder();
    makeEntries(path, {"a.jpg", "b.jpg", "Sub/"});
    for (bool write : {false, true})
        for (int thumbSize : {0, 1, 2})
        {
            const std::string page = gallery(path, "deeper/", thumbSize, write);
            EXPECT_EQ(0u, page.find("<!doctype html><html lang=\"en\"><head>"));
            EXPECT_NE(std::string::npos, page.find(" Quorvale Photo Gallery</title><style type=\"text/css\">"));
            EXPECT_NE(std::string::npos, page.find("<script language='javascript'>\n<!--\nfunction hideSpinner(){"));
            EXPECT_NE(std::string::npos,
                      page.find("function startSlideShow(){var els = document.getElementById('firstimagelink');"
                                "Lightbox.start(els);Lightbox.startSlideShow();return false;}\nfunction hideSpinner(){"));
            EXPECT_NE(std::string::npos, page.find("onClick='javascript:startSlideShow()'"));
            EXPECT_NE(std::string::npos, page.find("<li><span class='downloadzip'>"));
            EXPECT_NE(std::string::npos, page.find("</ul>\t\t\t</div>\t\t</div>\r\n\r\n<br/><br/><main><div id=\"tab_navi\""));
            // The swf_content element appears only when write is true.
            EXPECT_EQ(write, page.find("id=\"swf_content\"") != std::string::npos);
            EXPECT_EQ(std::string::npos, page.find("force_auth.gif"));
            // Every page ends with the same closing tail of the footer.
            EXPECT_TRUE(endsWith(page, ".</div>\r\n\r\n</body>\r\n\r\n</html>"));
            EXPECT_EQ("", tagBalance(page)) << "thumb size " << thumbSize << " write " << write;
        }
}

TEST_F(GalleryPage, EveryClientFileItNamesIsInTheResourceArchive)
{
    const std::string path = folder();
    makeEntries(path, {"a.jpg", "Sub/"});
    std::set<std::string> addresses;
    // All three sizes with write on are gathered, so every address any of these pages names is
    // checked.
    for (int thumbSize : {0, 1, 2})
        for (const std::string& address : addressesUnder(gallery(path, "in/", thumbSize, true), "/app/quorvalepro/"))
            addresses.insert(address);
    EXPECT_TRUE(addresses.count("lightbox/js/lightbox.js"));
    EXPECT_TRUE(addresses.count("images/qvb_folder_64.png"));
    const std::string resources = std::string(MAVRIN_SOURCE_DIR) + "/plugins/pluginquorvale/resources/";
    for (const std::string& address : addresses)
    {
        if (address.compare(0, 6, "share/") == 0)
            continue; // folder pages of the share entry, not files
        // The query is cut off, so "a?b" is looked up as the file "a".
        const std::string file = address.substr(0, address.find('?'));
        if (!Poco::File(resources + file).exists())
        {
            // An address that is not among the resources must be one of the frame files.
            EXPECT_TRUE(isFrameFile(file)) << "not among the resources: " << file;
            continue;
        }
        // Every resource address must also be served with status 200 and exactly the file's bytes.
        QuorvaleServiceTest::MessagePtr answer = staticAnswer(address);
        ASSERT_TRUE(answer) << address;
        EXPECT_EQ("200", responseField(answer, "Status")) << address;
        EXPECT_EQ(readFile(resources + file), bodyOf(answer)) << address;
    }
}

} // namespace
} // namespace QuorvaleWebTest
