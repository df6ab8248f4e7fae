/*
 * Gives the program its two dispatchers as function-local statics, the serial main one and the
 * deferred per-service lanes, and passes starting, stopping, idle waits, suspending, held requests
 * and the observer on to the shared delivery hub.
 */
#include "Mavrin/System/Dispatchers.h"

#include "Mavrin/System/DeliveryObserver.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "system/DeliveryHub.h"
#include "system/LaneDispatcher.h"
#include "system/SerialDispatcher.h"

namespace Mavrin {

namespace {

System::LaneDispatcher& laneDispatcher()
{
    static System::LaneDispatcher dispatcher;
    return dispatcher;
}

// Made after the lanes it hands messages to, so it ends before them.
System::SerialDispatcher& mainDispatcher()
{
    static System::SerialDispatcher dispatcher(&laneDispatcher());
    return dispatcher;
}

} // namespace

System::MessageDispatcher* Dispatcher()
{
    return &mainDispatcher();
}

System::MessageDispatcher* DeferredDispatcher()
{
    return &laneDispatcher();
}

namespace System {

void startDispatchers()
{
    mainDispatcher().start();
    // Only constructs the lane dispatcher; no lane exists until a registered destination gets its
    // first post.
    laneDispatcher();
}

void stopDispatchers()
{
    // The main dispatcher stops first, since it hands messages on to the lanes.
    mainDispatcher().stop();
    laneDispatcher().stop();
}

bool waitDispatchersIdle(long timeoutMs)
{
    return DeliveryHub::instance().waitIdle(timeoutMs);
}

void suspendService(const std::string& name)
{
    DeliveryHub::instance().suspend(name);
}

std::shared_ptr<void> keepRequestOpen(const Mavrin::Data::MessagePtr& request)
{
    if (!request)
        return std::shared_ptr<void>();
    // Counted like a second post of the same message, which its drop ends.
    DeliveryHub::instance().accepted(request);
    // Each request that is held open adds one outstanding message, so waitIdle keeps waiting until
    // the last copy of the returned handle goes and its deleter discards the message.
    Mavrin::Data::MessagePtr* held = new Mavrin::Data::MessagePtr(request);
    return std::shared_ptr<void>(held, [](Mavrin::Data::MessagePtr* message) {
        DeliveryHub::instance().discard(*message);
        delete message;
    });
}

void setDeliveryObserver(DeliveryObserver* observer)
{
    DeliveryHub::instance().setObserver(observer);
}

} // namespace System
} // namespace Mavrin
