#include "net/RequestContext.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include "net/CrossSite.h"

namespace Mavrin {
namespace Net {

bool RequestContext::fromOtherSite() const
{
    return isCrossSiteRequest(header("host"), header("sec-fetch-site"), header("origin"), header("referer"));
}

std::string RequestContext::peerText() const
{
    try
    {
        return Poco::Net::SocketAddress(clientIP, static_cast<Poco::UInt16>(clientPort)).toString();
    }
    catch (const Poco::Exception&)
    {
        return clientIP + ":" + std::to_string(clientPort);
    }
}

} // namespace Net
} // namespace Mavrin
