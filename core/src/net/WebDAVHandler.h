#ifndef MAVRIN_NET_WEBDAVHANDLER_H
#define MAVRIN_NET_WEBDAVHANDLER_H

#include <cstddef>
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "net/Reply.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

class FrontContext;

// Body of a WebDAV request as the handler reads it; calls block the calling
// worker thread (never an I/O thread).
class DavBody
{
public:
    virtual ~DavBody() = default;
    virtual bool present() const = 0;     // Content-Length > 0 or chunked
    virtual long long length() const = 0; // -1 when chunked / unknown
    // Up to size bytes; 0 at the end of the body; -1 when the connection broke or timed out.
    virtual long read(char* buffer, std::size_t size) = 0;
};

struct DavRequest
{
    std::string method;                         // "PROPFIND", ...
    RequestTarget target;                       // from RequestMapper::parseTarget
    std::map<std::string, std::string> headers; // every request header, names lower-case
    // The plug-in check, built by the front: destination plug-in, operation
    // = target.operation, auth values set, row "HTTPRequest" filled like any
    // request. The handler adds "WEBDAV_OPERATION"/"DESTINATION" and posts it
    // (and copies of it) through FrontContext::run (blocking is fine here).
    boost::shared_ptr<Mavrin::Data::Message> check;
    // The plug-in's answer to that check when admit has asked it already.
    boost::shared_ptr<Mavrin::Data::Message> admitted;
};

// WebDAV (classes 1 and 2) on share addresses. The plug-in's check decides
// every request, and for COPY and MOVE the destination too: whether it may go
// on, whether it may write, and which native paths the addresses name.
// Entries hidden from the pages (names starting with ".") are neither listed
// nor reachable.
class WebDAVHandler
{
public:
    // Runs one WebDAV request to the end on a worker thread: asks the plug-in,
    // reads the body through `body`, performs the method, and says what to answer.
    static Reply serve(FrontContext& context, const DavRequest& request, DavBody& body);
    // Asks the plug-in before any of the body is read (on a worker thread):
    // false with the refusal, which closes the connection, when the request
    // may not go on as it asks (no credentials or wrong ones, no such share,
    // no write right); on true, serve takes the answer kept in request.admitted.
    static bool admit(FrontContext& context, DavRequest& request, Reply& refusal);
};

} // namespace Net
} // namespace Mavrin

#endif
