#ifndef MAVRIN_UTIL_XMLTEXT_H
#define MAVRIN_UTIL_XMLTEXT_H

#include <string>

#include <tinyxml.h>

namespace Mavrin {
namespace Util {

// The escaping every XML text of the system uses (the records' forms too).
inline std::string xmlEscape(const std::string& text)
{
    std::string escaped;
    TiXmlBase::EncodeString(text, &escaped);
    return escaped;
}

} // namespace Util
} // namespace Mavrin

#endif
