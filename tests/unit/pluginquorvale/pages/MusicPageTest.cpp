// The music page built by a plug-in object of the test program: playlist,
// tabs, player, escaping, the folder rules and the client files it names.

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

class MusicPage : public FolderPageFixture
{
protected:
    // Builds the music page through the plug-in's pages object. The shown folder also serves as
    // its own share boundary, and a non-empty subPath marks the page as lying below the share top.
    // The defaults give the share "Tunes" and the access mode "share", which the tests' expected
    // addresses and headings rely on.
    std::string music(const std::string& path, const std::string& subPath = "", bool write = false,
                      const std::string& shareName = "Tunes", const std::string& accessMode = "share") const
    {
        // The shown folder stands for the share: the pages hold no links here.
        return plugin->pages()->getMusicList(path, Mavrin::Quorvale::GuestPaths::ShareBoundary(path), !subPath.empty(),
                                    shareName, subPath, write, "", accessMode);
    }

    // The list the player script starts with.
    static std::string playlist(const std::string& page)
    {
        const std::string open = "var myPlayList = [";
        const std::string::size_type start = page.find(open);
        if (start == std::string::npos)
            return "<none>";
        // If no "];" follows, find yields npos and substr clamps the length, so the rest of the
        // page is returned.
        return page.substr(start + open.size(), page.find("];", start) - start - open.size());
    }
};

// The entries mix case variants of ".mp3", a picture and a name ending in a slash. Only "a.mp3"
// and "b.MP3" are expected in the list. Both addresses carry the sub-path with its space
// percent-encoded as "%20".
TEST_F(MusicPage, PlaylistHoldsExactCaseMp3FilesWithTheirAddresses)
{
    const std::string path = folder();
    makeEntries(path, {"b.MP3", "a.mp3", "c.Mp3", "cover.jpg", "d.mp3/"});
    const std::string list = playlist(music(path, "Live Set/"));
    // Directory order: both files are there, each once, separated by a comma.
    EXPECT_NE(std::string::npos, list.find("{name:\"a.mp3\",mp3:\"/app/quorvalepro/share/Tunes/Live%20Set/a.mp3\"}"));
    EXPECT_NE(std::string::npos, list.find("{name:\"b.MP3\",mp3:\"/app/quorvalepro/share/Tunes/Live%20Set/b.MP3\"}"));
    // Position 0 means no comma or other text comes before the first entry.
    EXPECT_EQ(0u, list.find("{name:\""));
    // Exactly one ",{name:" means exactly two entries, joined by a single comma with none
    // trailing.
    EXPECT_EQ(1u, countOf(list, ",{name:\""));
    // The mixed-case extension ".Mp3" is not taken as music, while all-lower and all-upper are.
    EXPECT_EQ(std::string::npos, list.find("c.Mp3"));
    EXPECT_EQ(std::string::npos, list.find("cover"));
    EXPECT_EQ(std::string::npos, list.find("d.mp3"));
}

TEST_F(MusicPage, EmptyFolderGivesAnEmptyPlaylist)
{
    EXPECT_EQ("", playlist(music(folder())));
    // An empty path behaves the same way as an empty folder.
    EXPECT_EQ("", playlist(music("")));
}

TEST_F(MusicPage, HiddenAndRefusedFilesAreNeverListed)
{
    // The built plug-in folder lies outside the test folder, so a link into it points out of the
    // share.
    const std::string outside = Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro");
    const std::string path = folder();
    makeEntries(path, {".hidden.mp3", "kept.mp3"});
    // The test stops here if the link cannot be made, since the later check would then prove
    // nothing about links.
    ASSERT_EQ(0, ::symlink((outside + "/resource.zip").c_str(), (path + "/escape.mp3").c_str()));
    // Only "kept.mp3" is expected: the dot-file and the link leading outside are both skipped.
    EXPECT_EQ("{name:\"kept.mp3\",mp3:\"/app/quorvalepro/share/Tunes/kept.mp3\"}", playlist(music(path)));
}

