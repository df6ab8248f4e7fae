/*
 * Works out the URL under which this server can be reached. A configured PublicBaseURL wins.
 * Otherwise the URL is built from the bind address and the port actually bound. A wildcard address
 * is replaced by the first private IPv4 address of a network interface, or by loopback when there
 * is none.
 */
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/NumberFormatter.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Util {

std::string getPublicBaseURL()
{
    const System::Settings& settings = Mavrin::Settings();
    std::string configured = trim(settings.getString("PublicBaseURL", ""));
    while (!configured.empty() && configured.back() == '/')
        configured.pop_back();
    if (!configured.empty())
        return configured;

    std::string host = settings.httpBindAddress();
    Poco::Net::IPAddress address;
    // A host name that is not an IP address goes into the URL as given.
    if (Poco::Net::IPAddress::tryParse(host, address))
    {
        // Nobody can reach "0.0.0.0"; name an address the server does listen on.
        if (address.isWildcard())
        {
            std::string privateAddress;
            host = getPrivateIPAddress(privateAddress) ? privateAddress : std::string("127.0.0.1");
        }
        else if (address.family() == Poco::Net::IPAddress::IPv6)
            host = "[" + host + "]";
    }
    // The port actually bound (port 0 in the settings means "any free port").
    return "http://" + host + ":" + Poco::NumberFormatter::format(Mavrin::API::ProfileManager::getHTTPPort());
}

std::string getPrivateIPAddress()
{
    std::string address;
    getPrivateIPAddress(address);
    return address;
}

bool getPrivateIPAddress(std::string& address)
{
    try
    {
        for (const Poco::Net::NetworkInterface& networkInterface : Poco::Net::NetworkInterface::list())
        {
            for (const auto& entry : networkInterface.addressList())
            {
                const Poco::Net::IPAddress& candidate = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
                // The first site-local IPv4 address (10/8, 172.16/12, 192.168/16) in interface
                // order wins.
                if (candidate.family() == Poco::Net::IPAddress::IPv4 && candidate.isSiteLocal() &&
                    !candidate.isLoopback())
                {
                    address = candidate.toString();
                    return true;
                }
            }
        }
    }
    catch (const Poco::Exception&)
    {
        // A machine whose interfaces cannot be listed has no private address to offer.
    }
    return false;
}

} // namespace Util
} // namespace Mavrin
