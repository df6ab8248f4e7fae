#ifndef MAVRIN_SYSTEM_DISPATCHERS_H
#define MAVRIN_SYSTEM_DISPATCHERS_H

#include <string>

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

} // namespace System
} // namespace Mavrin

#endif
