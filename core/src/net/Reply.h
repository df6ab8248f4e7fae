#ifndef MAVRIN_NET_REPLY_H
#define MAVRIN_NET_REPLY_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace Net {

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

// A header value without control characters (no header splitting), and
// without the characters of alsoDropped.
std::string headerSafe(const std::string& text, const std::string& alsoDropped = std::string());

} // namespace Net
} // namespace Mavrin

#endif
