/*
 * Forwards the API's guest lookups to the GuestUserStore singleton: the id of a guest by name, or
 * by name and password, one guest by id, and all guests.
 */
#include "Mavrin/API/GuestUserManager.h"

#include "data/GuestUserStore.h"

namespace Mavrin {
namespace API {
namespace GuestUserManager {

int getGuestUserID(const std::string& name)
{
    return Mavrin::Data::GuestUserStore::instance().findId(name);
}

int getGuestUserID(const std::string& name, const std::string& password)
{
    return Mavrin::Data::GuestUserStore::instance().findId(name, password);
}

boost::shared_ptr<Mavrin::Data::GuestUser> guestUserGet(int id)
{
    return Mavrin::Data::GuestUserStore::instance().get(id);
}

std::vector<boost::shared_ptr<Mavrin::Data::GuestUser>> guestUserCollectionGet()
{
    return Mavrin::Data::GuestUserStore::instance().all();
}

} // namespace GuestUserManager
} // namespace API
} // namespace Mavrin
