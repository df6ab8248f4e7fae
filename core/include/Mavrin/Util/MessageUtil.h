#ifndef MAVRIN_UTIL_MESSAGEUTIL_H
#define MAVRIN_UTIL_MESSAGEUTIL_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace Util {
namespace MessageUtil {

// A new message to service with operation; source "mavrin", core values (100, 100, 0).
boost::shared_ptr<Mavrin::Data::Message> createNewMessage(const std::string& service, const std::string& operation);
// Row "HTTPResponse": "Status" and "Content-Type".
void addHTTPResponse(boost::shared_ptr<Mavrin::Data::Message>& reply, int status, const std::string& contentType);
// The answer of a handler that means "no content": "SYNC" to "SyncProxyService"
// with the request's token and status 204, from source. Null when the request
// carries no token (nobody waits for an answer).
boost::shared_ptr<Mavrin::Data::Message> createNoContentAnswer(const Mavrin::Data::Message& request,
                                                               const std::string& source);
// Messages to "TimerService": START (service, tag, interval in ms, repeats; -1 endless) and STOP (service, tag).
boost::shared_ptr<Mavrin::Data::Message> createTimerStartMessage(const std::string& service, const std::string& tag,
                                                                 unsigned long long intervalMs, int repeats);
boost::shared_ptr<Mavrin::Data::Message> createTimerStopMessage(const std::string& service, const std::string& tag);

} // namespace MessageUtil
} // namespace Util
} // namespace Mavrin

#endif
