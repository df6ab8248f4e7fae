#include "net/CrossSite.h"

#include <Poco/String.h>

namespace Mavrin {
namespace Net {

namespace {

bool allDigits(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

bool parseAuthority(const std::string& text, Authority& out)
{
    if (text.empty())
        return false;
    std::string::size_type hostEnd;
    if (text[0] == '[')
    {
        hostEnd = text.find(']');
        if (hostEnd == std::string::npos)
            return false;
        ++hostEnd;
    }
    else
    {
        hostEnd = text.find(':');
        if (hostEnd == std::string::npos)
            hostEnd = text.size();
    }
    out.host = Poco::toLower(text.substr(0, hostEnd));
    out.port.clear();
    if (out.host.empty() || out.host == "[]")
        return false;
    for (char c : out.host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\')
            return false;
    if (hostEnd == text.size())
        return true;
    if (text[hostEnd] != ':')
        return false;
    out.port = text.substr(hostEnd + 1);
    if (!allDigits(out.port))
        return false;
    // "080" and "80" are one port.
    out.port = std::to_string(std::stoi(out.port));
    return true;
}

namespace {

// The authority of an absolute http(s) address ("scheme://[user@]authority[/...]"),
// with the scheme's default port filled in.
bool parseOrigin(const std::string& url, Authority& out)
{
    const std::string::size_type colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    const std::string scheme = Poco::toLower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return false;
    const std::string::size_type start = colon + 3;
    std::string::size_type end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    std::string authority = url.substr(start, end - start);
    const std::string::size_type at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!parseAuthority(authority, out))
        return false;
    if (out.port.empty())
        out.port = scheme == "https" ? "443" : "80";
    return true;
}

// An Origin or Referer sent at all must name the Host's own host and port.
bool sameAuthority(const Authority& host, const std::string& url)
{
    Authority other;
    if (!parseOrigin(url, other) || other.host != host.host)
        return false;
    // A Host without a port is reached on the default port of the scheme used.
    return host.port.empty() ? other.port == "80" || other.port == "443" : other.port == host.port;
}

} // namespace

bool isCrossSiteRequest(const std::string& host, const std::string& secFetchSite, const std::string& origin,
                        const std::string& referer)
{
    const std::string site = Poco::toLower(Poco::trim(secFetchSite));
    if (site == "cross-site" || site == "same-site")
        return true;
    const std::string sentOrigin = Poco::trim(origin);
    const std::string sentReferer = Poco::trim(referer);
    if (sentOrigin.empty() && sentReferer.empty())
        return false;
    // Anything sent that cannot be shown to be this host counts as another
    // site: "null" origins, other schemes, malformed values, no Host.
    Authority own;
    if (!parseAuthority(Poco::trim(host), own))
        return true;
    if (!sentOrigin.empty() && !sameAuthority(own, sentOrigin))
        return true;
    if (!sentReferer.empty() && !sameAuthority(own, sentReferer))
        return true;
    return false;
}

bool crossSiteKeepsCredentials(const std::string& method, const RequestTarget& target)
{
    return (method == "GET" || method == "HEAD") && target.isApp && RequestMapper::isShareAddress(target.operation);
}

} // namespace Net
} // namespace Mavrin
