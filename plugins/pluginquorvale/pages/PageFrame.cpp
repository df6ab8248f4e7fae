/*
 * Writes the frame that both share pages put around their content into a string the caller owns,
 * one piece per method. The constructor reads the product name, base address and custom-header
 * setting once, so every piece of a page uses the same values. The shown pages call the pieces in
 * a fixed order: head, styleBlock, scriptIncludes, scriptOpen, spinnerFunctions, uploadSettings,
 * closeScriptAndHeader, their content, footer and close. That order matters because scriptOpen
 * opens the script element that closeScriptAndHeader closes, and the spinner it writes calls a
 * function defined by spinnerFunctions. The write flag decides whether the upload client, the
 * upload box and the closing image appear.
 */
#include "pages/PageFrame.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/CustomizationManager.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/XmlText.h"
#include "store/QuorvaleDB.h"
#include "support/PageHead.h"
#include "support/Product.h"
#include "support/WebText.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// The rest of the upload client's settings after upload_url, and the layer
// toggle of the upload box.
const char* const UPLOAD_SETTINGS_TAIL =
    "\t\t\t\tcustom_settings : {\t\t\t\t\tprogressTarget : \"fsUploadProgress\",\t\t\t\t\tcancelButtonId : "
    "\"btnCancel\"\t\t\t\t},\t\t\t\tdebug: false,\t\t\t\tbutton_image_url : "
    "\"/app/quorvalepro/images/TestImageNoText_65x29.png\",\t\t\t\tbutton_width: \"60\",\t\t\t\tbutton_height: "
    "\"29\",\t\t\t\tbutton_placeholder_id: \"spanButtonPlaceHolder\",\t\t\t\tbutton_text: '<span "
    "class=\"theFont\">Upload</span>',\t\t\t\tbutton_text_style: \".theFont { font-size: 14; "
    "}\",\t\t\t\tbutton_text_left_padding: 7,\t\t\t\tbutton_text_top_padding: 3,\t\t\t\tfile_queued_handler : "
    "fileQueued,\t\t\t\tfile_queue_error_handler : fileQueueError,\t\t\t\tfile_dialog_complete_handler : "
    "fileDialogComplete,\t\t\t\tupload_start_handler : uploadStart,\t\t\t\tupload_progress_handler : "
    "uploadProgress,\t\t\t\tupload_error_handler : uploadError,\t\t\t\tupload_success_handler : "
    "uploadSuccess,\t\t\t\tupload_complete_handler : uploadComplete,\t\t\t\tqueue_complete_handler : "
    "queueComplete\t\t\t};\t\t\tswfu = new SWFUpload(settings);\t\t};\n"
    "function toggleLayer( whichLayer ) {\t\tvar elem, vis;\t\tif( document.getElementById )\t\t\telem = "
    "document.getElementById( whichLayer );\t\telse if( document.all )\t\t\telem = document.all[whichLayer];\t\telse "
    "if( document.layers )\t\t\telem = document.layers[whichLayer];\t\tvis = elem.style;\t\tif(vis.display=='' && "
    "elem.offsetWidth!=undefined && elem.offsetHeight!=undefined)\t\t\tvis.display = (elem.offsetWidth!=0 && "
    "elem.offsetHeight!=0)?'block':'none';\t\tvis.display = (vis.display==''||vis.display=='block')?'none':'block';"
    "\t}\n";

// The hidden upload layer: the form with its progress area, status line,
// button place and the two buttons.
const char* const UPLOAD_LAYER =
    "<div id=\"swf_content\" align='left' style='z-index:1;'><form id=\"form1\" action=\"index.php\" "
    "method=\"post\" enctype=\"multipart/form-data\"><div class=\"fieldset flash\" id=\"fsUploadProgress\"><span "
    "class=\"legend\">Files</span></div><div id=\"divStatus\">0 Files Uploaded</div><div class=\"upload_buttons\"><span "
    "id=\"spanButtonPlaceHolder\"></span><input id=\"btnCancel\" type=\"button\" value=\"Cancel All Uploads\" "
    "onclick=\"swfu.cancelQueue();\" disabled=\"disabled\" style=\"margin-left: 2px; font-size: 11px; height: 29px;\" "
    "/><input id=\"btnClose\" type=\"button\" value=\"Close\" onclick=\"toggleLayer('swf_content'); "
    "toggleLayer('swfcontent_link'); location.reload(true);\" style=\"margin-left: 2px; font-size: 11px; height: "
    "29px;\" /></div></form></div>";

// Looks the text up through the PoManager. Only the zip menu label goes through it.
std::string translate(const std::string& text)
{
    return Mavrin::PoManager()->getTranslation(text);
}

} // namespace

