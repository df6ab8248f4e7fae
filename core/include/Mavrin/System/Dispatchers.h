#ifndef MAVRIN_SYSTEM_DISPATCHERS_H
#define MAVRIN_SYSTEM_DISPATCHERS_H

#include <memory>
#include <string>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace System {

// Control of the two process-wide dispatchers (Mavrin::Dispatcher() and
// Mavrin::DeferredDispatcher()). Both share one table of services: a service
// registered with either is reached through both (registering the same event
// info again is accepted; unregistering with either removes it). Their
// threads start on first use; stopping them discards what is still queued,
// and a later post starts them again.
void startDispatchers();
void stopDispatchers();

// True once no message is queued or being delivered on either dispatcher
// (a delivery's own follow-up posts count too); false after timeoutMs.
bool waitDispatchersIdle(long timeoutMs);

// Stops deliveries to the named service and waits for the ones running on
// other threads to end. Messages for it are dropped until it registers again.
void suspendService(const std::string& name);

// For a request that work on another thread answers after its delivery has
// ended: the request counts as still on its way (its exchange stays open, the
// dispatchers busy) until the last copy of the returned hold is gone. Drop the
// hold after posting the answer; a request left unanswered then is finished
// as unanswered at once.
std::shared_ptr<void> keepRequestOpen(const Mavrin::Data::MessagePtr& request);

} // namespace System
} // namespace Mavrin

#endif
