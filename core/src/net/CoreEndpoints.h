#ifndef MAVRIN_NET_COREENDPOINTS_H
#define MAVRIN_NET_COREENDPOINTS_H

#include <string>

#include "net/Reply.h"

namespace Mavrin {
namespace Net {

class FrontContext;
struct RequestContext;

// The core's owner-only endpoints below /core/: guest users (list, add, new
// password, delete) with XML answers, shutdown and restart. Without the
// owner's Basic credentials they answer 401.
class CoreEndpoints
{
public:
    static bool known(const std::string& endpoint);
    // Runs on a worker thread (passwords are hashed, the guest store is on
    // disk); a POST's form is in request.body.
    static Reply serve(FrontContext& context, const RequestContext& request);
};

} // namespace Net
} // namespace Mavrin

#endif
