/*
 * Builds the HTML error pages of the share pages as whole strings: a page for a missing file or
 * folder, a page for a missing share, a one-line refusal page and a styled page that shows a
 * message. The two missing pages begin with missingPageStart. That start links the external style
 * sheet under baseURL() and leaves the quorvale_box div and main open, so each caller appends its
 * message and then closes them with the same trailing tags. Text supplied by a caller, and each
 * translated text, is HTML-escaped before it is added.
 */
#include <string>

#include "support/ErrorPages.h"
#include "support/PageHead.h"
#include "support/Product.h"
#include "support/WebText.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// The head, header and the box's heading of the pages of what is not there,
// the logo leading to home.
void missingPageStart(std::string& page, const std::string& product, const std::string& home)
{
    PageHead::html(page);
    page += "<head>";
    PageHead::title(page, "Mavrin - Quorvale Error");
    page += PageHead::ICON;
    page += PageHead::VIEWPORT;
    page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
    page += baseURL();
    page += "/quorvalepro.css\" /></head><body>";
    PageHead::wrappers(page);
    PageHead::logoLink(page, "mavrin_quorvale_logo", home, product, "");
    page += "</div>";
    page += "<main><div id=\"quorvale_box\" class=\"missing_share\"><h1>";
    page += product;
    page += " Quorvale was unable to find the page you are looking for.</h1>";
}

// The translation manager gives the text in the current language; callers escape the result,
// because a translation may hold markup characters.
std::string translate(const std::string& text)
{
    return Mavrin::PoManager()->getTranslation(text);
}

} // namespace

std::string ErrorPages::getMissingItemHTML(const std::string& name, const std::string& shareTop) const
{
    const std::string product = getProductName();
    // Escaped once here because it goes into two href attributes: the logo link and the back link.
    const std::string top = Mavrin::Util::htmlEscape(shareTop);
    std::string page;
    missingPageStart(page, product, top);
    page += "<!-- MESSAGE: Missing File or Folder -->";
    page += "<p>";
    // The label is translated first and escaped after, so markup characters in a translation show
    // as text.
    page += Mavrin::Util::htmlEscape(translate("This share holds no file or folder of this name:"));
    page += " <b class=\"missing_name\">";
    // The name comes from the request, so it is escaped before it is shown.
    page += Mavrin::Util::htmlEscape(name);
    page += "</b></p><p><a href=\"";
    page += top;
    page += "\">";
    page += Mavrin::Util::htmlEscape(translate("Back to the top of the share"));
    page += "</a></p>";
    page += "</div></main></div></div>";
    page += "</body></html>";
    return page;
}

std::string ErrorPages::shortPage(const std::string& text)
{
    // Escaped once, then used as both the title and the heading.
    const std::string shown = Mavrin::Util::htmlEscape(text);
    std::string page = "<!doctype html>";
    PageHead::html(page);
    page += "<head>";
    page += PageHead::CONTENT_TYPE;
    page += PageHead::VIEWPORT;
    PageHead::title(page, shown);
    page += "</head><body><main><h1>";
    page += shown;
    page += "</h1></main></body></html>";
    return page;
}

std::string ErrorPages::getErrorHTML(const std::string& message) const
{
    const std::string product = getProductName();
    std::string page;
    if (message.empty())
    {
        // The page of an unknown share, in the frame and style of the share pages.
        // The style sheet is linked, not inlined: the browser has it from the share pages already.
        missingPageStart(page, product, "/ui/guest/index.html");
        // This branch returns its own complete page, so the message-page code below runs only for
        // a non-empty message.
        page += "<!-- MESSAGE: Missing or Incorrect Share -->";
        page += "This could be due to a number of reasons: <br>";
        page += "<ul>";
        page += "<li>The share does not exist </li>";
        page += "<li>The share might have been removed</li>";
        page += "<li>The share might have expired</li>";
        page += "<li>There was an internal error</li>";
        page += "</ul>";
        page += "</div></main></div></div>";
        page += "</body></html>";
        return page;
    }

    // The message is escaped once and then placed twice: in an HTML comment and in the red error
    // box.
    const std::string shown = Mavrin::Util::htmlEscape(message);
    PageHead::html(page);
    page += "<head>";
    PageHead::title(page, "Mavrin - Quorvale Error");
    page += PageHead::ICON;
    page += PageHead::VIEWPORT;
    // Unlike the missing pages, this page inlines the style sheet text given to the constructor
    // instead of linking it.
    PageHead::style(page, m_css, "");
    page += "</head><body>";
    page += "<!-- MESSAGE:";
    page += shown;
    page += "-->";
    PageHead::wrappers(page);
    // Here the logo leads to the plug-in's base address, not to the guest index used by the
    // missing-share page.
    PageHead::logoLink(page, "mavrin_quorvale_logo", baseURL() + "/", product, product + " Quorvale");
    page += "</div>";
    page += "<main><div id=\"quorvale_box\">";
    page += "<br /><br /><h1 style='color: black; font-size: 14px;background:white;'> Following error occurred in "
            "Quorvale in serving your request <br /> </h1>";
    page += "<div style='color: red; font-size: 14px;background:white;'><b>";
    page += shown;
    page += "</b><br /><br /></div>";
    page += "\t\t</div></main>\t\t\t</div>\t\t</div>\t";
    page += "</body></html>";
    return page;
}

} // namespace Quorvale
} // namespace Mavrin
