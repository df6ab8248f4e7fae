#ifndef MAVRIN_API_GUESTUSERMANAGER_H
#define MAVRIN_API_GUESTUSERMANAGER_H

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/GuestUser.h"

namespace Mavrin {
namespace API {

// The core's guest users; -1 means none.
namespace GuestUserManager {

int getGuestUserID(const std::string& name);
// -1 for an unknown name or a wrong password.
int getGuestUserID(const std::string& name, const std::string& password);
boost::shared_ptr<Mavrin::Data::GuestUser> guestUserGet(int id);
std::vector<boost::shared_ptr<Mavrin::Data::GuestUser>> guestUserCollectionGet();

} // namespace GuestUserManager
} // namespace API
} // namespace Mavrin

#endif
