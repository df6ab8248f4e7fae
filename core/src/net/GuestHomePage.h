#ifndef MAVRIN_NET_GUESTHOMEPAGE_H
#define MAVRIN_NET_GUESTHOMEPAGE_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace Net {

// The page a guest reaches through the share pages' "Home" link.
namespace GuestHomePage {

// The message that asks the share plug-in for the shares of a guest logged
// in through the core, or null when no share plug-in is loaded.
boost::shared_ptr<Mavrin::Data::Message> listingRequest(const Mavrin::Data::AuthKey& key,
                                                        const std::string& guestName);
// The message that asks the share plug-in for its login challenge, or null
// when no share plug-in is loaded. The home page challenges in the realm of
// that answer, so that one login opens the home page and the shares alike.
boost::shared_ptr<Mavrin::Data::Message> realmRequest();
// The realm the answer challenges in; fallback when it names none.
std::string realmOf(const boost::shared_ptr<Mavrin::Data::Message>& answer, const std::string& fallback);
// The page: the guest's shares as links when `listing` is the plug-in's
// answer, else the page that says there is nothing to list and offers the
// login.
std::string render(const boost::shared_ptr<Mavrin::Data::Message>& listing, const std::string& guestName);

// The address of the login link: the same page, which challenges for the
// core's credentials when asked with this query.
extern const char* const LOGIN_QUERY;

} // namespace GuestHomePage
} // namespace Net
} // namespace Mavrin

#endif
