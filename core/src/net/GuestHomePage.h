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
