/*
 * Each call on the dispatcher appends an Event in call order, so a test can check what a service
 * object registered, posted and unregistered; registering or unregistering by name is refused and
 * leaves no event.
 */
#include "RecordingDispatcher.h"

namespace Mavrin {
namespace Test {

bool RecordingDispatcher::registerService(Mavrin::System::Service*, const Mavrin::System::MessageEventInfoPtr& info)
{
    eventInfo = info;
    events.push_back(Event{"register", Mavrin::Data::MessagePtr(), ""});
    return answerRegister;
}

bool RecordingDispatcher::unregisterService(Mavrin::System::Service*)
{
    // The note holds whatever onUnregister returns at this moment, or stays empty when no callback
    // is set.
    events.push_back(Event{"unregister", Mavrin::Data::MessagePtr(), onUnregister ? onUnregister() : std::string()});
    return true;
}

bool RecordingDispatcher::registerService(const std::string&, const Mavrin::System::MessageEventInfoPtr&)
{
    return false;
}

bool RecordingDispatcher::unregisterService(const std::string&)
{
    return false;
}

void RecordingDispatcher::postMessage(boost::shared_ptr<Mavrin::Data::Message> message)
{
    events.push_back(Event{"post", message, ""});
    posted.push_back(message);
}

} // namespace Test
} // namespace Mavrin