TEST_F(MusicPage, NamesAreEscapedForTheScriptAndTheMarkup)
{
    const std::string path = folder();
    makeEntries(path, {"Rock & \"Roll\" <x>.mp3"});
    // The share name, sub-path, file name and access mode each carry characters that are special
    // in HTML or script. The write flag is set, so the upload parts are on the page too.
    const std::string page = music(path, "a&b/", true, "M<'s>", "x'y");
    EXPECT_EQ("{name:\"Rock & \\\"Roll\\\" \\u003cx\\u003e.mp3\",mp3:\"/app/quorvalepro/share/M%3C\\'s%3E/"
              "a&b/Rock%20%26%20%22Roll%22%20%3Cx%3E.mp3\"}",
              playlist(page));
    // The heading uses HTML entities: `<` becomes &lt;, `'` becomes &#39;, `>` becomes &gt; and
    // `&` becomes &amp;.
    EXPECT_NE(std::string::npos, page.find("<h1 id=\"location\">M&lt;&#39;s&gt;/a&amp;b/</h1>"));
    // In the tab link, the share name is percent-encoded and its apostrophe is then HTML-escaped.
    // The sub-path's `&` becomes &amp;, and the access mode's apostrophe becomes %27.
    EXPECT_NE(std::string::npos,
              page.find("<a id=\"music_active\" href='/app/quorvalepro/share/M%3C&#39;s%3E/a&amp;b/?vm=music&am=x%27y'>"));
    // Neither raw name may reach the markup anywhere on the page.
    EXPECT_EQ(std::string::npos, page.find("<x>"));
    EXPECT_EQ(std::string::npos, page.find("<'s>"));
    // rfind takes the last occurrence, so only the frame footer's extra closing tag is dropped
    // before the balance check. The page must hold that tag, or erase throws.
    std::string balanced = page;
    const std::string stray = "</div\r\n\r\n>";
    balanced.erase(balanced.rfind(stray), stray.size());
    EXPECT_EQ("", tagBalance(balanced));
}

TEST_F(MusicPage, TabsAndPlaylistStayInAFolderWhoseNameEndsPaths)
{
    const std::string path = folder();
    makeEntries(path, {"a#b.mp3"});
    // The sub-path and share name hold #, ? and %, which would end or corrupt the path part of an
    // address if they were left raw.
    const std::string page = music(path, "x#y?z 50%/", false, "Mix?#");
    // Here # becomes %23, ? becomes %3F, space becomes %20 and % becomes %25. So the query that
    // follows is the only "?" in each link.
    const std::string address = "/app/quorvalepro/share/Mix%3F%23/x%23y%3Fz%2050%25/";
    EXPECT_EQ("{name:\"a#b.mp3\",mp3:\"" + address + "a%23b.mp3\"}", playlist(page));
    // Each of the three tabs must point to the same encoded folder, followed by its own view and
    // the default access mode.
    for (const std::string view : {"list", "gallery", "music"})
        EXPECT_NE(std::string::npos, page.find("href='" + address + "?vm=" + view + "&am=share'")) << view;
    // None of #, ? or % is special in HTML, so the heading shows them unchanged.
    EXPECT_NE(std::string::npos, page.find("<h1 id=\"location\">Mix?#/x#y?z 50%/</h1>"));
}

TEST_F(MusicPage, NameLikeThePlaylistPlaceholderIsShownAsItIs)
{
    const std::string path = folder();
    makeEntries(path, {"a.mp3"});
    // The sub-path repeats the text that marks where the playlist is inserted.
    const std::string page = music(path, "##JPLAYLIST##/");
    // The heading keeps that text literally.
    EXPECT_NE(std::string::npos, page.find("<h1 id=\"location\">Tunes/##JPLAYLIST##/</h1>"));
    // The playlist entry appears once, so the placeholder-like text is neither replaced by the
    // list nor does it cause a second insertion.
    EXPECT_EQ(1u, countOf(page, "{name:\"a.mp3\""));
}

