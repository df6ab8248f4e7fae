/*
 * Appends the opening pieces of a plug-in page to the caller's string, in whatever order the
 * caller chooses. Each static method adds only its own markup at the end of page and writes no
 * whitespace around it, so the caller keeps control of the gaps between pieces.
 */
#include "support/PageHead.h"

#include "Mavrin/System/PoManager.h"

namespace Mavrin {
namespace Quorvale {

const char* const PageHead::COMPATIBLE = "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />";
const char* const PageHead::CONTENT_TYPE = "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />";
const char* const PageHead::VIEWPORT = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />";
const char* const PageHead::ICON = "<link rel=\"icon\" type=\"image/x-icon\" href=\"/app/quorvalepro/favicon.ico\" />";

void PageHead::html(std::string& page)
{
    page += "<html lang=\"";
    // The tag is read from PoManager each time a page is built, so the attribute follows whichever
    // catalogue is loaded at that moment.
    page += Mavrin::PoManager()->languageTag();
    page += "\">";
}

void PageHead::title(std::string& page, const std::string& text)
{
    page += "<title>";
    page += text;
    page += "</title>";
}

void PageHead::style(std::string& page, const std::string& css, const char* gap)
{
    page += "<style type=\"text/css\">";
    // gap is appended as a C string, so it must not be null; an empty string puts the CSS right
    // after the tag.
    page += gap;
    page += css;
    page += "</style>";
}

void PageHead::wrappers(std::string& page)
{
    page += "<div id=\"content_wrapper\">";
    page += "<div id=\"content\">";
    // All three divs are left open, and the code that builds the rest of the page must close them.
    page += "<div id=\"header\" role=\"banner\">";
}

void PageHead::logoLink(std::string& page, const char* cssClass, const std::string& href,
                        const std::string& productName, const std::string& heading)
{
    page += "<a class=\"";
    page += cssClass;
    page += "\" href=\"";
    page += href;
    page += "\" title=\"";
    page += productName;
    // For example, productName "Foo" gives the title "Foo Quorvale".
    page += " Quorvale\"><span>";
    page += heading;
    page += "</span></a>";
}

} // namespace Quorvale
} // namespace Mavrin
