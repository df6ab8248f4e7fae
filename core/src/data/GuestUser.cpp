/*
 * Turns a guest user into a small XML element holding its numeric id and its XML-escaped name.
 */
#include "Mavrin/Data/GuestUser.h"

#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Data {

std::string GuestUser::toXML() const
{
    return "<user><userid>" + std::to_string(m_id) + "</userid><username>" + Mavrin::Util::xmlEscape(m_name) +
           "</username></user>";
}

} // namespace Data
} // namespace Mavrin