// The custom-header setting is read from the store once per frame. "DEFAULT_IMAGE" is the value
// that logo() takes to mean no custom header.
PageFrame::PageFrame(const std::string& css, QuorvaleDB& db, const std::string& shareName, bool write,
                     const std::string& guestName)
    : m_css(css), m_shareName(shareName), m_write(write), m_guestName(guestName), m_baseURL(baseURL()),
      m_productName(getProductName()), m_customHeader(db.getConfigValue("CUSTOMHEADER", "ENABLED", "DEFAULT_IMAGE"))
{
}

// Encodes only "%", "?" and "#", each byte on its own, so the path still reads as a path and a "%"
// is never encoded twice. For example, "a#b?c%" becomes "a%23b%3Fc%25". Slashes, blanks and other
// bytes pass unchanged, so an attribute still needs HTML escaping, as logo() does.
std::string PageFrame::linkPath(const std::string& path)
{
    std::string link;
    link.reserve(path.size());
    for (char c : path)
    {
        if (c == '%')
            link += "%25";
        else if (c == '?')
            link += "%3F";
        else if (c == '#')
            link += "%23";
        else
            link += c;
    }
    return link;
}

// Opens the document and the head: doctype, html tag, the meta and icon lines, and a title of the
// product name followed by " Quorvale".
void PageFrame::head(std::string& page) const
{
    page += "<!doctype html>        ";
    PageHead::html(page);
    page += "\t<head>    ";
    page += PageHead::COMPATIBLE;
    page += "\r\n\t";
    page += PageHead::CONTENT_TYPE;
    page += "\r\n\t";
    page += PageHead::VIEWPORT;
    page += "\r\n\t";
    page += PageHead::ICON;
    page += "\r\n\r\n";
    PageHead::title(page, m_productName + " Quorvale");
    page += "\r\n\r\n";
}

void PageFrame::styleBlock(std::string& page) const
{
    PageHead::style(page, m_css, "\r\n\r\n");
    page += "\r\n\r\n";
}

void PageFrame::scriptIncludes(std::string& page) const
{
    page += "<script type=\"text/javascript\" src=\"/app/quorvalepro/swfupload/swfupload.js\"></script>";
    page += "<script type=\"text/javascript\" src=\"/app/quorvalepro/js/swfupload.queue.js\"></script>";
    page += "<script type=\"text/javascript\" src=\"/app/quorvalepro/js/fileprogress.js\"></script>";
    page += "<script type=\"text/javascript\" src=\"/app/quorvalepro/js/handlers.js\"></script>";
}

// The "<!--" is matched by the "//-->" in scriptClose. Every script piece appended between these
// two calls ends up in this single element.
void PageFrame::scriptOpen(std::string& page) const
{
    page += "<script language='javascript'>";
    page += "<!--\n";
}

// The spinner markup written after the body opens calls hideSpinner at once, so this must already
// be on the page by then.
void PageFrame::spinnerFunctions(std::string& page) const
{
    page += "function hideSpinner(){";
    page += "document.getElementById('spinner').style.display = 'none';";
    page += "}\n";
    page += "function showSpinner(){";
    page += "document.getElementById('spinner').style.display = '';";
    page += "}\n";
}

void PageFrame::uploadSettings(std::string& page, const std::string& dirName) const
{
    // Only a visitor who may upload gets the upload client and its address.
    if (!m_write)
        return;
    // The folder name goes into a query value: encoded, it cannot split the
    // query. The upload finds the folder from it, so no server path is shown.
    std::string address = "/app/quorvalepro/upload?appname=quorvalepro&expandzip=0&dirname=";
    address += WebText::encodeName(dirName);
    address += "&sharename=";
    address += WebText::encodeName(m_shareName);
    address += "&";
    // The guest's address authentication comes last in the query, after the share name.
    address += Mavrin::API::ProfileManager::generateURLAuth(m_guestName);

    page += "var swfu;";
    page += "window.onload = function() {\t\t\tvar settings = {\t\t\t\tflash_url : "
            "\"/app/quorvalepro/swfupload/swfupload.swf\",\t\t\t\tupload_url: \"";
    // Escaped for the double-quoted script string it sits in.
    page += WebText::escapeScript(address);
    page += "\",";
    // The tail closes the settings, creates the upload client on window.onload and defines
    // toggleLayer. Readers get none of this, and in the shown code only uploadBox, which is also
    // written only for writers, calls toggleLayer.
    page += UPLOAD_SETTINGS_TAIL;
}

// Ends the script comment, the script and the head, then opens the body, so everything appended
// after this is body content.
void PageFrame::scriptClose(std::string& page) const
{
    page += "//-->";
    page += "</script>";
    page += "</head>\r\n\r\n";
    page += "<body>\r\n\r\n";
}

