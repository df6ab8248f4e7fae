#include "net/FileSender.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <Poco/String.h>

#include "Mavrin/HostDefaults.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/OpenedPath.h"
#include "Mavrin/Util/Util.h"
#include "net/Conditional.h"
#include "net/Reply.h"
#include "net/RequestContext.h"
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

namespace {

// A regular file directly in a plug-in's spool, PROFILE/plugindata/<plug-in>/spool,
// judged by the real path the kernel resolved for the descriptor.
bool isSpooledFile(int fd)
{
    struct stat info;
    std::string real;
    char profile[PATH_MAX];
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !Mavrin::Util::openedRealPath(fd, real) ||
        !::realpath(Mavrin::Settings().profileRoot().c_str(), profile))
        return false;
    const std::string base = std::string(profile) + "/" + Mavrin::Defaults::PLUGIN_DATA_DIR + "/";
    if (real.compare(0, base.size(), base) != 0)
        return false;
    const std::string rest = real.substr(base.size());
    const std::string::size_type slash = rest.find('/');
    static const std::string spool = "/spool/";
    return slash != std::string::npos && slash > 0 && rest.compare(slash, spool.size(), spool) == 0 &&
           rest.size() > slash + spool.size() && rest.find('/', slash + spool.size()) == std::string::npos;
}

Reply refusal(int status, const char* text)
{
    Reply reply;
    reply.status = status;
    reply.text = text;
    return reply;
}

} // namespace

Reply FileSender::prepare(const RequestContext& request, const std::string& path, const Headers& headers)
{
    // The rule judges the item this descriptor names, which opening it for
    // that alone cannot disturb (no device or FIFO is really opened).
    const Mavrin::Util::FileDescriptor checked(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!checked.valid())
        return refusal(404, "Not Found");
    struct stat judged;
    const bool allowed = headers.spooled ? isSpooledFile(checked.get())
                                         : Mavrin::Util::isAllowedOpenedFile(checked.get(), path);
    if (!allowed || ::fstat(checked.get(), &judged) != 0)
        return refusal(403, "Forbidden");
    // O_NONBLOCK keeps a FIFO put in the file's place from blocking the open;
    // fstat below refuses anything that is not a regular file, and anything
    // but the item judged above.
    struct stat info;
    std::shared_ptr<FileBody> file =
        std::make_shared<FileBody>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != judged.st_dev ||
        info.st_ino != judged.st_ino)
        return refusal(404, "Not Found");
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);
    // The tag WebDAV reports for the same file.
    const std::string etag = Mavrin::Util::strongETag(info);
    const long long modified = static_cast<long long>(info.st_mtim.tv_sec);

    Reply reply;
    reply.contentType = headers.contentType.empty() ? std::string("application/octet-stream")
                                                    : headerSafe(headers.contentType);
    if (!headers.contentDisposition.empty())
        reply.set("Content-Disposition", headerSafe(headers.contentDisposition));
    if (!headers.cacheControl.empty())
        reply.set("Cache-Control", headerSafe(headers.cacheControl));
    // A stored page (a guest's upload, say) opened from a share must not run
    // script on the server's own origin, where the owner's credentials are.
    if (isActiveType(headers.contentType))
        reply.set("Content-Security-Policy", "sandbox");
    reply.set("Accept-Ranges", "bytes");
    reply.set("Last-Modified", Mavrin::Util::HTTP::httpDate(modified));
    reply.set("ETag", etag);

    if (Conditional::notModified(request, etag, modified))
    {
        reply.status = 304;
        reply.contentType.clear();
        return reply;
    }

    unsigned long long first = 0, last = size == 0 ? 0 : size - 1;
    RangeKind kind = WHOLE;
    if (request.has("range") && Conditional::rangeApplies(request, etag, modified))
        kind = parseRange(request.header("range"), size, first, last);
    if (kind == UNSATISFIABLE)
    {
        reply.set("Content-Range", "bytes */" + std::to_string(size));
        reply.status = 416;
        return reply;
    }
    unsigned long long length = size;
    if (kind == PARTIAL)
    {
        length = last - first + 1;
        reply.status = 206;
        reply.set("Content-Range",
                  "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    file->offset = first;
    file->length = length;
    reply.file = file;
    return reply;
}

} // namespace Net
} // namespace Mavrin
