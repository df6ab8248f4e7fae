#include "system/SerialDispatcher.h"

#include "Mavrin/System/Service.h"
#include "system/DeliveryHub.h"

namespace Mavrin {
namespace System {

SerialDispatcher::SerialDispatcher() : m_generation(0)
{
    // The hub must outlive this object at process exit.
    DeliveryHub::instance();
}

SerialDispatcher::~SerialDispatcher()
{
    stop();
}

bool SerialDispatcher::registerService(Service* service, const MessageEventInfoPtr& eventInfo)
{
    return service && DeliveryHub::instance().add(service->name(), service, eventInfo);
}

bool SerialDispatcher::unregisterService(Service* service)
{
    return DeliveryHub::instance().remove(service);
}

bool SerialDispatcher::registerService(const std::string& name, const MessageEventInfoPtr& eventInfo)
{
    return DeliveryHub::instance().add(name, 0, eventInfo);
}

bool SerialDispatcher::unregisterService(const std::string& name)
{
    return DeliveryHub::instance().remove(name);
}

void SerialDispatcher::postMessage(boost::shared_ptr<Mavrin::Data::Message> message)
{
    if (!message)
        return;
    DeliveryHub& hub = DeliveryHub::instance();
    hub.accepted(message);
    if (hub.isDirect(message->destination))
    {
        hub.deliver(this, message);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        startLocked();
        m_queue.push_back(message);
    }
    // Woken after the lock is let go, so the thread does not wake into a held mutex.
    m_wake.notify_one();
}

void SerialDispatcher::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    startLocked();
}

void SerialDispatcher::startLocked()
{
    if (!m_thread.joinable())
        m_thread = std::thread(&SerialDispatcher::run, this, m_generation);
}

void SerialDispatcher::stop()
{
    std::deque<Mavrin::Data::MessagePtr> left;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        m_wake.notify_all();
        thread.swap(m_thread);
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else if (thread.joinable())
        thread.detach();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        left.swap(m_queue);
    }
    for (Mavrin::Data::MessagePtr& message : left)
        DeliveryHub::instance().discard(message);
}

void SerialDispatcher::run(unsigned generation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_wake.wait(lock, [&] { return m_generation != generation || !m_queue.empty(); });
        if (m_generation != generation)
            return;
        Mavrin::Data::MessagePtr message;
        message.swap(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        DeliveryHub::instance().deliver(this, message);
        lock.lock();
    }
}

} // namespace System
} // namespace Mavrin
