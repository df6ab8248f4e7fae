/*
 * Keeps the table of services that messages are delivered to, shared by the dispatchers, and
 * counts the work still in flight. add, remove and the route flags edit the table under an
 * exclusive lock. deliver finds a service under the shared lock, raises that name's running count
 * before leaving the lock, runs the handler, and releases what it held before lowering the count.
 * suspend hides a service from new deliveries and waits for the running ones to end; waitIdle
 * waits for the outstanding messages and turns to reach zero. Both waits use one condition
 * variable woken by changed, and an optional observer hears of posts, completions and drops.
 */
#include "system/DeliveryHub.h"

#include <chrono>
#include <exception>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "Mavrin/Exception.h"
#include "Mavrin/System/DeliveryObserver.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "system/LogText.h"

namespace Mavrin {
namespace System {

namespace {

// The destination the current thread is delivering to; a service that
// suspends itself from its own handler must not wait for that very delivery.
thread_local const std::string* t_delivering = 0;
// The thread is one of the dispatchers' delivery threads.
thread_local bool t_dispatcherThread = false;

Poco::Logger& logger()
{
    return Poco::Logger::get("Dispatcher");
}

} // namespace

DeliveryHub& DeliveryHub::instance()
{
    static DeliveryHub hub;
    return hub;
}

DeliveryHub::DeliveryHub() : m_outstanding(0), m_waiters(0), m_observer(0) {}

// Gives false for an empty name or a missing event info.
bool DeliveryHub::add(const std::string& name, Service* service, const MessageEventInfoPtr& eventInfo)
{
    if (name.empty() || !eventInfo)
        return false;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    // Both dispatchers share this table: registering the same event with the
    // second one again is harmless, another event under a taken name is not.
    if (it != m_services.end())
        return it->second.eventInfo == eventInfo && !it->second.suspended;
    // The run count is kept per name in m_running and outlives the entry, so a service added again
    // under that name shares the counter suspend may still be watching.
    RunCount& running = m_running[name];
    if (!running)
        running = std::make_shared<std::atomic<int>>(0);
    // A new entry starts with every flag false.
    Entry entry = {service, eventInfo, false, false, false, running};
    m_services.insert(std::make_pair(name, entry));
    return true;
}

bool DeliveryHub::remove(const std::string& name)
{
    // The event info is released outside the lock: its last owner may run
    // arbitrary destructors.
    MessageEventInfoPtr released;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    if (it == m_services.end())
        return false;
    // The swap moves the table's reference into released, which is destroyed only after the lock
    // is let go.
    released.swap(it->second.eventInfo);
    m_services.erase(it);
    lock.unlock();
    return true;
}

// Finds the name under a read lock, then removes it through remove(name), which locks again; only
// the first entry holding that service is removed.
bool DeliveryHub::remove(Service* service)
{
    if (!service)
        return false;
    std::string name;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        for (std::map<std::string, Entry>::const_iterator it = m_services.begin(); it != m_services.end(); ++it)
        {
            if (it->second.service == service)
            {
                name = it->first;
                break;
            }
        }
    }
    return !name.empty() && remove(name);
}

// A suspended service counts as not registered.
bool DeliveryHub::isRegistered(const std::string& name) const
{
    return route(name) != UNKNOWN;
}

bool DeliveryHub::setDirect(const std::string& name)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    if (it == m_services.end())
        return false;
    it->second.direct = true;
    return true;
}

bool DeliveryHub::isDirect(const std::string& name) const
{
    return route(name) == DIRECT;
}

bool DeliveryHub::setLaneBound(const std::string& name)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    if (it == m_services.end())
        return false;
    it->second.laneBound = true;
    return true;
}

DeliveryHub::Route DeliveryHub::route(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::map<std::string, Entry>::const_iterator it = m_services.find(name);
    if (it == m_services.end() || it->second.suspended)
        return UNKNOWN;
    // Direct wins over lane-bound when both flags are set.
    if (it->second.direct)
        return DIRECT;
    return it->second.laneBound ? LANE_BOUND : QUEUED;
}

void DeliveryHub::suspend(const std::string& name)
{
    RunCount running;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        std::map<std::string, Entry>::iterator it = m_services.find(name);
        if (it != m_services.end())
            it->second.suspended = true;
        std::map<std::string, RunCount>::const_iterator count = m_running.find(name);
        if (count != m_running.end())
            running = count->second;
    }
    // A delivery counts itself while it still holds the shared lock, so every
    // one that missed the flag is seen here.
    if (!running)
        return;
    // A thread inside a delivery to this very name waits for the count to fall to 1, not 0; else
    // it would wait on itself forever.
    const int own = (t_delivering && *t_delivering == name) ? 1 : 0;
    std::unique_lock<std::mutex> lock(m_waitMutex);
    ++m_waiters;
    // There is no timeout: a warning is logged every 5 seconds until the deliveries end.
    while (!m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return running->load() <= own; }))
        logger().warning("Still waiting for a delivery to " + LogText::quoted(name) + " to end");
    --m_waiters;
}

