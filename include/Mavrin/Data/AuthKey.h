#ifndef MAVRIN_DATA_AUTHKEY_H
#define MAVRIN_DATA_AUTHKEY_H

#include <string>

namespace Mavrin {
namespace Data {

// Who a message comes from: source and role decide what a plug-in allows;
// 100/100 is the owner or the core itself, 70/30 a guest, 70/0 anonymous web.
class AuthKey
{
public:
    typedef int AuthSource;
    typedef int AuthRole;
    typedef int AuthLocation;

    // The values the core hands out.
    static const AuthSource SOURCE_FULL = 100; // the owner or the core itself
    static const AuthSource SOURCE_WEB = 70;   // a request from the web front
    static const AuthRole ROLE_OWNER = 100;
    static const AuthRole ROLE_GUEST = 30;
    static const AuthRole ROLE_ANONYMOUS = 0;
    static const AuthLocation LOCATION_INTERNAL = 100; // a message the system made itself

    AuthKey() : source(0), role(0), location(0), flags(0) {}
    AuthKey(AuthSource s, AuthRole r, AuthLocation l, const std::string& u)
        : source(s), role(r), location(l), flags(0), user(u)
    {
    }

    AuthSource source;
    AuthRole role;
    AuthLocation location;
    int flags; // reserved for the core
    std::string user;
};

} // namespace Data
} // namespace Mavrin

#endif