// A positioned loader image, hidden at once by the script that follows it.
void PageFrame::spinner(std::string& page) const
{
    page += "<div id='spinner' style='position: absolute; top: 190px; left:320px;z-index:20;'><img src='";
    page += m_baseURL;
    page += "/small_loader.gif' alt='Loading'/></img></div>";
    page += "<script type='text/javascript'> hideSpinner();</script>";
}

void PageFrame::wrappers(std::string& page) const
{
    PageHead::wrappers(page);
}

// The logo links to the share's top at base address/share/name/. A set QuorvaleLogo customization
// wins. Otherwise, a stored header other than empty or "DEFAULT_IMAGE" shows as title text
// together with a powered-by link. Anything else gets the default logo.
void PageFrame::logo(std::string& page) const
{
    const std::string top =
        Mavrin::Util::htmlEscape(m_baseURL + "/share/" + linkPath(m_shareName) + "/");
    if (Mavrin::CustomizationManager()->getCustomizationValue("QuorvaleLogo"))
    {
        PageHead::logoLink(page, "mavrin_quorvale_logo_custom", top, m_productName, "");
    }
    else if (!m_customHeader.empty() && m_customHeader != "DEFAULT_IMAGE")
    {
        PageHead::logoLink(page, "vesko_title_text", top, m_productName, m_customHeader);
        page += "<a class='mavrin_powered_logo' title='Mavrin' href='";
        page += getProductWebsite();
        page += "'><span>MAVRIN</span></a>";
    }
    else
    {
        PageHead::logoLink(page, "mavrin_quorvale_logo", top, m_productName, "");
    }
}

void PageFrame::menuOpen(std::string& page) const
{
    page += "<div id=\"header_text\">";
    page += "<ul>";
    page += "<li><div class='homeicon'><a href='/ui/guest/index.html' title='Home' "
            "style='padding-top:5px'>Home</a></div></li>";
}

// Writers only. The link swaps the upload layer with itself. The layer's Close button swaps them
// back and reloads, so newly uploaded files show in the page.
void PageFrame::uploadBox(std::string& page) const
{
    if (!m_write)
        return;
    page += "<li><div align='right'>";
    page += "<div id=\"swfcontent_link\" style=\"display: block;\" class='uploadicon'>";
    page += "<a href=\"javascript:toggleLayer('swf_content'); toggleLayer('swfcontent_link');\" title=\"Upload a "
            "File\" style='padding-top:5px'>Upload File</a>";
    page += "</div>";
    page += UPLOAD_LAYER;
    page += "</div></li>";
}

// Opens the status page with the "zipit" query in a small window with no toolbar or menu bar.
void PageFrame::zipItem(std::string& page) const
{
    page += "<li><div class='downloadzip'><a href='javascript:void(0)' onClick=\"window.open('";
    page += m_baseURL;
    page += "/status/status.html?zipit','statusWindow',                    "
            "'width=400,height=200,toolbar=no,location=no,directories=no,status=no,menubar=no,scrollbars=no,"
            "copyhistory=yes,resizable=no');\" style='padding-top:5px'>";
    page += translate("Download Zip");
    page += "</a></div></li>";
}

void PageFrame::headerClose(std::string& page) const
{
    page += "</ul>             </div>";
    page += "</div><br/><br/>";
}

// Script close first, since everything after it is body markup. Then the spinner, wrappers, logo
// and the menu with its home, upload and zip items, and finally the closed header.
void PageFrame::closeScriptAndHeader(std::string& page) const
{
    scriptClose(page);
    spinner(page);
    wrappers(page);
    logo(page);
    menuOpen(page);
    uploadBox(page);
    zipItem(page);
    headerClose(page);
}

// Shows the peer's display name escaped, then the current local time in HTTP date format.
// musicListPage looks up the link tail written here by its exact text.
void PageFrame::footer(std::string& page) const
{
    page += "<div class=\"footer\" role=\"contentinfo\">\r\n";
    page += "<b>";
    page += Mavrin::Util::htmlEscape(Mavrin::API::ProfileManager::getPeerID().displayName);
    page += " used ";
    page += m_productName;
    page += " to share this folder (and <a href=\"";
    page += getProductWebsite();
    page += "\" style=\"color: gray; text-decoration: underline;\">you can too</a>). </b> &nbsp;<br/>";
    page += Poco::DateTimeFormatter::format(Poco::LocalDateTime(), Poco::DateTimeFormat::HTTP_FORMAT);
    page += ".</div>\r\n\r\n</div\r\n\r\n>";
}

// Writers get the force_auth image just before the body ends.
void PageFrame::close(std::string& page) const
{
    if (m_write)
    {
        page += "<img src='";
        page += m_baseURL;
        page += "/force_auth.gif' alt=''/></img>";
    }
    page += "</body></html>";
}

} // namespace Quorvale
} // namespace Mavrin
