#ifndef MAVRIN_SYSTEM_DELIVERYHUB_H
#define MAVRIN_SYSTEM_DELIVERYHUB_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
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

    // How a post for a destination travels.
    enum Route
    {
        UNKNOWN,   // not registered, or suspended
        QUEUED,    // through the dispatcher it was posted to
        DIRECT,    // on the posting thread
        LANE_BOUND // straight to the service's lane when nothing of it waits on the main dispatcher
    };

    bool add(const std::string& name, Service* service, const MessageEventInfoPtr& eventInfo);
    bool remove(const std::string& name);
    bool remove(Service* service);
    bool isRegistered(const std::string& name) const;
    // Messages for a registered service whose handlers never block and may
    // run on any thread at once are delivered on the posting thread, so an
    // answer costs no hop through a delivery thread.
    bool setDirect(const std::string& name);
    bool isDirect(const std::string& name) const;
    // A service whose main-dispatcher handler only hands every message on to
    // the deferred dispatcher: its messages may skip that hop.
    bool setLaneBound(const std::string& name);
    Route route(const std::string& name) const;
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

    // A lane turn in progress counts as outstanding until its end work and
    // held answers ran, so that waitIdle sees them done too.
    void turnStarted();
    void turnEnded();

    bool waitIdle(long timeoutMs);
    void setObserver(DeliveryObserver* observer);

    // The dispatchers' own threads mark themselves: a stop called on one of
    // them never waits for the other threads a stop left running, which may
    // be stopping it in turn.
    static void markDispatcherThread();
    static bool onDispatcherThread();

private:
    DeliveryHub();
    void finished();
    // Wakes waitIdle and suspend, when anybody waits.
    void changed();

    typedef std::shared_ptr<std::atomic<int>> RunCount;

    struct Entry
    {
        Service* service;
        MessageEventInfoPtr eventInfo;
        bool suspended;
        bool direct;
        bool laneBound;
        RunCount running;
    };

    // Read on every post and delivery, written only when services come and go.
    mutable std::shared_mutex m_mutex;
    std::map<std::string, Entry> m_services;
    // Deliveries in progress, by destination; kept past a removal so that a
    // suspend still sees a delivery that outlived its registration.
    std::map<std::string, RunCount> m_running;
    std::atomic<long> m_outstanding;

    std::mutex m_waitMutex;
    std::condition_variable m_changed;
    std::atomic<int> m_waiters;

    std::shared_mutex m_observerMutex;
    DeliveryObserver* m_observer;
};

} // namespace System
} // namespace Mavrin

#endif
