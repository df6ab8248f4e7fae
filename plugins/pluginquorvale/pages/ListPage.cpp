// The file list page: the frame around a table of the folder's sub-folders
// and files, folders first, each group in name order.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"
#include "pages/SharePages.h"
#include "store/QuorvaleDB.h"
#include "support/Product.h"
#include "support/FileIcons.h"
#include "support/FolderScan.h"
#include "pages/PageFrame.h"
#include "support/WebText.h"
#include "support/ncompare.h"

namespace Mavrin {
namespace Quorvale {

namespace {


bool endsWith(const std::string& name, const char* tail, std::string::size_type tailBytes)
{
    return name.size() >= tailBytes && name.compare(name.size() - tailBytes, tailBytes, tail) == 0;
}

// The name as a list row shows it: whole up to 50 bytes, else its first 5
// and last 40 bytes around "...".
void appendShownName(std::string& page, const std::string& name)
{
    if (name.size() <= 50)
        Mavrin::Util::appendHtml(page, name);
    else
        Mavrin::Util::appendHtml(page, WebText::shortenName(name, 50, 5, 40));
}

// Eight key bytes from the given one as a big-endian number, zeros past the
// end: numbers of two keys order as the bytes do, and a zero byte is the
// least, so a key ending early sorts first as it should.
std::uint64_t keyWord(std::string_view key, std::size_t from)
{
    std::uint64_t word = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        word = (word << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return word;
}

// The entries of one kind in name order. Names equal but for case show once,
// the first the folder yielded, as in a map keyed by the name order. Each
// name's key is made once, all in one buffer; most comparisons end in its
// first sixteen bytes, held as two numbers.
std::vector<const FolderEntry*> inNameOrder(const std::vector<FolderEntry>& entries)
{
    std::string keys;
    std::vector<std::string::size_type> ends;
    ends.reserve(entries.size());
    for (const FolderEntry& entry : entries)
    {
        ncompare::appendKey(keys, entry.name);
        ends.push_back(keys.size());
    }
    struct Keyed
    {
        std::uint64_t head;
        std::uint64_t next;
        std::string_view key;
        const FolderEntry* entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    std::string::size_type begin = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const std::string_view key = std::string_view(keys).substr(begin, ends[i] - begin);
        keyed.push_back(Keyed{keyWord(key, 0), keyWord(key, 8), key, &entries[i]});
        begin = ends[i];
    }
    // Ties go by position, so the order is that of a stable sort.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.next != b.next)
            return a.next < b.next;
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.entry < b.entry;
    });
    std::vector<const FolderEntry*> sorted;
    sorted.reserve(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i)
    {
        if (i == 0 || keyed[i].key != keyed[i - 1].key)
            sorted.push_back(keyed[i].entry);
    }
    return sorted;
}

// The core's date text of a modification time, asked once per minute of a
// page: the text has minute resolution, and the files of a large folder share
// few minutes, each of which costs the core two local-time conversions.
// (Zone offsets are whole minutes since the early twentieth century.)
class TimeTexts
{
public:
    const std::string& of(const Poco::Timestamp& modified)
    {
        const Poco::Timestamp::TimeVal perMinute = 60 * Poco::Timestamp::resolution();
        const Poco::Timestamp::TimeVal micros = modified.epochMicroseconds();
        // Rounded down also before 1970, so that no two minutes share a key.
        const Poco::Timestamp::TimeVal minute = micros / perMinute - (micros % perMinute < 0 ? 1 : 0);
        std::map<Poco::Timestamp::TimeVal, std::string>::iterator found = m_texts.find(minute);
        if (found == m_texts.end())
            found = m_texts.insert(std::make_pair(minute, Mavrin::Util::localNiceTimeStrFromUTCTime(modified))).first;
        return found->second;
    }

private:
    std::map<Poco::Timestamp::TimeVal, std::string> m_texts;
};

void appendFileRow(std::string& page, const FolderEntry& entry, const std::string& baseURL, TimeTexts& times)
{
    const std::string::size_type dot = entry.name.rfind('.');
    const std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(entry.name).substr(dot + 1);
    page += "<td>"
            "<img style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"";
    page += baseURL;
    if (dot != std::string::npos && FileIcons::hasIcon(extension))
    {
        page += "/fileicons/";
        Mavrin::Util::appendHtml(page, extension);
        page += ".png\" alt=\"\"></img>";
    }
    else
    {
        page += "/file.png\" alt=\"\"></img>";
    }
    page += "</td><td class=\"tbl_filename\"><a href=\"";
    const std::string::size_type nameAt = page.size();
    WebText::appendName(page, entry.name);
    const std::string::size_type nameBytes = page.size() - nameAt;
    page += "\" title=\"";
    Mavrin::Util::appendHtml(page, entry.name);
    page += "\" >";
    appendShownName(page, entry.name);
    page += "</a>"
            "</td><td class=\"tbl_right\" >";
    page += Mavrin::Util::readableFileSize(static_cast<long long>(entry.size), 0);
    page += "</td><td class=\"tbl_right\">";
    page += times.of(entry.modified);
    page += "</td>"
            "<td class=\"tbl_right\">"
            "<a href=\"";
    // The encoded name once more, copied from where it was just written.
    page.append(page, nameAt, nameBytes);
    page += "?action=download \">"
            "<img title=\"Download File\" style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"";
    page += baseURL;
    page += "/dl_button.gif\" alt=\"Download\"></img>"
            "</a>"
            "</td>";
}

std::string tabsText(const std::string& pageAddress, const std::string& accessMode, bool withMusic)
{
    const std::string list = pageAddress + "?vm=list&am=" + accessMode;
    const std::string gallery = pageAddress + "?vm=gallery&am=" + accessMode;
    std::string tabs;
    if (withMusic)
    {
        tabs += "<div id=\"tab_navi\">                            <a id=\"files_active\" href='";
        tabs += list;
        tabs += "'>Files</a>                            <a id=\"gallery\" href='";
        tabs += gallery;
        tabs += "'>Gallery</a>                            <a href='";
        tabs += pageAddress + "?vm=music&am=" + accessMode;
        tabs += "' id='music'>Music</a>                        </div>";
    }
    else
    {
        tabs += "<div id=\"tab_navi\" style='width:226px'>                            <a id=\"files_active\" href='";
        tabs += list;
        tabs += "'>Files</a>                            <a id=\"gallery\" href='";
        tabs += gallery;
        tabs += "'>Gallery</a>                        </div>";
    }
    return tabs;
}

} // namespace

void SharePages::searchAndReplace(std::string& text, const std::string& search, const std::string& replacement)
{
    if (search.empty())
        return;
    std::string::size_type at = 0;
    while ((at = text.find(search, at)) != std::string::npos)
    {
        text.replace(at, search.size(), replacement);
        at += replacement.size();
    }
}

std::string SharePages::getFileList(const std::string& folder, const GuestPaths::ShareBoundary& share,
                                        bool inSubFolder, const std::string& shareName, const std::string& subPath,
                                        bool write, const std::string& guestName, const std::string& accessMode) const
{
    return fileListPage(PageFrame(m_css, *m_db, shareName, write, guestName), folder, share, inSubFolder, shareName,
                        subPath, accessMode);
}

std::string SharePages::fileListPage(const PageFrame& frame, const std::string& folder,
                                     const GuestPaths::ShareBoundary& share, bool inSubFolder,
                                     const std::string& shareName, const std::string& subPath,
                                     const std::string& accessMode)
{
    const std::string baseURL = Mavrin::Quorvale::baseURL();
    const std::string location = shareName + "/" + subPath;

    std::vector<FolderEntry> folderEntries;
    std::vector<FolderEntry> fileEntries;
    bool withMusic = false;
    std::string::size_type nameBytes = 0;
    FolderScan::scan(folder, share, [&](const FolderEntry& entry) {
        if (entry.hidden)
            return;
        if (entry.directory)
        {
            folderEntries.push_back(entry);
            nameBytes += entry.name.size();
        }
        else if (entry.regularFile)
        {
            fileEntries.push_back(entry);
            nameBytes += entry.name.size();
            // The extension after the last dot is "mp3" or "MP3".
            if (endsWith(entry.name, ".mp3", 4) || endsWith(entry.name, ".MP3", 4))
                withMusic = true;
        }
    });
    const std::vector<const FolderEntry*> folders = inNameOrder(folderEntries);
    const std::vector<const FolderEntry*> files = inNameOrder(fileEntries);

    std::string page;
    frame.head(page);
    frame.styleBlock(page);
    frame.scriptIncludes(page);
    frame.scriptOpen(page);
    frame.spinnerFunctions(page);
    frame.uploadSettings(page, location);
    frame.closeScriptAndHeader(page);

    // The folder is read first, so the tabs go in at their place and a large page is never shifted.
    page += "<main>";
    page += tabsText(Mavrin::Util::htmlEscape(shareURL() + PageFrame::linkPath(location)), WebText::encodeName(accessMode),
                     withMusic);
    page += "<div id=\"quorvale_box\">                            <div id=\"qvb_header\">\t\t\t\t                <h1 "
            "id=\"location\">";
    page += Mavrin::Util::htmlEscape(location);
    page += "</h1>                            </div>\t\t\t<div id=\"qvb_content_wrapper\">\t\t\t\t<div "
            "id=\"qvb_content\">\t\t\t\t<div>\t\t\t\t\t<table cellpadding=\"0\" "
            "cellspacing=\"0\">\t\t\t\t\t\t<tr>\t\t\t\t\t\t\t<th colspan=\"2\">Name</th>\t\t\t\t\t\t\t<th "
            "class=\"tbl_right tbl_size\">Size</th>\t\t\t\t\t\t\t<th class=\"tbl_right "
            "tbl_modified\">Modified</th>\t\t\t\t\t\t\t<th class=\"tbl_right tbl_download\"></th>\t\t\t\t\t\t</tr>";

    if (inSubFolder)
    {
        page += "<tr class=\"tbl_first_row\">                            <td ><img style=\"vertical-align: "
                "middle;\" border=\"0\" src=\"";
        page += baseURL;
        page += "/folderup.png\" alt=\"\"></img></td>\t\t\t\t\t\t\t<td class=\"tbl_filename\"><a "
                "href=\"../?vm=list\">Go up one Level</a></td>\t\t\t\t\t\t\t<td class=\"tbl_right\">&nbsp;</td>\t\t\t\t\t\t\t<td "
                "class=\"tbl_right\">&nbsp;</td>\t\t\t\t\t\t\t<td class=\"tbl_right\">&nbsp;</td>\t\t\t\t</tr>";
    }
    const std::string rowOpening = inSubFolder ? "<tr>" : "<tr class=\"tbl_first_row\">";
    // A row is its fixed markup, the base address twice and the name about
    // four times; reserved once, so the page is never moved while it grows.
    page.reserve(page.size() + (folders.size() + files.size()) * (420 + 2 * baseURL.size()) + nameBytes * 5 + 4096);
    for (const FolderEntry* item : folders)
    {
        page += rowOpening;
        page += "<td class=\"folder\">&nbsp;</td>"
                "<td class=\"tbl_filename\"><a href=\"";
        WebText::appendName(page, item->name);
        page += "/?vm=list\" title=\"";
        Mavrin::Util::appendHtml(page, item->name);
        page += "\" >";
        appendShownName(page, item->name);
        page += "</a>"
                "</td>\r\n<td>&nbsp;"
                "</td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n</tr>\r\n\r\n";
    }
    TimeTexts times;
    for (const FolderEntry* item : files)
    {
        page += rowOpening;
        appendFileRow(page, *item, baseURL, times);
        page += "</tr>";
    }
    if (folders.empty() && files.empty())
        page += "<tr><td colspan=\"4\">This folder does not contain any files</td></tr>";
    page += "</table>\t\t\t\t\t\t   </div>\t\t\t\t</div>\t\t\t</div>\t\t\t<div id=\"qvb_footer\">&nbsp;</div>\t\t</div></main>\t</"
            "div></div>";
    frame.footer(page);
    frame.close(page);

    return page;
}

} // namespace Quorvale
} // namespace Mavrin
