// The photo gallery: the frame around a grid of the folder's pictures and
// sub-folders, each group in name order, in rows of a size that follows the
// thumbnail size.
#include <map>
#include <string>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"
#include "pages/SharePages.h"
#include "store/QuorvaleDB.h"
#include "support/Product.h"
#include "support/FolderScan.h"
#include "support/PageHead.h"
#include "pages/MusicName.h"
#include "pages/PageFrame.h"
#include "support/WebText.h"
#include "support/ncompare.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// Entries come out in ncompare order, and a repeated name is kept once; the value only repeats the
// key.
typedef std::map<std::string, std::string, ncompare> SortedNames;

// Ends a row of floated tiles.
const std::string CLEAR = "<div class=\"clear\">&nbsp;</div>";

// Judged by the content type guessed from the name; files of any other type are left out of the
// grid.
bool isPicture(const std::string& name)
{
    const std::string type = Mavrin::Util::HTTP::getHTTPContentType(name);
    return type == "image/jpeg" || type == "image/png" || type == "image/raw";
}

// Places items in rows of a given size; the count runs on from the pictures
// into the folders, so a row is not restarted between them.
class RowRule
{
public:
    // A start of 1 counts the Go Up tile as the first place of the first row.
    explicit RowRule(int start) : m_position(start) {}

    // True when the next item is the last of its row.
    bool nextIsLast(int rowSize)
    {
        // With rowSize 5 from 0, positions 0 to 3 return false, position 4 returns true, and the
        // next call sees 5, resets to 0 and starts a new row.
        bool last = false;
        if (m_position == rowSize)
            m_position = 0;
        else if (m_position == rowSize - 1)
            last = true;
        ++m_position;
        return last;
    }

private:
    int m_position;
};

// Thumb size 0 picks the 64 variant and 2 the 256 variant; any other value uses the plain name,
// e.g. "/images/qvb_folder" with 2 gives "/images/qvb_folder_256.png".
std::string sizedImage(int thumbSize, const std::string& stem)
{
    if (thumbSize == 0)
        return stem + "_64.png";
    if (thumbSize == 2)
        return stem + "_256.png";
    return stem + ".png";
}

} // namespace

std::string SharePages::getThumbList(const std::string& folder, const GuestPaths::ShareBoundary& share,
                                         bool inSubFolder, const std::string& shareName, const std::string& subPath,
                                         int viewSize, int thumbSize, bool write, const std::string& guestName,
                                         const std::string& accessMode) const
{
    // Builds the shared page frame from the stylesheet, database, share name, write right and
    // guest name; thumbListPage does the rest.
    return thumbListPage(PageFrame(m_css, *m_db, shareName, write, guestName), folder, share, inSubFolder, shareName,
                         subPath, viewSize, thumbSize, accessMode);
}

