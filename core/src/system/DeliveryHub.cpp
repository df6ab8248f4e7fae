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

DeliveryHub::DeliveryHub() : m_outstanding(0), m_observer(0) {}

bool DeliveryHub::add(const std::string& name, Service* service, const MessageEventInfoPtr& eventInfo)
{
    if (name.empty() || !eventInfo)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    // Both dispatchers share this table: registering the same event with the
    // second one again is harmless, another event under a taken name is not.
    if (it != m_services.end())
        return it->second.eventInfo == eventInfo && !it->second.suspended;
    Entry entry = {service, eventInfo, false, false};
    m_services.insert(std::make_pair(name, entry));
    return true;
}

bool DeliveryHub::remove(const std::string& name)
{
    // The event info is released outside the lock: its last owner may run
    // arbitrary destructors.
    MessageEventInfoPtr released;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    if (it == m_services.end())
        return false;
    released.swap(it->second.eventInfo);
    m_services.erase(it);
    return true;
}

bool DeliveryHub::remove(Service* service)
{
    if (!service)
        return false;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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

bool DeliveryHub::isRegistered(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Entry>::const_iterator it = m_services.find(name);
    return it != m_services.end() && !it->second.suspended;
}

bool DeliveryHub::setDirect(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    if (it == m_services.end())
        return false;
    it->second.direct = true;
    return true;
}

bool DeliveryHub::isDirect(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Entry>::const_iterator it = m_services.find(name);
    return it != m_services.end() && it->second.direct && !it->second.suspended;
}

void DeliveryHub::suspend(const std::string& name)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::map<std::string, Entry>::iterator it = m_services.find(name);
    if (it != m_services.end())
        it->second.suspended = true;
    const int own = (t_delivering && *t_delivering == name) ? 1 : 0;
    auto onlyOwnLeft = [&] {
        std::map<std::string, int>::const_iterator running = m_running.find(name);
        return running == m_running.end() || running->second <= own;
    };
    while (!m_changed.wait_for(lock, std::chrono::seconds(5), onlyOwnLeft))
        logger().warning("Still waiting for a delivery to " + LogText::quoted(name) + " to end");
}

void DeliveryHub::accepted(const Mavrin::Data::MessagePtr& message)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_outstanding;
    }
    std::shared_lock<std::shared_mutex> lock(m_observerMutex);
    if (m_observer)
        m_observer->onPosted(message);
}

void DeliveryHub::deliver(MessageDispatcher* dispatcher, Mavrin::Data::MessagePtr& message)
{
    const std::string destination = message->destination;
    MessageEventInfoPtr eventInfo;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::string, Entry>::iterator it = m_services.find(destination);
        if (it != m_services.end() && !it->second.suspended)
        {
            eventInfo = it->second.eventInfo;
            ++m_running[destination];
        }
    }
    if (!eventInfo)
    {
        drop(message);
        return;
    }

    const std::string* outer = t_delivering;
    t_delivering = &destination;
    try
    {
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
    message.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_running[destination] <= 0)
            m_running.erase(destination);
    }
    finished();
}

void DeliveryHub::drop(Mavrin::Data::MessagePtr& message)
{
    logger().warning("Dropped message for unknown service " + LogText::quoted(message->destination) + " (operation " +
                     LogText::quoted(message->operation) + ", from " + LogText::quoted(message->source) + ")");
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

void DeliveryHub::finished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_outstanding;
    m_changed.notify_all();
}

bool DeliveryHub::waitIdle(long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_outstanding <= 0; });
}

void DeliveryHub::setObserver(DeliveryObserver* observer)
{
    std::unique_lock<std::shared_mutex> lock(m_observerMutex);
    m_observer = observer;
}

} // namespace System
} // namespace Mavrin
