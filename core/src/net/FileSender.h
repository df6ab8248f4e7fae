#ifndef MAVRIN_NET_FILESENDER_H
#define MAVRIN_NET_FILESENDER_H

#include <string>

namespace Mavrin {
namespace Net {

struct Reply;
struct RequestContext;

// Prepares the response that sends one file: Content-Length, Last-Modified,
// a strong ETag, conditional requests (304), one byte range (206, 416, If-Range),
// HEAD. The file is opened, never read: the connection sends it with sendfile(2).
class FileSender
{
public:
    enum RangeKind
    {
        WHOLE,         // no usable Range header: the whole file
        PARTIAL,       // one satisfiable range
        UNSATISFIABLE  // 416
    };

    struct Headers
    {
        std::string contentType;
        std::string contentDisposition;
        std::string cacheControl;
        // The file is one of a plug-in's spool rather than a stored one.
        bool spooled = false;
    };

    // "bytes=a-b", "bytes=a-", "bytes=-n" against size; several ranges or
    // another unit are read as no Range at all.
    static RangeKind parseRange(const std::string& header, unsigned long long size, unsigned long long& first,
                                unsigned long long& last);

    static Reply prepare(const RequestContext& request, const std::string& path, const Headers& headers);
};

} // namespace Net
} // namespace Mavrin

#endif
