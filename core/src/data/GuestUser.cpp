#include "Mavrin/Data/GuestUser.h"

namespace Mavrin {
namespace Data {

namespace {

std::string escapeXML(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped.push_back(c); break;
        }
    }
    return escaped;
}

} // namespace

std::string GuestUser::toXML() const
{
    return "<user><userid>" + std::to_string(m_id) + "</userid><username>" + escapeXML(m_name) +
           "</username></user>";
}

} // namespace Data
} // namespace Mavrin
