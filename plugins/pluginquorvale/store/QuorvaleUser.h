#ifndef MAVRIN_QUORVALE_QUORVALEUSER_H
#define MAVRIN_QUORVALE_QUORVALEUSER_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// A user of the legacy USER table of older share databases, read once to move
// it into the core's guest users. The password is never written out.
class QuorvaleUser
{
public:
    QuorvaleUser();
    QuorvaleUser(const std::string& username, const std::string& password);
    QuorvaleUser(int userid, const std::string& username, const std::string& password);
    virtual ~QuorvaleUser();

    // "<user>" element: id and escaped name.
    std::string toXML();

    int userid;
    std::string username;
    std::string password;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
