#ifndef MAVRIN_NET_CONDITIONAL_H
#define MAVRIN_NET_CONDITIONAL_H

#include <string>

namespace Mavrin {
namespace Net {

struct RequestContext;

// Validators of a representation and the conditional headers of a request
// against them (If-None-Match, If-Modified-Since, If-Range).
namespace Conditional {

// True when a GET or HEAD may be answered 304: If-None-Match names the tag
// (weak comparison, "*" matches), or, without If-None-Match, the
// representation did not change after If-Modified-Since.
bool notModified(const RequestContext& request, const std::string& etag, long long modifiedSeconds);
// True when a Range of the request is to be honoured: no If-Range, or an
// If-Range that is the same strong tag or exactly the Last-Modified date.
bool rangeApplies(const RequestContext& request, const std::string& etag, long long modifiedSeconds);

} // namespace Conditional
} // namespace Net
} // namespace Mavrin

#endif
