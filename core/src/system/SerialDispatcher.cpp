#include "system/SerialDispatcher.h"

#include <algorithm>

#include "Mavrin/System/Service.h"
#include "system/DeliveryHub.h"
#include "system/LaneDispatcher.h"

namespace Mavrin {
namespace System {

SerialDispatcher::SerialDispatcher(LaneDispatcher* lanes) : m_state(std::make_shared<State>()), m_lanes(lanes)
{
    // The hub must outlive this object at process exit.
    DeliveryHub::instance();
}

SerialDispatcher::~SerialDispatcher()
{
    stop();
    // A thread stopped from its own delivery may still be in it.
    Threads left;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        left.swap(m_left);
    }
    joinAndForget(left);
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
    Threads ended;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        skip = route == DeliveryHub::LANE_BOUND && m_lanes && m_state->queuedFor.count(message->destination) == 0;
        if (!skip)
        {
            startLocked(ended);
            ++m_state->queuedFor[message->destination];
            m_state->queue.push_back(message);
            wake = m_state->idle;
            m_state->idle = false;
        }
    }
    joinAndForget(ended);
    if (skip)
    {
        // Its handler here would only hand it on to the lane.
        m_lanes->postAccepted(message);
        return;
    }
    // A running thread finds the message on its own; woken after the lock is
    // let go, so the thread does not wake into a held mutex.
    if (wake)
        m_state->wake.notify_one();
}

void SerialDispatcher::start()
{
    Threads ended;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        startLocked(ended);
    }
    joinAndForget(ended);
}

void SerialDispatcher::startLocked(Threads& ended)
{
    // Threads stopped from their own delivery that have returned since.
    for (Threads::iterator it = m_left.begin(); it != m_left.end();)
        if (std::find(m_state->ended.begin(), m_state->ended.end(), it->first) != m_state->ended.end())
        {
            ended.push_back(std::move(*it));
            it = m_left.erase(it);
        }
        else
            ++it;
    if (!m_thread.joinable())
        m_thread = std::thread(&SerialDispatcher::run, this, m_state, m_state->generation);
}

void SerialDispatcher::joinAndForget(Threads& threads)
{
    if (threads.empty())
        return;
    for (Threads::value_type& entry : threads)
    {
        // Only a process exit from inside a delivery ends it on its own thread.
        if (entry.second.get_id() == std::this_thread::get_id())
            entry.second.detach();
        else
            entry.second.join();
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (Threads::value_type& entry : threads)
    {
        std::vector<unsigned>& ended = m_state->ended;
        ended.erase(std::remove(ended.begin(), ended.end(), entry.first), ended.end());
    }
    threads.clear();
}

void SerialDispatcher::stop()
{
    std::deque<Mavrin::Data::MessagePtr> left;
    Threads threads;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const unsigned generation = m_state->generation++;
        m_state->idle = false;
        m_state->wake.notify_all();
        if (m_thread.joinable())
        {
            // Stopped from its own delivery: joined later, by another thread.
            if (m_thread.get_id() == std::this_thread::get_id())
                m_left.emplace_back(generation, std::move(m_thread));
            else
                threads.emplace_back(generation, std::move(m_thread));
        }
        // A dispatcher thread waits for no thread left running earlier: it
        // may be the one that stops this thread's own dispatcher.
        if (!DeliveryHub::onDispatcherThread())
        {
            for (Threads::value_type& entry : m_left)
                threads.push_back(std::move(entry));
            m_left.clear();
        }
    }
    joinAndForget(threads);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        left.swap(m_state->queue);
        m_state->queuedFor.clear();
    }
    for (Mavrin::Data::MessagePtr& message : left)
        DeliveryHub::instance().discard(message);
}

// Touches nothing of the dispatcher but its state after a delivery: a stop
// from inside the delivery does not wait for this thread.
void SerialDispatcher::run(SerialDispatcher* dispatcher, std::shared_ptr<State> state, unsigned generation)
{
    DeliveryHub::markDispatcherThread();
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;)
    {
        while (state->generation == generation && state->queue.empty())
        {
            state->idle = true;
            state->wake.wait(lock);
        }
        if (state->generation != generation)
            break;
        state->idle = false;
        Mavrin::Data::MessagePtr message;
        message.swap(state->queue.front());
        state->queue.pop_front();
        const std::string destination = message->destination;
        lock.unlock();
        DeliveryHub::instance().deliver(dispatcher, message);
        lock.lock();
        // Until now a post for the same service had to queue behind this one.
        if (state->generation == generation)
        {
            std::map<std::string, int>::iterator queued = state->queuedFor.find(destination);
            if (queued != state->queuedFor.end() && --queued->second <= 0)
                state->queuedFor.erase(queued);
        }
    }
    state->ended.push_back(generation);
}

} // namespace System
} // namespace Mavrin
