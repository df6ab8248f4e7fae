#include <string>

#include "support/ErrorPages.h"
#include "support/PageHead.h"
#include "support/Product.h"
#include "support/WebText.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Quorvale {

std::string ErrorPages::getErrorHTML(const std::string& message) const
{
    const std::string product = getProductName();
    std::string page;
    if (message.empty())
    {
        // The page of an unknown share, in the frame and style of the share pages.
        // The style sheet is linked, not inlined: the browser has it from the share pages already.
        page += "<html><head>";
        PageHead::title(page, "Mavrin - Quorvale Error");
        page += PageHead::ICON;
        page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
        page += baseURL();
        page += "/quorvalepro.css\" /></head><body>";
        PageHead::wrappers(page);
        PageHead::logoLink(page, "mavrin_quorvale_logo", "/ui/guest/index.html", product, "");
        page += "</div>";
        page += "<div id=\"quorvale_box\" class=\"missing_share\"><h2>";
        page += product;
        page += " Quorvale was unable to find the page you are looking for.</h2>";
        page += "<!-- MESSAGE: Missing or Incorrect Share -->";
        page += "This could be due to a number of reasons: <br>";
        page += "<ul>";
        page += "<li>The share does not exist </li>";
        page += "<li>The share might have been removed</li>";
        page += "<li>The share might have expired</li>";
        page += "<li>There was an internal error</li>";
        page += "</ul>";
        page += "</div></div></div>";
        page += "</body></html>";
        return page;
    }

    const std::string shown = Mavrin::Util::htmlEscape(message);
    page += "<html>";
    page += "<head>";
    PageHead::title(page, "Mavrin - Quorvale Error");
    page += PageHead::ICON;
    PageHead::style(page, m_css, "");
    page += "</head><body>";
    page += "<!-- MESSAGE:";
    page += shown;
    page += "-->";
    PageHead::wrappers(page);
    PageHead::logoLink(page, "mavrin_quorvale_logo", baseURL() + "/", product, product + " Quorvale");
    page += "</div>";
    page += "<div id=\"quorvale_box\">";
    page += "<br /><br /><div style='color: black; font-size: 14px;background:white;'> Following error occurred in "
            "Quorvale in serving your request <br /> </div>";
    page += "<div style='color: red; font-size: 14px;background:white;'><b>";
    page += shown;
    page += "</b><br /><br /></div>";
    page += "\t\t</div>\t\t\t</div>\t\t</div>\t";
    page += "</body></html>";
    return page;
}

} // namespace Quorvale
} // namespace Mavrin
