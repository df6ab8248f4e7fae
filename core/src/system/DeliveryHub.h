#ifndef MAVRIN_SYSTEM_DELIVERYHUB_H
#define MAVRIN_SYSTEM_DELIVERYHUB_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageEventInfo.h"

namespace Mavrin {
namespace System {

class DeliveryObserver;
class MessageDispatcher;
class Service;

// What both dispatchers share: the registered services (a plug-in registers
// once and is reached through either dispatcher), the delivery observer and
// the count of messages accepted but not yet delivered or dropped.
class DeliveryHub
{
public:
    static DeliveryHub& instance();

    bool add(const std::string& name, Service* service, const MessageEventInfoPtr& eventInfo);
    bool remove(const std::string& name);
    bool remove(Service* service);
    bool isRegistered(const std::string& name) const;
    // Messages for a registered service whose handlers never block and may
    // run on any thread at once are delivered on the posting thread, so an
    // answer costs no hop through a delivery thread.
    bool setDirect(const std::string& name);
    bool isDirect(const std::string& name) const;
    void suspend(const std::string& name);

    // A dispatcher accepted the message; it will end in deliver, drop or discard.
    void accepted(const Mavrin::Data::MessagePtr& message);
    // Runs the handlers of the destination on the calling thread; releases
    // the message before the delivery counts as done.
    void deliver(MessageDispatcher* dispatcher, Mavrin::Data::MessagePtr& message);
    // No service of that name: one log line.
    void drop(Mavrin::Data::MessagePtr& message);
    // The dispatcher stopped before delivering it.
    void discard(Mavrin::Data::MessagePtr& message);

    bool waitIdle(long timeoutMs);
    void setObserver(DeliveryObserver* observer);

private:
    DeliveryHub();
    void finished();

    struct Entry
    {
        Service* service;
        MessageEventInfoPtr eventInfo;
        bool suspended;
        bool direct;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Entry> m_services;
    std::map<std::string, int> m_running; // deliveries in progress, by destination
    long m_outstanding;

    std::shared_mutex m_observerMutex;
    DeliveryObserver* m_observer;
};

} // namespace System
} // namespace Mavrin

#endif
