#ifndef MAVRIN_NET_REQUESTCONTEXT_H
#define MAVRIN_NET_REQUESTCONTEXT_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/Message.h"
#include "net/LoginGuard.h"
#include "net/Reply.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

// Everything the front knows about one request once its head is read.
struct RequestContext
{
    std::string method;
    std::string uri;   // the request target as sent
    int version = 11;  // 10 or 11
    RequestTarget target;
    std::map<std::string, std::string> headers; // names lower-case; repeated fields joined with ", "

    std::string clientIP;
    int clientPort = 0;
    std::string serverIP;
    int serverPort = 0;

    bool chunked = false;
    long long contentLength = -1; // -1: none sent
    std::string body;             // a form's body, once read

    Credentials credentials;
    bool crossSite = false; // from another site's page: its credentials were set aside
    LoginGuard::Verdict verdict = LoginGuard::ANONYMOUS;
    Mavrin::Data::AuthKey key = LoginGuard::anonymousKey();

    bool hasBody() const { return chunked || contentLength > 0; }
    bool isHead() const { return method == "HEAD"; }
    bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
    std::string header(const std::string& lowerName) const
    {
        std::map<std::string, std::string>::const_iterator it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
    // A browser sent it from another site's page (Sec-Fetch-Site, Origin or Referer).
    bool fromOtherSite() const;
    // "ip:port" as the access log writes the peer ("[v6]:port").
    std::string peerText() const;
    // Fills row "HTTPRequest" of a message to a plug-in (query, method, URL,
    // credentials, addresses, user agent).
    void fillRequestRow(boost::shared_ptr<Mavrin::Data::Message>& message) const;
};

} // namespace Net
} // namespace Mavrin

#endif
