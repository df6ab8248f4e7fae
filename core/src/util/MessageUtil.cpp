/*
 * Builds internal Messages: a base message with source "mavrin" and a full-source owner key, an
 * HTTPResponse row, a 204 answer to a SyncProxyService request, and start and stop requests for
 * the timer service.
 */
#include "Mavrin/Util/MessageUtil.h"

namespace Mavrin {
namespace Util {
namespace MessageUtil {

namespace {

// The service name doubles as the row name in both timer messages.
const char* const TIMER_SERVICE = "TimerService";

} // namespace

boost::shared_ptr<Mavrin::Data::Message> createNewMessage(const std::string& service, const std::string& operation)
{
    boost::shared_ptr<Mavrin::Data::Message> message(new Mavrin::Data::Message(service, operation));
    message->source = "mavrin";
    message->setAuthKey(Mavrin::Data::AuthKey(Mavrin::Data::AuthKey::SOURCE_FULL, Mavrin::Data::AuthKey::ROLE_OWNER, 0, ""));
    return message;
}

void addHTTPResponse(boost::shared_ptr<Mavrin::Data::Message>& reply, int status, const std::string& contentType)
{
    // Status and Content-Type are written into the reply's HTTPResponse row, replacing any values
    // already there.
    Mavrin::Data::VariantRow& response = (*reply)["HTTPResponse"];
    response["Status"] = Mavrin::Data::VariantField(status);
    response["Content-Type"] = Mavrin::Data::VariantField(contentType);
}

boost::shared_ptr<Mavrin::Data::Message> createNoContentAnswer(const Mavrin::Data::Message& request,
                                                               const std::string& source)
{
    const Mavrin::Data::Message::RowMap& rows = request.rows();
    // Returns an empty pointer when the request has no SyncProxyService row or that row has no
    // Token, so callers must check before use.
    const Mavrin::Data::Message::RowMap::const_iterator row = rows.find("SyncProxyService");
    if (row == rows.end())
        return boost::shared_ptr<Mavrin::Data::Message>();
    const Mavrin::Data::VariantRow::FieldMap::const_iterator token = row->second.fields().find("Token");
    if (token == row->second.fields().end())
        return boost::shared_ptr<Mavrin::Data::Message>();
    // The answer carries the request's Token back as it was, with status 204 and no Content-Type.
    boost::shared_ptr<Mavrin::Data::Message> answer = createNewMessage("SyncProxyService", "SYNC");
    // Replaces the "mavrin" source set by createNewMessage.
    answer->source = source;
    (*answer)["SyncProxyService"]["Token"] = token->second;
    (*answer)["HTTPResponse"]["Status"] = Mavrin::Data::VariantField(204);
    return answer;
}

boost::shared_ptr<Mavrin::Data::Message> createTimerStartMessage(const std::string& service, const std::string& tag,
                                                                 unsigned long long intervalMs, int repeats)
{
    boost::shared_ptr<Mavrin::Data::Message> message = createNewMessage(TIMER_SERVICE, "START");
    Mavrin::Data::VariantRow& timer = (*message)[TIMER_SERVICE];
    timer["Service"] = Mavrin::Data::VariantField(service);
    timer["Tag"] = Mavrin::Data::VariantField(tag);
    // The interval is given in milliseconds and the repeat count is passed unchanged.
    timer["Interval"] = Mavrin::Data::VariantField(intervalMs);
    timer["NumRepeats"] = Mavrin::Data::VariantField(repeats);
    return message;
}

boost::shared_ptr<Mavrin::Data::Message> createTimerStopMessage(const std::string& service, const std::string& tag)
{
    // A stop names the timer by the same Service and Tag pair given to its start.
    boost::shared_ptr<Mavrin::Data::Message> message = createNewMessage(TIMER_SERVICE, "STOP");
    Mavrin::Data::VariantRow& timer = (*message)[TIMER_SERVICE];
    timer["Service"] = Mavrin::Data::VariantField(service);
    timer["Tag"] = Mavrin::Data::VariantField(tag);
    return message;
}

} // namespace MessageUtil
} // namespace Util
} // namespace Mavrin
