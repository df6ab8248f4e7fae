// The music player page: the frame around a player whose playlist holds the
// folder's mp3 files in name order.
#include <map>
#include <string>
#include <utility>

#include "pages/SharePages.h"
#include "store/QuorvaleDB.h"
#include "support/Product.h"
#include "support/FolderScan.h"
#include "pages/MusicName.h"
#include "pages/PageFrame.h"
#include "support/WebText.h"
#include "support/ncompare.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// The script's array literal holds this text; musicListPage swaps it for the finished playlist
// only after the whole page is built, searching from where the script starts, so it must match the
// literal in PLAYER_SCRIPT_STATE byte for byte.
const std::string PLAYLIST_PLACEHOLDER = "##JPLAYLIST##";

// The document-ready handler that drives the player, in three pieces: state
// and player set-up, the controls, the playlist.
const char* const PLAYER_SCRIPT_STATE =
    "$(document).ready(function(){\n"
    "var playItem = 0;\n"
    "var myPlayList = [##JPLAYLIST##];\n"
    "var jpPlayTime = $(\"#jplayer_play_time\");\n"
    "var jpTotalTime = $(\"#jplayer_total_time\");\n"
    "$(\"#jquery_jplayer\").jPlayer({\n"
    "ready: function() { displayPlayList(); playListInit(false); },\n"
    "oggSupport: false, swfPath: \"/app/quorvalepro/js/\"\n"
    "})\n"
    ".jPlayer(\"onProgressChange\", function(loadPercent, playedPercentRelative, playedPercentAbsolute, playedTime, "
    "totalTime) {\n"
    "jpPlayTime.text($.jPlayer.convertTime(playedTime));\n"
    "jpTotalTime.text($.jPlayer.convertTime(totalTime));\n"
    "})\n"
    ".jPlayer(\"onSoundComplete\", function() { playListNext(); });\n";

// Previous and next wrap around: with three songs, next from index 2 goes to 0 and previous from 0
// goes to 2. Both return at once on an empty list. Each click handler blurs its link and returns
// false, so the "#" href never navigates.
const char* const PLAYER_SCRIPT_CONTROLS =
    "$(\"#jplayer_previous\").click(function() { playListPrev(); $(this).blur(); return false; });\n"
    "$(\"#jplayer_next\").click(function() { playListNext(); $(this).blur(); return false; });\n"
    "function playListNext() {\n"
    "if (myPlayList.length == 0) return;\n"
    "var index = (playItem + 1 < myPlayList.length) ? playItem + 1 : 0;\n"
    "playListChange(index);\n"
    "}\n"
    "function playListPrev() {\n"
    "if (myPlayList.length == 0) return;\n"
    "var index = (playItem - 1 >= 0) ? playItem - 1 : myPlayList.length - 1;\n"
    "playListChange(index);\n"
    "}\n";

// displayPlayList rebuilds the list with one link per song and marks the last item. It sets each
// name with text(), so a name is never parsed as markup. Clicking the current song resumes it; any
// other goes through playListChange, which moves the current-item class, sets the file and plays.
// The ready handler calls playListInit(false), which selects the first song without playing it.
// The closing "});" ends the ready handler opened in PLAYER_SCRIPT_STATE, so the three pieces must
// be appended together and in order.
const char* const PLAYER_SCRIPT_PLAYLIST =
    "function displayPlayList() {\n"
    "$(\"#jplayer_playlist ul\").empty();\n"
    "for (var i = 0; i < myPlayList.length; i++) {\n"
    "var listItem = (i == myPlayList.length - 1) ? $(\"<li class='jplayer_playlist_item_last'></li>\") : "
    "$(\"<li></li>\");\n"
    "var link = $(\"<a href='#' id='jplayer_playlist_item_\" + i + \"'></a>\");\n"
    "link.text(myPlayList[i].name);\n"
    "listItem.append(link);\n"
    "$(\"#jplayer_playlist ul\").append(listItem);\n"
    "link.data(\"index\", i).click(function() {\n"
    "var index = $(this).data(\"index\");\n"
    "if (playItem != index) { playListChange(index); } else { $(\"#jquery_jplayer\").jPlayer(\"play\"); }\n"
    "$(this).blur();\n"
    "return false;\n"
    "});\n"
    "}\n"
    "}\n"
    "function playListInit(autoplay) {\n"
    "if (myPlayList.length == 0) return;\n"
    "if (autoplay) { playListChange(playItem); } else { playListConfig(playItem); }\n"
    "}\n"
    "function playListConfig(index) {\n"
    "$(\"#jplayer_playlist_item_\" + playItem).removeClass(\"jplayer_playlist_current\").parent()"
    ".removeClass(\"jplayer_playlist_current\");\n"
    "$(\"#jplayer_playlist_item_\" + index).addClass(\"jplayer_playlist_current\").parent()"
    ".addClass(\"jplayer_playlist_current\");\n"
    "playItem = index;\n"
    "$(\"#jquery_jplayer\").jPlayer(\"setFile\", myPlayList[playItem].mp3);\n"
    "}\n"
    "function playListChange(index) {\n"
    "playListConfig(index);\n"
    "$(\"#jquery_jplayer\").jPlayer(\"play\");\n"
    "}\n"
    "});\n";

