#ifndef MAVRIN_NET_FILESENDER_H
#define MAVRIN_NET_FILESENDER_H

#include <string>

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Mavrin {
namespace Net {

class FrontContext;
struct ResponseRecord;

// Streams one file from the HTTP thread with sendfile(2): Content-Length,
// Last-Modified, one byte range (206, 416), HEAD. Never loads the file.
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
    };

    // "bytes=a-b", "bytes=a-", "bytes=-n" against size; several ranges or
    // another unit are read as no Range at all.
    static RangeKind parseRange(const std::string& header, unsigned long long size, unsigned long long& first,
                                unsigned long long& last);

    // True when every byte promised was sent (or HEAD/416/404 answered).
    static bool send(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response, const std::string& path, const Headers& headers,
                     ResponseRecord& record);
};

} // namespace Net
} // namespace Mavrin

#endif