TEST_F(MusicPage, PageHasThreeTabsThePlayerAndTheFrame)
{
    const std::string path = folder();
    makeEntries(path, {"x.txt"});
    // Every layout check runs both without and with write access. Only the upload parts are
    // expected to differ.
    for (bool write : {false, true})
    {
        const std::string page = music(path, "", write);
        // Position 0: the page starts with exactly this doctype and whitespace, with nothing
        // before it.
        EXPECT_EQ(0u, page.find("<!doctype html>        <html lang=\"en\">\t<head>"));
        EXPECT_NE(std::string::npos, page.find("</style>\r\n\r\n<link rel=\"stylesheet\" "
                                               "href=\"/app/quorvalepro/jplayerquorvalepro.css\" type=\"text/css\" "
                                               "media=\"screen\" /> <script type=\"text/javascript\" "
                                               "src=\"/app/quorvalepro/swfupload/swfupload.js\"></script>"));
        EXPECT_NE(std::string::npos,
                  page.find("<script type=\"text/javascript\" src=\"/app/quorvalepro/js/handlers.js\"></script>"
                            "<script type=\"text/javascript\" src=\"/app/quorvalepro/js/jquery.js\"></script>"
                            "<script type=\"text/javascript\" src=\"/app/quorvalepro/js/jquery.jplayer.min.js\"></script>"
                            "<script language='javascript'><!--\n"));
        EXPECT_NE(std::string::npos, page.find("oggSupport: false, swfPath: \"/app/quorvalepro/js/\""));
        // With an empty sub-path, the tabs point to the share top and the heading is just
        // "Tunes/". Only the music tab carries the "_active" id.
        EXPECT_NE(std::string::npos,
                  page.find("<main><div id=\"tab_navi\">                            <a id=\"files\" "
                            "href='/app/quorvalepro/share/Tunes/?vm=list&am=share'>Files</a>                            "
                            "<a id=\"gallery\" href='/app/quorvalepro/share/Tunes/?vm=gallery&am=share'>Gallery</a>   "
                            "                         <a id=\"music_active\" "
                            "href='/app/quorvalepro/share/Tunes/?vm=music&am=share'>Music</a>                        "
                            "</div><div id=\"quorvale_box\">\t\t\t<div id=\"qvb_header\">\t\t\t\t<h1 "
                            "id=\"location\">Tunes/</h1>            </div>\t\t\t<div id=\"qvb_content_wrapper\" "
                            "align=\"center\"><br/><br/><div id=\"jquery_jplayer\">"));
        // Each player control id must appear exactly once. A duplicate would leave the player
        // script's element lookup ambiguous.
        for (const char* id : {"jplayer_play", "jplayer_pause", "jplayer_stop", "jplayer_volume_min",
                               "jplayer_volume_max", "jplayer_previous", "jplayer_next", "jplayer_load_bar",
                               "jplayer_play_bar", "jplayer_volume_bar", "jplayer_volume_bar_value",
                               "jplayer_play_time", "jplayer_total_time", "jplayer_playlist"})
            EXPECT_EQ(1u, countOf(page, std::string("id=\"") + id + "\"")) << id;
        // The playlist box starts with one empty item, which the script fills later.
        EXPECT_NE(std::string::npos, page.find("<div id=\"jplayer_playlist\" class=\"jp-playlist\"><ul><li></li></ul></div>"));
        EXPECT_NE(std::string::npos, page.find("\"  style=\"color: gray; text-decoration: underline;\">you can too</a>"));
        // The placeholder must have been replaced in full.
        EXPECT_EQ(std::string::npos, page.find("##JPLAYLIST##"));
        // The login marker image and the upload box appear exactly when write is true.
        EXPECT_EQ(write, page.find("force_auth.gif") != std::string::npos);
        EXPECT_EQ(write, page.find("id=\"swf_content\"") != std::string::npos);
        EXPECT_TRUE(endsWith(page, "</body></html>"));
        // The frame's footer closes one element more than it opened.
        std::string balanced = page;
        const std::string stray = "</div\r\n\r\n>";
        balanced.erase(balanced.rfind(stray), stray.size());
        EXPECT_EQ("", tagBalance(balanced)) << "write " << write;
    }
}

TEST_F(MusicPage, EveryClientFileItNamesIsInTheResourceArchive)
{
    // Write is set, so the upload parts and their client files are among the addresses collected.
    const std::string page = music(folder(), "in/", true);
    // The set holds each address found under the plug-in prefix, with that prefix removed, as the
    // count checks below show.
    const std::set<std::string> addresses = addressesUnder(page, "/app/quorvalepro/");
    EXPECT_TRUE(addresses.count("jplayerquorvalepro.css"));
    EXPECT_TRUE(addresses.count("js/jquery.jplayer.min.js"));
    // The resource folder is found through the source directory macro set by the build.
    const std::string resources = std::string(MAVRIN_SOURCE_DIR) + "/plugins/pluginquorvale/resources/";
    for (const std::string& address : addresses)
    {
        // Folder pages of the share entry, and the upload marker that asks a guest to log in.
        if (address.compare(0, 6, "share/") == 0 || address == "force_auth.gif")
            continue;
        // An address with no resource file must belong to the frame; otherwise the page names a
        // file nobody serves.
        if (!Poco::File(resources + address).exists())
        {
            EXPECT_TRUE(isFrameFile(address)) << "not among the resources: " << address;
            continue;
        }
        // The served answer must exist, carry status 200 and match the file on disk byte for byte.
        QuorvaleServiceTest::MessagePtr answer = staticAnswer(address);
        ASSERT_TRUE(answer) << address;
        EXPECT_EQ("200", responseField(answer, "Status")) << address;
        EXPECT_EQ(readFile(resources + address), bodyOf(answer)) << address;
    }
}

} // namespace
} // namespace QuorvaleWebTest
