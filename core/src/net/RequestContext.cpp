/*
 * Derives per-request facts from the parsed head: whether it came from another site, the peer as
 * the access log prints it, and the HTTPRequest row handed to a plug-in.
 */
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
    // SocketAddress puts brackets around v6 addresses, and it throws when it cannot parse
    // clientIP. In that case the text is joined by hand, without brackets.
    try
    {
        return Poco::Net::SocketAddress(clientIP, static_cast<Poco::UInt16>(clientPort)).toString();
    }
    catch (const Poco::Exception&)
    {
        return clientIP + ":" + std::to_string(clientPort);
    }
}

void RequestContext::fillRequestRow(boost::shared_ptr<Mavrin::Data::Message>& message) const
{
    Mavrin::Data::VariantRow& row = (*message)["HTTPRequest"];
    row["HTTPRequest"] = Mavrin::Data::VariantField(target.query);
    row["HTTPMethod"] = Mavrin::Data::VariantField(method);
    row["HTTPFullURL"] = Mavrin::Data::VariantField(target.rawPath);
    // The row lacks both credential fields when no usable Basic header was read.
    if (credentials.present)
    {
        row["CRED_SCHEME"] = Mavrin::Data::VariantField(credentials.scheme);
        row["CRED_INFO"] = Mavrin::Data::VariantField(credentials.info);
    }
    row["HTTPHostIP"] = Mavrin::Data::VariantField(clientIP);
    row["HTTPClientIP"] = Mavrin::Data::VariantField(clientIP);
    row["HTTPClientPort"] = Mavrin::Data::VariantField(clientPort);
    row["HTTPServerIP"] = Mavrin::Data::VariantField(serverIP);
    row["HTTPServerPort"] = Mavrin::Data::VariantField(serverPort);
    if (has("user-agent"))
        row["HTTPUserAgent"] = Mavrin::Data::VariantField(header("user-agent"));
    std::string host = header("host");
    // "name:port" and "[v6]:port" lose the port; a bare v6 literal has no brackets.
    if (!host.empty() && host[0] == '[')
    {
        // An unclosed bracket leaves the value whole.
        const std::string::size_type close = host.find(']');
        host = close == std::string::npos ? host : host.substr(1, close - 1);
    }
    else if (host.find(':') != std::string::npos && host.find(':') == host.rfind(':'))
    {
        host.erase(host.find(':'));
    }
    row["HTTPHostName"] = Mavrin::Data::VariantField(host);
}

} // namespace Net
} // namespace Mavrin
