/*
 * Builds users of the legacy USER table and writes each one as a small "<user>" XML element that
 * carries only the id and the escaped name, never the password.
 */
#include "store/QuorvaleUser.h"

#include <sstream>

#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Quorvale {

QuorvaleUser::QuorvaleUser() : userid(0) {}

QuorvaleUser::QuorvaleUser(const std::string& username_, const std::string& password_)
    : userid(0), username(username_), password(password_)
{
}

QuorvaleUser::QuorvaleUser(int userid_, const std::string& username_, const std::string& password_)
    : userid(userid_), username(username_), password(password_)
{
}

QuorvaleUser::~QuorvaleUser() {}

std::string QuorvaleUser::toXML()
{
    std::ostringstream xml;
    // The name goes through xmlEscape, so a name holding "<" or "&" cannot break the element; the
    // id is an int and needs no escaping.
    xml << "<user><userid>" << userid << "</userid><username>" << Mavrin::Util::xmlEscape(username) << "</username></user>";
    return xml.str();
}

} // namespace Quorvale
} // namespace Mavrin
