#ifndef MAVRIN_SYSTEM_LOGTEXT_H
#define MAVRIN_SYSTEM_LOGTEXT_H

#include <string>

namespace Mavrin {
namespace System {
namespace LogText {

// Outside text (operation names come from URLs) made safe for one log line:
// control characters shown as "?", bounded in length.
inline std::string clean(const std::string& text, std::string::size_type maxLength = 200)
{
    std::string result;
    result.reserve(text.size() < maxLength ? text.size() : maxLength + 3);
    for (std::string::size_type i = 0; i < text.size(); ++i)
    {
        if (result.size() >= maxLength)
        {
            result += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        result += (c < 0x20 || c == 0x7f) ? '?' : text[i];
    }
    return result;
}

inline std::string quoted(const std::string& text)
{
    return "'" + clean(text) + "'";
}

} // namespace LogText
} // namespace System
} // namespace Mavrin

#endif