// Counts the message as outstanding; deliver, drop or discard later balance it through finished.
void DeliveryHub::accepted(const Mavrin::Data::MessagePtr& message)
{
    ++m_outstanding;
    std::shared_lock<std::shared_mutex> lock(m_observerMutex);
    if (m_observer)
        m_observer->onPosted(message);
}

void DeliveryHub::deliver(MessageDispatcher* dispatcher, Mavrin::Data::MessagePtr& message)
{
    // Copied, since the message is reset before the end while t_delivering still points at this
    // name.
    const std::string destination = message->destination;
    MessageEventInfoPtr eventInfo;
    RunCount running;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        std::map<std::string, Entry>::const_iterator it = m_services.find(destination);
        if (it != m_services.end() && !it->second.suspended)
        {
            eventInfo = it->second.eventInfo;
            running = it->second.running;
            // Raised under the shared lock, so suspend, which sets its flag under the exclusive
            // lock, either stops this delivery or sees it counted.
            ++*running;
        }
    }
    if (!eventInfo)
    {
        drop(message);
        return;
    }

    // The outer destination is saved and restored so that a nested delivery on the same thread
    // leaves it intact.
    const std::string* outer = t_delivering;
    t_delivering = &destination;
    try
    {
        // Every exception from the handler is logged and swallowed, so the cleanup below always
        // runs.
        eventInfo->messageEvent.notify(dispatcher, message);
    }
    catch (Poco::Exception& e)
    {
        logger().error("Handler of " + LogText::quoted(destination) + " for " + LogText::quoted(message->operation) +
                       " threw Poco::Exception: " + LogText::clean(e.displayText()));
    }
    catch (std::exception& e)
    {
        logger().error("Handler of " + LogText::quoted(destination) + " for " + LogText::quoted(message->operation) +
                       " threw std::exception: " + LogText::clean(e.what()));
    }
    catch (Mavrin::Exception& e)
    {
        logger().error("Handler of " + LogText::quoted(destination) + " for " + LogText::quoted(message->operation) +
                       " threw Mavrin::Exception: " + LogText::clean(e.message()));
    }
    catch (...)
    {
        logger().error("Handler of " + LogText::quoted(destination) + " for " + LogText::quoted(message->operation) +
                       " threw an unknown exception");
    }
    t_delivering = outer;
    // Nothing of the service may be held once it counts as idle: its library
    // can be unloaded right after.
    eventInfo.reset();
    {
        std::shared_lock<std::shared_mutex> lock(m_observerMutex);
        if (m_observer)
            m_observer->onDeliveryDone(message);
    }
    // The message is let go before the count falls, so an idle service holds nothing of it.
    message.reset();
    --*running;
    // Lowers the outstanding count and wakes any waiter.
    finished();
}

void DeliveryHub::drop(Mavrin::Data::MessagePtr& message)
{
    logger().warning("Dropped message for unknown service " + LogText::quoted(message->destination) + " (operation " +
                     LogText::quoted(message->operation) + ", from " + LogText::quoted(message->source) + ")");
    // A dropped message still ends its outstanding count through discard.
    discard(message);
}

void DeliveryHub::discard(Mavrin::Data::MessagePtr& message)
{
    {
        std::shared_lock<std::shared_mutex> lock(m_observerMutex);
        if (m_observer)
            m_observer->onDropped(message);
    }
    message.reset();
    finished();
}

// A turn counts as outstanding like a message, so waitIdle also waits for it.
void DeliveryHub::turnStarted()
{
    ++m_outstanding;
}

void DeliveryHub::turnEnded()
{
    finished();
}

void DeliveryHub::finished()
{
    --m_outstanding;
    changed();
}

void DeliveryHub::changed()
{
    // Waiters count themselves under the wait lock before they test their
    // condition, so a change either is seen by that test or finds them here.
    if (m_waiters.load() > 0)
    {
        // Notifying under the wait lock keeps a waiter from testing and sleeping between the
        // change and the wake.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_changed.notify_all();
    }
}

// True once the outstanding count is at most zero within timeoutMs; false on timeout.
bool DeliveryHub::waitIdle(long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    ++m_waiters;
    const bool idle =
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_outstanding.load() <= 0; });
    --m_waiters;
    return idle;
}

void DeliveryHub::setObserver(DeliveryObserver* observer)
{
    // The exclusive lock waits out any notification still running on the old observer.
    std::unique_lock<std::shared_mutex> lock(m_observerMutex);
    m_observer = observer;
}

void DeliveryHub::markDispatcherThread()
{
    // The flag lasts for the thread's life and is never cleared here.
    t_dispatcherThread = true;
}

bool DeliveryHub::onDispatcherThread()
{
    return t_dispatcherThread;
}

} // namespace System
} // namespace Mavrin
