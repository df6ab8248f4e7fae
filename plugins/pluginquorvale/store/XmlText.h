#ifndef MAVRIN_QUORVALE_XMLTEXT_H
#define MAVRIN_QUORVALE_XMLTEXT_H

#include <string>

#include <tinyxml.h>

namespace Mavrin {
namespace Quorvale {

// Text as it may stand inside an element of the store's XML forms.
inline std::string escapeXml(const std::string& text)
{
    std::string escaped;
    TiXmlBase::EncodeString(text, &escaped);
    return escaped;
}

} // namespace Quorvale
} // namespace Mavrin

#endif
