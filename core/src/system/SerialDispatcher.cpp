#include "system/SerialDispatcher.h"

#include "Mavrin/System/Service.h"
#include "system/DeliveryHub.h"
#include "system/LaneDispatcher.h"

namespace Mavrin {
namespace System {

SerialDispatcher::SerialDispatcher(LaneDispatcher* lanes) : m_generation(0), m_idle(false), m_lanes(lanes)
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
    const DeliveryHub::Route route = hub.route(message->destination);
    if (route == DeliveryHub::DIRECT)
    {
        hub.deliver(this, message);
        return;
    }
    bool skip = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        skip = route == DeliveryHub::LANE_BOUND && m_lanes && m_queuedFor.count(message->destination) == 0;
        if (!skip)
        {
            startLocked();
            ++m_queuedFor[message->destination];
            m_queue.push_back(message);
            wake = m_idle;
            m_idle = false;
        }
    }
    if (skip)
    {
        // Its handler here would only hand it on to the lane.
        m_lanes->postAccepted(message);
        return;
    }
    // A running thread finds the message on its own; woken after the lock is
    // let go, so the thread does not wake into a held mutex.
    if (wake)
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
        m_idle = false;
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
        m_queuedFor.clear();
    }
    for (Mavrin::Data::MessagePtr& message : left)
        DeliveryHub::instance().discard(message);
}

void SerialDispatcher::run(unsigned generation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        while (m_generation == generation && m_queue.empty())
        {
            m_idle = true;
            m_wake.wait(lock);
        }
        if (m_generation != generation)
            return;
        m_idle = false;
        Mavrin::Data::MessagePtr message;
        message.swap(m_queue.front());
        m_queue.pop_front();
        const std::string destination = message->destination;
        lock.unlock();
        DeliveryHub::instance().deliver(this, message);
        lock.lock();
        // Until now a post for the same service had to queue behind this one.
        if (m_generation == generation)
        {
            std::map<std::string, int>::iterator queued = m_queuedFor.find(destination);
            if (queued != m_queuedFor.end() && --queued->second <= 0)
                m_queuedFor.erase(queued);
        }
    }
}

} // namespace System
} // namespace Mavrin
