#ifndef MAVRIN_QUORVALE_PAGEHEAD_H
#define MAVRIN_QUORVALE_PAGEHEAD_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The pieces that open every page of the plug-in (folder pages and error
// pages): the head's elements, the style block, the frame's wrappers and the
// logo link. Each page keeps its own blanks between them, which browsers and
// cached copies have seen for years, so the pieces carry none.
class PageHead
{
public:
    static const char* const COMPATIBLE;
    static const char* const CONTENT_TYPE;
    // Without it a phone lays the page out at desktop width and shrinks the text.
    static const char* const VIEWPORT;
    // Linked, so the browser does not ask for /favicon.ico, which the core does not serve.
    static const char* const ICON;

    // "<html lang=...>" with the tag of the catalogue in use.
    static void html(std::string& page);
    static void title(std::string& page, const std::string& text);
    // The style sheet inlined, gap standing before it.
    static void style(std::string& page, const std::string& css, const char* gap);
    // Opens "content_wrapper", "content" and "header", the page's banner.
    static void wrappers(std::string& page);
    // The logo link: its title is the product's, href is written as given.
    // The logo is no heading: the page's heading names what it shows.
    static void logoLink(std::string& page, const char* cssClass, const std::string& href,
                         const std::string& productName, const std::string& heading);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
