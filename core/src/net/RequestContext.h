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
};

// An open file whose bytes a response sends; closed with the last reference.
struct FileBody
{
    explicit FileBody(int descriptor) : fd(descriptor) {}
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    int fd;
    unsigned long long offset = 0;
    unsigned long long length = 0;
};

// Posts its message when the last copy goes: a file send reports its end
// exactly once, whether it finished, failed or the client went away.
class SendCompletion
{
public:
    explicit SendCompletion(const boost::shared_ptr<Mavrin::Data::Message>& message) : m_message(message) {}
    ~SendCompletion();
    SendCompletion(const SendCompletion&) = delete;
    SendCompletion& operator=(const SendCompletion&) = delete;

private:
    boost::shared_ptr<Mavrin::Data::Message> m_message;
};

// A body made piece by piece while it is sent: the connection asks a worker
// for the next piece once the last one has left, so the whole answer is never
// in memory and a slow reader holds no worker in between.
class ReplyStream
{
public:
    virtual ~ReplyStream() = default;
    // Appends the next piece (some tens of KB) to out, on a worker thread, one
    // call at a time; false once nothing follows. A throw ends the connection.
    virtual bool next(std::string& out) = 0;
};

// One response as the front sends it.
struct Reply
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8"; // "" for none
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: text, or bytes kept alive by the message that holds them.
    std::string text;
    boost::shared_ptr<Mavrin::Data::Message> owner;
    const char* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<FileBody> file;
    std::shared_ptr<SendCompletion> completion;
    // Sent chunked (close-delimited to HTTP/1.0 clients) in place of the above.
    std::shared_ptr<ReplyStream> stream;
    bool close = false;

    void set(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
    const char* bodyData() const { return data ? data : text.data(); }
    std::size_t bodySize() const { return data ? size : text.size(); }
};

} // namespace Net
} // namespace Mavrin

#endif
