#include "Mavrin/Data/GuestUserManager.h"

#include "data/GuestUserStore.h"

namespace Mavrin {
namespace Data {

// Every instance works on the one process-wide store, so plug-ins that each
// hold their own manager see the same guests.
GuestUserManager::GuestUserManager() {}

GuestUserManager::~GuestUserManager() {}

int GuestUserManager::getGuestUserId(const std::string& name)
{
    return GuestUserStore::instance().findId(name);
}

bool GuestUserManager::guestUserAdd(GuestUser& user)
{
    return GuestUserStore::instance().add(user);
}

bool GuestUserManager::guestUserUpdate(const GuestUser& user)
{
    return GuestUserStore::instance().update(user);
}

boost::shared_ptr<GuestUser> GuestUserManager::guestUserGet(int id)
{
    return GuestUserStore::instance().get(id);
}

bool GuestUserManager::guestUserDelete(int id)
{
    return GuestUserStore::instance().remove(id);
}

std::vector<boost::shared_ptr<GuestUser>> GuestUserManager::guestUserCollectionGet()
{
    return GuestUserStore::instance().all();
}

} // namespace Data
} // namespace Mavrin