// The ids here are the ones the script selects: #jquery_jplayer, the two time fields, previous,
// next and the #jplayer_playlist list. Renaming one on either side alone breaks the player.
const char* const PLAYER_MARKUP =
    "<br/><br/><div id=\"jquery_jplayer\"></div>"
    "<div class=\"jp-playlist-player\"><div class=\"jp-interface\">"
    "<ul class=\"jp-controls\">"
    "<li><a href=\"#\" id=\"jplayer_play\" class=\"jp-play\">play</a></li>"
    "<li><a href=\"#\" id=\"jplayer_pause\" class=\"jp-pause\">pause</a></li>"
    "<li><a href=\"#\" id=\"jplayer_stop\" class=\"jp-stop\">stop</a></li>"
    "<li><a href=\"#\" id=\"jplayer_volume_min\" class=\"jp-volume-min\">min volume</a></li>"
    "<li><a href=\"#\" id=\"jplayer_volume_max\" class=\"jp-volume-max\">max volume</a></li>"
    "<li><a href=\"#\" id=\"jplayer_previous\" class=\"jp-previous\">previous</a></li>"
    "<li><a href=\"#\" id=\"jplayer_next\" class=\"jp-next\">next</a></li>"
    "</ul>"
    "<div class=\"jp-progress\"><div id=\"jplayer_load_bar\" class=\"jp-load-bar\">"
    "<div id=\"jplayer_play_bar\" class=\"jp-play-bar\"></div></div></div>"
    "<div id=\"jplayer_volume_bar\" class=\"jp-volume-bar\">"
    "<div id=\"jplayer_volume_bar_value\" class=\"jp-volume-bar-value\"></div></div>"
    "<div id=\"jplayer_play_time\" class=\"jp-play-time\"></div>"
    "<div id=\"jplayer_total_time\" class=\"jp-total-time\"></div>"
    "</div>"
    "<div id=\"jplayer_playlist\" class=\"jp-playlist\"><ul><li></li></ul></div>"
    "</div>";

} // namespace

// Builds a frame from this object's style text, store, share, write flag and guest, then hands off
// to musicListPage. The sub-folder flag takes no part in the music page.
std::string SharePages::getMusicList(const std::string& folder, const GuestPaths::ShareBoundary& share,
                                         bool /*inSubFolder*/, const std::string& shareName,
                                         const std::string& subPath, bool write, const std::string& guestName,
                                         const std::string& accessMode) const
{
    return musicListPage(PageFrame(m_css, *m_db, shareName, write, guestName), folder, share, shareName, subPath,
                         accessMode);
}

