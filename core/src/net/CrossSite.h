#ifndef MAVRIN_NET_CROSSSITE_H
#define MAVRIN_NET_CROSSSITE_H

#include <string>

#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

// Host and port of an authority: host lower-case, port "" when none was
// given ("080" and "80" are one port).
struct Authority
{
    std::string host;
    std::string port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; false when it is none of them.
bool parseAuthority(const std::string& text, Authority& out);
// True when a browser sent the request from another site: Sec-Fetch-Site
// "cross-site" or "same-site", or an Origin or Referer whose host and port
// differ from the Host header (default ports filled in).
bool isCrossSiteRequest(const std::string& host, const std::string& secFetchSite, const std::string& origin,
                        const std::string& referer);
// A GET or HEAD of a share page (operation "share/...") keeps its credentials
// even when cross-site, so a link in a mail still opens a private share.
bool crossSiteKeepsCredentials(const std::string& method, const RequestTarget& target);

} // namespace Net
} // namespace Mavrin

#endif
