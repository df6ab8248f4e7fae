#ifndef MAVRIN_NET_COREENDPOINTS_H
#define MAVRIN_NET_COREENDPOINTS_H

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Mavrin {
namespace Net {

class FrontContext;
struct RequestTarget;
struct ResponseRecord;

// The core's owner-only endpoints below /core/: guest users (list, add, new
// password, delete) with XML answers, shutdown and restart. Without the
// owner's Basic credentials they answer 401.
class CoreEndpoints
{
public:
    static void serve(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response, const RequestTarget& target, ResponseRecord& record);
};

} // namespace Net
} // namespace Mavrin

#endif
