#include "system/LaneDispatcher.h"

#include "Mavrin/System/Service.h"
#include "system/DeliveryHub.h"

namespace Mavrin {
namespace System {

LaneDispatcher::LaneDispatcher() : m_generation(0)
{
    // The hub must outlive this object at process exit.
    DeliveryHub::instance();
}

LaneDispatcher::~LaneDispatcher()
{
    stop();
}

bool LaneDispatcher::registerService(Service* service, const MessageEventInfoPtr& eventInfo)
{
    return service && DeliveryHub::instance().add(service->name(), service, eventInfo);
}

bool LaneDispatcher::unregisterService(Service* service)
{
    return DeliveryHub::instance().remove(service);
}

bool LaneDispatcher::registerService(const std::string& name, const MessageEventInfoPtr& eventInfo)
{
    return DeliveryHub::instance().add(name, 0, eventInfo);
}

bool LaneDispatcher::unregisterService(const std::string& name)
{
    return DeliveryHub::instance().remove(name);
}

void LaneDispatcher::postMessage(boost::shared_ptr<Mavrin::Data::Message> message)
{
    if (!message)
        return;
    DeliveryHub& hub = DeliveryHub::instance();
    hub.accepted(message);
    // Checked before a lane is made, so that arbitrary destination names
    // never create threads.
    if (!hub.isRegistered(message->destination))
    {
        hub.drop(message);
        return;
    }
    if (hub.isDirect(message->destination))
    {
        hub.deliver(this, message);
        return;
    }
    std::shared_ptr<Lane> woken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<Lane>& lane = m_lanes[message->destination];
        if (!lane)
        {
            lane = std::make_shared<Lane>();
            lane->thread = std::thread(&LaneDispatcher::run, this, lane, m_generation);
        }
        lane->queue.push_back(message);
        woken = lane;
    }
    // Woken after the lock is let go, so the lane does not wake into a held mutex.
    woken->wake.notify_one();
}

void LaneDispatcher::stop()
{
    LaneMap lanes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        lanes.swap(m_lanes);
        for (LaneMap::value_type& entry : lanes)
            entry.second->wake.notify_all();
    }
    for (LaneMap::value_type& entry : lanes)
    {
        std::thread& thread = entry.second->thread;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
    for (LaneMap::value_type& entry : lanes)
    {
        std::deque<Mavrin::Data::MessagePtr> left;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            left.swap(entry.second->queue);
        }
        for (Mavrin::Data::MessagePtr& message : left)
            DeliveryHub::instance().discard(message);
    }
}

void LaneDispatcher::run(std::shared_ptr<Lane> lane, unsigned generation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        lane->wake.wait(lock, [&] { return m_generation != generation || !lane->queue.empty(); });
        if (m_generation != generation)
            return;
        Mavrin::Data::MessagePtr message;
        message.swap(lane->queue.front());
        lane->queue.pop_front();
        lock.unlock();
        DeliveryHub::instance().deliver(this, message);
        lock.lock();
    }
}

} // namespace System
} // namespace Mavrin
