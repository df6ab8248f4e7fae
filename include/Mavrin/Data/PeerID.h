#ifndef MAVRIN_DATA_PEERID_H
#define MAVRIN_DATA_PEERID_H

#include <string>

#include <Poco/Net/SocketAddress.h>

namespace Mavrin {
namespace Data {

// Identity of this device's owner: profile id, device name, e-mail, display name
// and the address the web front listens on.
class PeerID
{
public:
    PeerID() {}
    PeerID(const std::string& id, const std::string& device, const std::string& email, const std::string& display,
           const Poco::Net::SocketAddress& addr)
        : profileId(id), deviceName(device), emailId(email), displayName(display), address(addr)
    {
    }
    virtual ~PeerID() {}

    std::string profileId;
    std::string deviceName;
    std::string emailId;
    std::string displayName; // shown in the share pages' footer
    Poco::Net::SocketAddress address;
};

} // namespace Data
} // namespace Mavrin

#endif
