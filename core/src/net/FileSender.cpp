#include "net/FileSender.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Util/Util.h"
#include "net/AnswerWriter.h"
#include "net/FrontContext.h"
#include "util/ETag.h"

namespace Mavrin {
namespace Net {

namespace {

// Types a browser runs script in when the file is opened on its own.
bool isActiveType(const std::string& contentType)
{
    const std::string type = Poco::toLower(contentType.substr(0, contentType.find(';')));
    return type.find("html") != std::string::npos || type.find("xml") != std::string::npos ||
           type.find("svg") != std::string::npos || type.find("javascript") != std::string::npos;
}

// Reads an unsigned decimal; false for anything else or an overflow.
bool readNumber(const std::string& text, unsigned long long& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

FileSender::RangeKind FileSender::parseRange(const std::string& header, unsigned long long size,
                                             unsigned long long& first, unsigned long long& last)
{
    const std::string text = Poco::trim(header);
    if (Poco::icompare(text.substr(0, 6), "bytes=") != 0)
        return WHOLE;
    const std::string spec = Poco::trim(text.substr(6));
    if (spec.find(',') != std::string::npos)
        return WHOLE;
    const std::string::size_type dash = spec.find('-');
    if (dash == std::string::npos)
        return WHOLE;
    const std::string from = Poco::trim(spec.substr(0, dash));
    const std::string to = Poco::trim(spec.substr(dash + 1));
    unsigned long long a = 0, b = 0;
    if (from.empty())
    {
        // Suffix: the last b bytes.
        if (!readNumber(to, b))
            return WHOLE;
        if (b == 0 || size == 0)
            return UNSATISFIABLE;
        first = b >= size ? 0 : size - b;
        last = size - 1;
        return PARTIAL;
    }
    if (!readNumber(from, a))
        return WHOLE;
    if (to.empty())
        b = size == 0 ? 0 : size - 1;
    else if (!readNumber(to, b) || b < a)
        return WHOLE;
    if (a >= size)
        return UNSATISFIABLE;
    first = a;
    last = b >= size ? size - 1 : b;
    return PARTIAL;
}

bool FileSender::send(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response, const std::string& path, const Headers& headers,
                      ResponseRecord& record)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
    {
        AnswerWriter::sendText(context, response, 404, "Not Found", record);
        return true;
    }
    if (!Mavrin::Util::isAllowedFile(path) || !Mavrin::Util::isAllowedPath(path, false, true))
    {
        AnswerWriter::sendText(context, response, 403, "Forbidden", record);
        return true;
    }
    // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open;
    // fstat below refuses anything that is not a regular file.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        AnswerWriter::sendText(context, response, 404, "Not Found", record);
        return true;
    }
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);

    context.prepare(response);
    if (!headers.contentType.empty())
        response.setContentType(AnswerWriter::headerSafe(headers.contentType));
    else
        response.setContentType("application/octet-stream");
    if (!headers.contentDisposition.empty())
        response.set("Content-Disposition", AnswerWriter::headerSafe(headers.contentDisposition));
    if (!headers.cacheControl.empty())
        response.set("Cache-Control", AnswerWriter::headerSafe(headers.cacheControl));
    // A stored page (a guest's upload, say) opened from a share must not run
    // script on the server's own origin, where the owner's credentials are.
    if (isActiveType(headers.contentType))
        response.set("Content-Security-Policy", "sandbox");
    response.set("Accept-Ranges", "bytes");
    const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(info.st_mtime);
    response.set("Last-Modified", Poco::DateTimeFormatter::format(modified, Poco::DateTimeFormat::HTTP_FORMAT));
    response.set("ETag", Mavrin::Util::strongETag(info));

    unsigned long long first = 0, last = size == 0 ? 0 : size - 1;
    RangeKind kind = WHOLE;
    if (request.has("Range"))
        kind = parseRange(request.get("Range"), size, first, last);
    if (kind == UNSATISFIABLE)
    {
        response.set("Content-Range", "bytes */" + std::to_string(size));
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
        response.setContentLength(0);
        response.send();
        record.status = 416;
        return true;
    }
    unsigned long long length = size;
    if (kind == PARTIAL)
    {
        length = last - first + 1;
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
        response.set("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        record.status = 206;
    }
    else
    {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
        record.status = 200;
    }
    response.setContentLength64(static_cast<Poco::Int64>(length));
    std::ostream& out = response.send();
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD)
        return true;
    // The headers must be on the wire before the body bypasses the stream.
    out.flush();
    if (!out.good())
    {
        response.setKeepAlive(false);
        return false;
    }

    Poco::Net::HTTPServerRequestImpl* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl)
        throw Poco::IllegalStateException("request without a socket");
    Poco::Net::StreamSocket& socket = impl->socket();
    const int socketFd = socket.impl()->sockfd();
    off_t offset = static_cast<off_t>(first);
    unsigned long long remaining = length;
    while (remaining > 0)
    {
        const std::size_t chunk = remaining > (1ULL << 30) ? (1U << 30) : static_cast<std::size_t>(remaining);
        const ssize_t sent = ::sendfile(socketFd, file.get(), &offset, chunk);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break; // peer gone, send timeout (EAGAIN) or the file shrank
        remaining -= static_cast<unsigned long long>(sent);
        record.bytes += static_cast<unsigned long long>(sent);
    }
    if (remaining > 0)
    {
        // The promised length cannot be met: the connection must not be reused.
        response.setKeepAlive(false);
        try
        {
            socket.shutdown();
        }
        catch (const Poco::Exception&)
        {
        }
        return false;
    }
    return true;
}

} // namespace Net
} // namespace Mavrin
