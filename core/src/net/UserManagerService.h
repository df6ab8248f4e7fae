#ifndef MAVRIN_NET_USERMANAGERSERVICE_H
#define MAVRIN_NET_USERMANAGERSERVICE_H

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageEventInfo.h"

namespace Mavrin {
namespace Net {

// The core service "UserManager": answers the guests' downloads
// ("downloadfile", query "filepath") and picture views ("getfsthumbimage",
// "getfsslideimage", query "name") that a plug-in forwarded with
// "GUESTACCESS"/"ALLOW" 1: a file send, or a JPEG from the picture cache.
// Anything without that permission is refused with 403.
class UserManagerService
{
public:
    UserManagerService();
    ~UserManagerService();

    bool start();
    void stop();

    // The answer to one forwarded request (built, not posted).
    static boost::shared_ptr<Mavrin::Data::Message> answerFor(const Mavrin::Data::Message& request);

private:
    void onMessage(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);

    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    bool m_registered;
};

} // namespace Net
} // namespace Mavrin

#endif