// Writes the page top to bottom into one string: the head with the player's stylesheet and
// scripts, the frame header, the tabs, the heading, the player, then the footer. The playlist is
// gathered from the folder and goes into the script last, at its placeholder.
std::string SharePages::musicListPage(const PageFrame& frame, const std::string& folder,
                                      const GuestPaths::ShareBoundary& share, const std::string& shareName,
                                      const std::string& subPath, const std::string& accessMode)
{
    const std::string baseURL = Mavrin::Quorvale::baseURL();
    const std::string location = shareName + "/" + subPath;
    // Every byte that would end or break a path encoded ("#" and "?" too), so
    // the tabs and the playlist point into this folder whatever its name.
    // Raw text for the script strings; each place escapes it for its own context.
    const std::string address = shareURL() + WebText::encodePath(location);
    // The HTML-escaped address serves the tab hrefs. The raw address feeds the playlist's mp3
    // addresses, which get script escaping instead.
    const std::string pageAddress = Mavrin::Util::htmlEscape(address);
    // Encoded as a query value, so an "&" in the access mode cannot start a parameter of its own.
    const std::string mode = WebText::encodeName(accessMode);

    std::string page;
    frame.head(page);
    frame.styleBlock(page);
    page += "<link rel=\"stylesheet\" href=\"" + baseURL + "/" + "jplayerquorvalepro.css" +
            "\" type=\"text/css\" media=\"screen\" /> ";
    frame.scriptIncludes(page);
    // jQuery loads before the jPlayer plugin, and both load before the inline script, which uses
    // $(document).ready and .jPlayer.
    page += "<script type=\"text/javascript\" src=\"/app/quorvalepro/js/jquery.js\"></script>";
    page += "<script type=\"text/javascript\" src=\"/app/quorvalepro/js/jquery.jplayer.min.js\"></script>";
    frame.scriptOpen(page);
    frame.spinnerFunctions(page);
    // The frame encodes the folder name for the upload address itself.
    frame.uploadSettings(page, location);
    // The player script starts at this offset. The final placeholder search begins here, so
    // nothing the head or the style text wrote earlier can be taken for it.
    const std::string::size_type scriptAt = page.size();
    // Written before closeScriptAndHeader, so the player script lands inside the script element
    // that scriptOpen began.
    page += PLAYER_SCRIPT_STATE;
    page += PLAYER_SCRIPT_CONTROLS;
    page += PLAYER_SCRIPT_PLAYLIST;
    frame.closeScriptAndHeader(page);

    // All three tabs always show here, with Music marked active, because the page is only built
    // for its own music view.
    page += "<main><div id=\"tab_navi\">                            <a id=\"files\" href='";
    page += pageAddress + "?vm=list&am=" + mode;
    page += "'>Files</a>                            <a id=\"gallery\" href='";
    page += pageAddress + "?vm=gallery&am=" + mode;
    page += "'>Gallery</a>                            <a id=\"music_active\" href='";
    page += pageAddress + "?vm=music&am=" + mode;
    page += "'>Music</a>                        </div>";

    page += "<div id=\"quorvale_box\">\t\t\t<div id=\"qvb_header\">\t\t\t\t<h1 id=\"location\">";
    page += Mavrin::Util::htmlEscape(location);
    page += "</h1>            </div>\t\t\t<div id=\"qvb_content_wrapper\" align=\"center\">";
    page += PLAYER_MARKUP;
    page += "<div id=\"qvb_content\">\t\t\t\t<div>";

    // In the list page's name order; names equal but for case play once, as they list once.
    std::map<std::string, std::string, ncompare> songs;
    FolderScan::scan(folder, share, [&](const FolderEntry& entry) {
        if (!entry.hidden && entry.regularFile && isMusicFile(entry.name))
            songs.insert(std::make_pair(entry.name, entry.name));
    });
    // The body of a script array: entries joined by commas, a comma only before the second and
    // later ones. For a.mp3 and b.mp3 this gives
    // {name:"a.mp3",mp3:"…a.mp3"},{name:"b.mp3",mp3:"…b.mp3"}. A folder without songs leaves it
    // empty, so the array is [] and the script's length checks return early.
    std::string playlist;
    for (const auto& song : songs)
    {
        playlist += playlist.empty() ? "{name:\"" : ",{name:\"";
        // Escaped for a double-quoted script string, so a quote or backslash in a name cannot end
        // the string.
        playlist += WebText::escapeScript(song.first);
        playlist += "\",mp3:\"";
        // The song's address is the folder address with the file name encoded as one path piece.
        playlist += WebText::escapeScript(address + WebText::encodeName(song.first));
        playlist += "\"}";
    }

    page += "</div>\t\t\t\t</div>\t\t\t</div>            <div id=\"qvb_footer\">&nbsp;</div>\t\t</div></main>\t</div></div>";

    // The player page's footer link has two blanks before its style.
    const std::string::size_type footerAt = page.size();
    frame.footer(page);
    const std::string link = "\" style=\"color: gray; text-decoration: underline;\">you can too</a>";
    // Finds the footer's exact link tail, searching only from where the footer began. A blank
    // after its leading quote gives the two blanks. If the footer text changes, nothing is found
    // and the footer stays as it is.
    const std::string::size_type linkAt = page.find(link, footerAt);
    if (linkAt != std::string::npos)
        page.insert(linkAt + 1, " ");
    frame.close(page);

    // Only the script's own placeholder is filled, so a name that looks like it stays as it is.
    page.replace(page.find(PLAYLIST_PLACEHOLDER, scriptAt), PLAYLIST_PLACEHOLDER.size(), playlist);
    return page;
}

} // namespace Quorvale
} // namespace Mavrin
