// The file list page: the frame around a table of the folder's sub-folders
// and files, folders first, each group in name order.
#include <map>
#include <string>

#include "Mavrin/Util/Util.h"
#include "service/QuorvalePlugin.h"
#include "web/FileIcons.h"
#include "web/FolderScan.h"
#include "web/PageFrame.h"
#include "web/WebText.h"
#include "web/ncompare.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// Keyed by entry name under ncompare. insert keeps the first value for a name already present. For
// folders the value is the name again; for files it is the finished cells of that file's row.
typedef std::map<std::string, std::string, ncompare> SortedNames;

// The tabs are written last, because whether the Music tab is shown is known only after the scan.
const std::string TABS_PLACEHOLDER = "##TABS##";

// The text after the last dot, case kept: "a.tar.gz" gives "gz", while "README" and "file." give
// "". Because case is kept, the music check tests both "mp3" and "MP3".
std::string extensionOf(const std::string& name)
{
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The name as a list row shows it: whole up to 50 bytes, else its first 5
// and last 40 bytes around "...".
std::string shownName(const std::string& name)
{
    return WebText::escapeHtml(WebText::shortenName(name, 50, 5, 40));
}

// Builds the cells of one file row without the enclosing tr, which getFileList adds. The icon is
// the extension's own image when FileIcons has one, else file.png. Both links are the encoded name
// relative to the current folder; the download link adds the action query.
std::string fileRowText(const FolderEntry& entry, const std::string& baseURL)
{
    const std::string encoded = WebText::encodeName(entry.name);
    const std::string ext = extensionOf(entry.name);
    std::string row = "<td>";
    row += "<img style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"";
    row += baseURL;
    if (FileIcons::hasIcon(ext))
    {
        row += "/fileicons/";
        row += WebText::escapeHtml(ext);
        row += ".png\"></img>";
    }
    else
    {
        row += "/file.png\"></img>";
    }
    row += "</td><td class=\"tbl_filename\"><a href=\"";
    row += encoded;
    row += "\" title=\"";
    row += WebText::escapeHtml(entry.name);
    row += "\" >";
    row += shownName(entry.name);
    row += "</a>";
    row += "</td><td class=\"tbl_right\" >";
    // The entry size is widened to long long for the size formatter; the 0 is passed through as
    // the formatter's second argument.
    row += Mavrin::Util::readableFileSize(static_cast<long long>(entry.size), 0);
    row += "</td><td class=\"tbl_right\">";
    row += Mavrin::Util::localNiceTimeStrFromUTCTime(entry.modified);
    row += "</td>";
    row += "<td class=\"tbl_right\">";
    row += "<a href=\"";
    row += encoded;
    row += "?action=download \">";
    row += "<img title=\"Download File\" style=\"vertical-align: middle;margin-left:3px;\" border=\"0\" src=\"";
    row += baseURL;
    row += "/dl_button.gif\"></img>";
    row += "</a>";
    row += "</td>";
    return row;
}

// With music present there are three tabs: Files, Gallery and Music. Otherwise only Files and
// Gallery show, in a box of fixed width. Every link carries its view mode and the access mode,
// which arrives already encoded.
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

// Scanning resumes after the inserted text, so a replacement that contains the search text is not
// matched again. Example: replacing "a" with "aa" in "aa" gives "aaaa" and stops. An empty search
// would match at every position, so it returns at once.
void QuorvalePlugin::searchAndReplace(std::string& text, const std::string& search,
                                      const std::string& replacement) const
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

// Builds the page in order: the frame's head, scripts and menu, then the placeholder, the table
// header, the scanned rows and the footer. Last, it splices the tabs in at the offset that was
// saved.
std::string QuorvalePlugin::getFileList(const std::string& folder, bool inSubFolder, const std::string& shareName,
                                        const std::string& subPath, bool write, const std::string& guestName,
                                        const std::string& accessMode) const
{
    const std::string baseURL = getBaseURL();
    const std::string location = shareName + "/" + subPath;
    const PageFrame frame(*this, shareName, write, guestName);

    std::string page;
    frame.head(page);
    frame.styleBlock(page);
    frame.scriptIncludes(page);
    frame.scriptOpen(page);
    frame.spinnerFunctions(page);
    frame.uploadSettings(page, folder, location);
    frame.scriptClose(page);
    frame.spinner(page);
    frame.wrappers(page);
    frame.logo(page);
    frame.menuOpen(page);
    frame.uploadBox(page);
    frame.zipItem(page);
    frame.headerClose(page);

    // Only this placeholder is replaced, so a file named like it stays as it is.
    const std::string::size_type tabsAt = page.size();
    page += TABS_PLACEHOLDER;
    page += "<div id=\"quorvale_box\">                            <div id=\"qvb_header\">\t\t\t\t                <div "
            "id=\"location\">";
    // The share name and sub-path come from the request address, so they are escaped before they
    // enter the page.
    page += WebText::escapeHtml(location);
    page += "</div>                            </div>\t\t\t<div id=\"qvb_content_wrapper\">\t\t\t\t<div "
            "id=\"qvb_content\">\t\t\t\t<div>\t\t\t\t\t<table cellpadding=\"0\" "
            "cellspacing=\"0\">\t\t\t\t\t\t<tr>\t\t\t\t\t\t\t<th colspan=\"2\">Name</th>\t\t\t\t\t\t\t<th "
            "class=\"tbl_right tbl_size\">Size</th>\t\t\t\t\t\t\t<th class=\"tbl_right "
            "tbl_modified\">Modified</th>\t\t\t\t\t\t\t<th class=\"tbl_right tbl_download\"></th>\t\t\t\t\t\t</tr>";

    SortedNames folders;
    SortedNames files;
    bool withMusic = false;
    // Hidden entries are skipped. An entry that is neither a directory nor a regular file is
    // skipped too. Only "mp3" or "MP3" turns on the Music tab; "Mp3" does not.
    FolderScan::scan(folder, [&](const FolderEntry& entry) {
        if (entry.hidden)
            return;
        if (entry.directory)
        {
            folders.insert(SortedNames::value_type(entry.name, entry.name));
        }
        else if (entry.regularFile)
        {
            files.insert(SortedNames::value_type(entry.name, fileRowText(entry, baseURL)));
            const std::string ext = extensionOf(entry.name);
            if (ext == "mp3" || ext == "MP3")
                withMusic = true;
        }
    });

    // In a sub-folder the "Go up one Level" row takes the first-row class and the later rows open
    // with a plain tr. At the top level, every folder and file row opens with the first-row class.
    if (inSubFolder)
    {
        page += "<tr class=\"tbl_first_row\">                            <td ><img style=\"vertical-align: "
                "middle;\" border=\"0\" src=\"";
        page += baseURL;
        page += "/folderup.png\"></img></td>\t\t\t\t\t\t\t<td class=\"tbl_filename\"><a href=\"../?vm=list\">Go up one "
                "Level</a></td>\t\t\t\t\t\t\t<td class=\"tbl_right\">&nbsp;</td>\t\t\t\t\t\t\t<td "
                "class=\"tbl_right\">&nbsp;</td>\t\t\t\t\t\t\t<td class=\"tbl_right\">&nbsp;</td>\t\t\t\t</tr>";
    }
    const std::string rowOpening = inSubFolder ? "<tr>" : "<tr class=\"tbl_first_row\">";
    for (const SortedNames::value_type& item : folders)
    {
        page += rowOpening;
        page += "<td class=\"folder\">&nbsp;</td>";
        page += "<td class=\"tbl_filename\"><a href=\"";
        // The link ends in "/?vm=list", so the folder's full URL ends with a slash, which
        // ShareEntry needs before it shows a folder page.
        page += WebText::encodeName(item.first);
        page += "/?vm=list\" title=\"";
        page += WebText::escapeHtml(item.first);
        page += "\" >";
        page += shownName(item.first);
        page += "</a>";
        page += "</td>\r\n<td>&nbsp;";
        page += "</td>\r\n<td>&nbsp;</td>\r\n<td>&nbsp;</td>\r\n</tr>\r\n\r\n";
    }
    for (const SortedNames::value_type& item : files)
    {
        page += rowOpening;
        page += item.second;
        page += "</tr>";
    }
    // The notice depends only on visible entries: a folder holding only hidden items still shows
    // it.
    if (folders.empty() && files.empty())
        page += "<tr><td colspan=\"4\">This folder does not contain any files</td></tr>";
    page += "</table>\t\t\t\t\t\t   </div>\t\t\t\t</div>\t\t\t</div>\t\t\t<div id=\"qvb_footer\">&nbsp;</div>\t\t</div>\t</div></"
            "div>";
    frame.footer(page);
    frame.close(page);

    // The address goes into href attributes, so it is HTML-escaped here. The access mode is
    // encoded by the caller of tabsText.
    const std::string pageAddress =
        WebText::escapeHtml(getShareURL() + PageFrame::linkPath(location));
    page.replace(tabsAt, TABS_PLACEHOLDER.size(), tabsText(pageAddress, WebText::encodeName(accessMode), withMusic));
    return page;
}

} // namespace Quorvale
} // namespace Mavrin
