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

private:
    std::string m_css;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
