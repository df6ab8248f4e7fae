#ifndef MAVRIN_QUORVALE_ERRORPAGES_H
#define MAVRIN_QUORVALE_ERRORPAGES_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The error pages of the share pages, styled by the plug-in's style sheet.
class ErrorPages
{
public:
    explicit ErrorPages(const std::string& css) : m_css(css) {}

    // The fixed page of a missing share for an empty message, otherwise a
    // styled page showing the message (escaped).
    std::string getErrorHTML(const std::string& message) const;
    // The page of a file or folder the share does not hold (or hides): it
    // names it (escaped) and links to shareTop, the address of the share's top.
    std::string getMissingItemHTML(const std::string& name, const std::string& shareTop) const;
    // A short page of one line of text (escaped), for refusals.
    static std::string shortPage(const std::string& text);

private:
    std::string m_css;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
