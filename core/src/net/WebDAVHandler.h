#ifndef MAVRIN_NET_WEBDAVHANDLER_H
#define MAVRIN_NET_WEBDAVHANDLER_H

#include "Mavrin/Data/AuthKey.h"

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Mavrin {
namespace Net {

class FrontContext;
struct Credentials;
struct RequestTarget;
struct ResponseRecord;

// WebDAV methods on a share address: the plug-in is asked first (the request
// carries "WEBDAV_OPERATION" and, for COPY and MOVE, "DESTINATION"); the front
// then performs OPTIONS, PROPFIND, PUT, DELETE, MKCOL, COPY and MOVE only as
// far as the answer's "ALLOW" and "ALLOW_WRITE" permit, on its "DIRNAME" and
// "DESTINATION" paths.
class WebDAVHandler
{
public:
    static void serve(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response, const RequestTarget& target,
                      const Credentials& credentials, const Mavrin::Data::AuthKey& key, ResponseRecord& record);
};

} // namespace Net
} // namespace Mavrin

#endif