std::string SharePages::thumbListPage(const PageFrame& frame, const std::string& folder,
                                      const GuestPaths::ShareBoundary& share, bool inSubFolder,
                                      const std::string& shareName, const std::string& subPath, int viewSize,
                                      int thumbSize, const std::string& accessMode)
{
    const std::string baseURL = Mavrin::Quorvale::baseURL();
    // The share-relative location serves as the heading, the upload target and the base of the
    // page address.
    const std::string location = shareName + "/" + subPath;
    const std::string pageAddress = Mavrin::Util::htmlEscape(shareURL() + PageFrame::linkPath(location));
    const std::string mode = WebText::encodeName(accessMode);

    std::string page;
    // The gallery's head runs on one line.
    page += "<!doctype html>";
    PageHead::html(page);
    page += "<head>    ";
    page += PageHead::COMPATIBLE;
    page += "\r\n\t";
    page += PageHead::CONTENT_TYPE;
    page += "\t";
    page += PageHead::VIEWPORT;
    page += PageHead::ICON;
    PageHead::title(page, getProductName() + " Quorvale Photo Gallery");
    frame.styleBlock(page);
    frame.scriptIncludes(page);
    page += "<script language='javascript'>\n";
    page += "<!--\n";
    frame.spinnerFunctions(page);
    frame.uploadSettings(page, location);
    page += "function startSlideShow(){";
    page += "var els = document.getElementById('firstimagelink');";
    page += "Lightbox.start(els);";
    page += "Lightbox.startSlideShow();";
    page += "return false;";
    page += "}\n";
    frame.spinnerFunctions(page);
    page += "//-->";
    page += "</script>";
    page += "<link rel=\"stylesheet\" href=\"" + baseURL +
            "/lightbox/css/lightbox_quorvalepro.css\" type=\"text/css\" media=\"screen\" /> ";
    page += "<script src=\"" + baseURL + "/lightbox/js/prototype.js\" type=\"text/javascript\"></script>\n";
    page += "<script src=\"" + baseURL +
            "/lightbox/js/scriptaculous.js?load=effects,builder\" type=\"text/javascript\"></script>\n";
    page += "<script src=\"" + baseURL + "/lightbox/js/lightbox.js\" type=\"text/javascript\"></script>\n";
    page += "</head><body>";
    frame.spinner(page);
    frame.wrappers(page);
    frame.logo(page);
    frame.menuOpen(page);
    frame.uploadBox(page);
    // Taken out again below when the folder holds no picture to show.
    const std::string::size_type slideshowAt = page.size();
    page += "<li><span class='photos_menu_slideshow'><a href='#' onClick='javascript:startSlideShow()' "
            "style='padding-top:5px'>";
    page += Mavrin::PoManager()->getTranslation("Slideshow");
    page += "</a></span></li>";
    // Records the length so the erase below removes exactly the slideshow item.
    const std::string::size_type slideshowLength = page.size() - slideshowAt;
    page += "<li><span class='downloadzip'><a href='javascript:void(0)' onClick=\"window.open('";
    page += baseURL;
    page += "/status/status.html?zipit','statusWindow',                    "
            "'width=400,height=200,toolbar=no,location=no,directories=no,status=no,menubar=no,scrollbars=no,"
            "copyhistory=yes,resizable=no');\" style='padding-top:5px'>";
    page += Mavrin::PoManager()->getTranslation("Download Zip");
    page += "</a></span></li>";
    page += "</ul>\t\t\t</div>\t\t</div>\r\n\r\n";

    // The tabs depend on the music flag, so the folder is read first.
    SortedNames images;
    SortedNames folders;
    bool withMusic = false;
    // The folder is read only when it is non-empty and has at least one directory level after a
    // trailing separator is added; otherwise both lists stay empty and only the Go Up tile can
    // show.
    if (!folder.empty() && Poco::Path(Mavrin::Util::addEndingSeparator(folder)).depth() > 0)
    {
        // Hidden entries are skipped, folders and pictures go into their sorted lists, and any
        // music file sets the flag for the third tab.
        FolderScan::scan(folder, share, [&](const FolderEntry& entry) {
            try
            {
                if (entry.hidden)
                    return;
                if (entry.directory)
                {
                    folders.insert(SortedNames::value_type(entry.name, entry.name));
                }
                else if (entry.regularFile)
                {
                    if (isPicture(entry.name))
                        images.insert(SortedNames::value_type(entry.name, entry.name));
                    if (isMusicFile(entry.name))
                        withMusic = true;
                }
            }
            catch (Poco::Exception& e)
            {
                // A failure on one entry is logged at trace level and the lambda returns, so that
                // entry alone is left out.
                Poco::LogStream ls(Mavrin::Quorvale::logger(), Poco::Message::PRIO_INFORMATION);
                ls.trace() << e.what() << std::endl;
            }
        });
    }

    // The slideshow starts from the link with id firstimagelink, which exists only when there is
    // at least one picture.
    if (images.empty())
        page.erase(slideshowAt, slideshowLength);

    // With music there are three tabs; without it the bar is narrowed to 226px for two.
    if (withMusic)
    {
        page += "<br/><br/><main><div id=\"tab_navi\">                                <a id=\"files\" href='";
        // Each tab link carries the view in "vm" and keeps the encoded access mode in "am".
        page += pageAddress + "?vm=list&am=" + mode;
        page += "'>Files</a>                                <a id=\"gallery_active\" href='";
        page += pageAddress + "?vm=gallery&am=" + mode;
        page += "'>Gallery</a>                                <a id=\"music\" href='";
        page += pageAddress + "?vm=music&am=" + mode;
        page += "'>Music</a>                            </div>";
    }
    else
    {
        page += "<br/><br/><main><div id=\"tab_navi\" style='width:226px'>                                <a id=\"files\" "
                "href='";
        page += pageAddress + "?vm=list&am=" + mode;
        page += "'>Files</a>                                <a id=\"gallery_active\" href='";
        page += pageAddress + "?vm=gallery&am=" + mode;
        page += "'>Gallery</a>                           </div>";
    }

    page += "<div id=\"quorvale_photo_box\" ";
    // Only thumb sizes 0 and 2 add a size class; other values keep the default layout.
    if (thumbSize == 0)
        page += " class=\"view_64\" ";
    else if (thumbSize == 2)
        page += " class=\"view_256\" ";
    page += " >";
    page += "<div id=\"qvb_ph_header\">            <h1 id=\"location\">";
    page += Mavrin::Util::htmlEscape(location);
    page += "</h1>";
    page += "</div>\t\t\t<div id=\"qvb_ph_content_wrapper\">";
    page += "<div id=\"qvb_ph_content\">\r\n\r\n";

    // Pictures per row: 7 small, 3 large, 5 otherwise; folders: 6, 3 and 5 respectively.
    const int imageRow = thumbSize == 0 ? 7 : thumbSize == 2 ? 3 : 5;
    const int folderRow = thumbSize == 0 ? 6 : thumbSize == 2 ? 3 : 5;
    const std::string folderClass = thumbSize == 2 ? "qvb_ph_item" : "qvb_folder";
    const std::string viewCode = std::to_string(viewSize);
    const std::string thumbCode = std::to_string(thumbSize);

    std::string grid;
    bool shown = false;
    RowRule rows(inSubFolder ? 1 : 0);
    if (inSubFolder)
    {
        grid += "<div class=\" " + folderClass + " \">\r\n\r\n";
        grid += "<div class=\"folder_wrapper\">";
        // Relative links lead to the parent folder and keep the gallery view.
        grid += "<a class=\"image\" href=\"../?vm=gallery\"";
        grid += ">";
        grid += "<img class=\"image\" src=\"" + baseURL + sizedImage(thumbSize, "/images/qvb_folder_up") +
                "\" alt=\"Go up\"></img>";
        grid += "</a></div>";
        grid += "<a href=\"../?vm=gallery\" class=\"ph_folder_up\"> Go Up </a>";
        grid += "</div>";
        shown = true;
    }

    bool first = true;
    for (const SortedNames::value_type& item : images)
    {
        // The first picture also gets id firstimagelink, which startSlideShow opens; the rel value
        // groups all pictures into one lightbox slideshow.
        const bool last = rows.nextIsLast(imageRow);
        const std::string encoded = WebText::encodeName(item.first);
        grid += last ? "<div class=\"qvb_ph_item last\">\r\n\r\n" : "<div class=\"qvb_ph_item\">\r\n\r\n";
        grid += "<div class=\"img_wrapper\">";
        grid += "<a class=\"image\"  href=\"" + encoded + "?viewsize=" + viewCode + "\" ";
        if (first)
            grid += " id='firstimagelink' ";
        grid += "rel=\"lightbox[slideshow]\" title=\"" + Mavrin::Util::htmlEscape(item.first) + "\">";
        grid += "<img class=\"image\" src=\"" + Mavrin::Util::htmlEscape(PageFrame::linkPath(item.first)) +
                "?thumbsize=" + thumbCode + "\" alt=\"" + Mavrin::Util::htmlEscape(item.first) + "\"></img></a>";
        grid += "</div>\r\n\r\n";
        // Small thumbnails get no view or download links under them.
        if (thumbSize != 0)
        {
            grid += "<a href=\"" + encoded + "?viewsize=" + viewCode + "\" class=\"ph_item_view\">view</a>\r\n\r\n";
            // The download address: sent as an attachment, so the browser saves the picture.
            grid += "<a href=\"" + encoded + "?action=download\" class=\"ph_item_download\">download</a>\r\n\r\n";
        }
        grid += "</div>\r\n\r\n";
        if (last)
            grid += CLEAR;
        first = false;
        shown = true;
    }

    for (const SortedNames::value_type& item : folders)
    {
        // The count continues from the pictures: at default size, 3 pictures leave position 3, so
        // the second folder closes the first row.
        const bool last = rows.nextIsLast(folderRow);
        const std::string encoded = WebText::encodeName(item.first);
        grid += "<div class=\" " + folderClass + (last ? " last\">" : "\">");
        grid += "<div class=\"folder_wrapper\">";
        grid += "<a class=\"image\" href=\"" + encoded + "/?vm=gallery\"";
        grid += ">";
        grid += "<img class=\"image\" src=\"" + baseURL + sizedImage(thumbSize, "/images/qvb_folder") + "\" alt=\"" +
                Mavrin::Util::htmlEscape(item.first) + "\"></img>";
        grid += "</a></div>";
        grid += "<a href=\"" + encoded + "/\" class=\"ph_folder\" title=\"" + Mavrin::Util::htmlEscape(item.first) +
                "\" >" + Mavrin::Util::htmlEscape(WebText::shortenName(item.first, 20, 5, 12)) + "</a>";
        grid += "</div>\r\n\r\n";
        if (last)
            grid += CLEAR + "\r\n\r\n";
        shown = true;
    }
    // Closes the last row; when no tile was made, the whole grid, this clear included, is left
    // out.
    grid += CLEAR + "\r\n\r\n";
    if (shown)
        page += grid;

    page += "</div>\r\n\r\n";
    page += "</div>\t\t\t    <div id=\"qvb_ph_footer\">&nbsp;</div>\t\t    </div></main>\r\n\r\n \t    </div>\r\n\r\n     "
            "</div>\r\n\r\n";

    // The gallery closes its wrappers itself, so the footer ends with its own element.
    const std::string footerEnd = "</div\r\n\r\n>";
    frame.footer(page);
    // The tail is trimmed only when the footer ends with exactly that element; otherwise the page
    // is left as is.
    if (page.size() >= footerEnd.size() && page.compare(page.size() - footerEnd.size(), footerEnd.size(), footerEnd) == 0)
        page.erase(page.size() - footerEnd.size());
    page += "</body>\r\n\r\n</html>";
    return page;
}

} // namespace Quorvale
} // namespace Mavrin
