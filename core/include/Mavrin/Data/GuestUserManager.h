#ifndef MAVRIN_DATA_GUESTUSERMANAGER_H
#define MAVRIN_DATA_GUESTUSERMANAGER_H

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/GuestUser.h"

namespace Mavrin {
namespace Data {

// An instance handle on the core's guest users (stored under profile/core/
// with salted PBKDF2-SHA256 hashes). Ids below 1 mean none.
class GuestUserManager
{
public:
    GuestUserManager();
    ~GuestUserManager();

    int getGuestUserId(const std::string& name);
    // Gives the new user its id (set on user); false when the name is taken or invalid.
    bool guestUserAdd(GuestUser& user);
    // Renames and, when the password is not empty, sets a new password.
    bool guestUserUpdate(const GuestUser& user);
    // Null when no guest has that id; the password is never filled in.
    boost::shared_ptr<GuestUser> guestUserGet(int id);
    bool guestUserDelete(int id);
    std::vector<boost::shared_ptr<GuestUser>> guestUserCollectionGet();
};

} // namespace Data
} // namespace Mavrin

#endif
