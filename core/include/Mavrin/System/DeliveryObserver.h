#ifndef MAVRIN_SYSTEM_DELIVERYOBSERVER_H
#define MAVRIN_SYSTEM_DELIVERYOBSERVER_H

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace System {

// Watches both dispatchers, for a part of the core that must know when the
// delivery of a message has ended (the web front finishes an exchange that
// nobody answered). Every posted message ends in exactly one onDeliveryDone or
// onDropped. Callbacks run on the posting or delivering thread and must be
// quick; they must not post, nor call setDeliveryObserver.
class DeliveryObserver
{
public:
    virtual ~DeliveryObserver() {}
    // A message was accepted by postMessage (before it is queued).
    virtual void onPosted(const Mavrin::Data::MessagePtr& message) = 0;
    // The handlers of a delivered message have returned (or thrown).
    virtual void onDeliveryDone(const Mavrin::Data::MessagePtr& delivered) = 0;
    // The message will never be delivered: no such service, or the dispatcher stopped.
    virtual void onDropped(const Mavrin::Data::MessagePtr& message) = 0;
};

// One observer at a time; null removes it. Returns once no callback of the
// previous observer is running any more, so the caller may destroy it.
void setDeliveryObserver(DeliveryObserver* observer);

} // namespace System
} // namespace Mavrin

#endif
