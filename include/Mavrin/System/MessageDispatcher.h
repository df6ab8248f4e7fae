#ifndef MAVRIN_SYSTEM_MESSAGEDISPATCHER_H
#define MAVRIN_SYSTEM_MESSAGEDISPATCHER_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageEventInfo.h"

namespace Mavrin {
namespace System {

class Service;

// Delivers posted messages to the service their destination names. The main
// dispatcher uses one thread in posting order; the deferred one (flag set)
// gives every service its own serial lane. postMessage never blocks on a handler.
class MessageDispatcher
{
public:
    virtual ~MessageDispatcher() {}

    virtual bool registerService(Service* service, const MessageEventInfoPtr& eventInfo) = 0;
    virtual bool unregisterService(Service* service) = 0;
    // Core services that are not plug-ins register under a name.
    virtual bool registerService(const std::string& name, const MessageEventInfoPtr& eventInfo) = 0;
    virtual bool unregisterService(const std::string& name) = 0;
    virtual void postMessage(boost::shared_ptr<Mavrin::Data::Message> message) = 0;

    virtual bool isDeferred() const = 0;
};

} // namespace System

// The process-wide dispatchers.
System::MessageDispatcher* Dispatcher();
System::MessageDispatcher* DeferredDispatcher();

} // namespace Mavrin

#endif
