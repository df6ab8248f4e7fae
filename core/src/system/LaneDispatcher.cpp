#include "system/LaneDispatcher.h"

#include <chrono>
#include <exception>
#include <vector>

#include <Poco/Logger.h>

#include "Mavrin/System/LaneTurn.h"
#include "Mavrin/System/Service.h"
#include "system/DeliveryHub.h"

namespace Mavrin {
namespace System {

namespace {

// A turn takes at most this many messages and ends early once it ran this
// long, so that its held answers never wait behind a long queue or a slow
// delivery.
const std::size_t TURN_LIMIT = 64;
const std::chrono::microseconds TURN_TIME(2000);

// Answers that wait for work on other threads; the last release sends them.
struct AnswerGate
{
    std::mutex mutex;
    int waiting = 0;
    bool sealed = false;   // the turn has ended: no more answers come
    bool released = false; // the answers went
    int failure = 0;       // the status they fail with, once some awaited work failed
    std::vector<std::function<void()>> answers;
};

struct Turn
{
    bool active = false;
    std::vector<std::function<void()>> endWork;
    std::vector<std::function<void()>> answers;
    std::shared_ptr<AnswerGate> gate;
};

thread_local Turn t_turn;
thread_local int t_failure = 0;

void runGuarded(std::function<void()>& work)
{
    try
    {
        work();
    }
    catch (std::exception& e)
    {
        Poco::Logger::get("Dispatcher").error(std::string("End of a lane turn threw: ") + e.what());
    }
    catch (...)
    {
        Poco::Logger::get("Dispatcher").error("End of a lane turn threw an unknown exception");
    }
}

void runAll(std::vector<std::function<void()>>& work)
{
    for (std::function<void()>& item : work)
        runGuarded(item);
}

// Sends the gate's answers once it is sealed and nothing is awaited. Until
// then the gate counts as work under way, so that waiting for idle
// dispatchers waits for its answers too.
void releaseIfDone(const std::shared_ptr<AnswerGate>& gate)
{
    std::vector<std::function<void()>> ready;
    int failure = 0;
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (!gate->sealed || gate->waiting > 0 || gate->released)
            return;
        gate->released = true;
        ready.swap(gate->answers);
        failure = gate->failure;
    }
    const int outer = t_failure;
    t_failure = failure;
    runAll(ready);
    t_failure = outer;
    DeliveryHub::instance().turnEnded();
}

// Keeps work for the turn's end, or runs it at once outside a turn.
void deferToTurn(std::vector<std::function<void()>>& list, std::function<void()> work)
{
    if (!work)
        return;
    if (t_turn.active)
        list.push_back(std::move(work));
    else
        runGuarded(work);
}

} // namespace

namespace LaneTurn {

bool active()
{
    return t_turn.active;
}

void atEnd(std::function<void()> work)
{
    deferToTurn(t_turn.endWork, std::move(work));
}

void holdAnswer(std::function<void()> answer)
{
    deferToTurn(t_turn.answers, std::move(answer));
}

std::function<void()> holdAnswersUntil()
{
    std::function<void(int)> done = holdAnswersUntilDone();
    return [done] { done(0); };
}

int heldAnswerFailure()
{
    return t_failure;
}

std::function<void(int)> holdAnswersUntilDone()
{
    if (!t_turn.active)
        return [](int) {};
    if (!t_turn.gate)
    {
        t_turn.gate = std::make_shared<AnswerGate>();
        DeliveryHub::instance().turnStarted();
    }
    std::shared_ptr<AnswerGate> gate = t_turn.gate;
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        ++gate->waiting;
    }
    std::shared_ptr<std::atomic<bool>> called = std::make_shared<std::atomic<bool>>(false);
    return [gate, called](int failure) {
        if (called->exchange(true))
            return;
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            --gate->waiting;
            if (failure > gate->failure)
                gate->failure = failure;
        }
        releaseIfDone(gate);
    };
}

void begin()
{
    t_turn.active = true;
}

void end()
{
    // End work may hold more answers or add end work of its own; the
    // answers go only once no end work is left.
    while (!t_turn.endWork.empty() || !t_turn.answers.empty())
    {
        std::vector<std::function<void()>> work;
        if (!t_turn.endWork.empty())
        {
            work.swap(t_turn.endWork);
            for (std::function<void()>& item : work)
                runGuarded(item);
            continue;
        }
        work.swap(t_turn.answers);
        if (t_turn.gate)
        {
            // End work handed writes to other threads: their end sends the answers.
            std::lock_guard<std::mutex> lock(t_turn.gate->mutex);
            for (std::function<void()>& item : work)
                t_turn.gate->answers.push_back(std::move(item));
            continue;
        }
        t_turn.active = false;
        runAll(work);
        t_turn.active = true;
    }
    t_turn.active = false;
    if (t_turn.gate)
    {
        std::shared_ptr<AnswerGate> gate;
        gate.swap(t_turn.gate);
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->sealed = true;
        }
        releaseIfDone(gate);
    }
}

} // namespace LaneTurn

LaneDispatcher::LaneDispatcher()
{
    // The hub must outlive this object at process exit.
    DeliveryHub::instance();
}

LaneDispatcher::~LaneDispatcher()
{
    stop();
    // A lane stopped from its own delivery may still be in it.
    Lanes left;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        left.swap(m_left);
    }
    join(left);
}

void LaneDispatcher::join(Lanes& lanes)
{
    for (std::shared_ptr<Lane>& lane : lanes)
    {
        // Only a process exit from inside a delivery ends it on its own thread.
        if (lane->thread.get_id() == std::this_thread::get_id())
            lane->thread.detach();
        else if (lane->thread.joinable())
            lane->thread.join();
    }
    lanes.clear();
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
    DeliveryHub::instance().accepted(message);
    postAccepted(message);
}

void LaneDispatcher::postAccepted(Mavrin::Data::MessagePtr& message)
{
    DeliveryHub& hub = DeliveryHub::instance();
    // Checked before a lane is made, so that arbitrary destination names
    // never create threads.
    const DeliveryHub::Route route = hub.route(message->destination);
    if (route == DeliveryHub::UNKNOWN)
    {
        hub.drop(message);
        return;
    }
    if (route == DeliveryHub::DIRECT)
    {
        hub.deliver(this, message);
        return;
    }
    for (;;)
    {
        std::shared_ptr<Lane> lane = laneFor(message->destination);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(lane->mutex);
            // A lane that stop() took away meanwhile: the next one takes it.
            if (lane->stopped)
                continue;
            lane->queue.push_back(message);
            wake = lane->idle;
            lane->idle = false;
        }
        message.reset();
        // A running lane finds the message on its own; woken after the lock
        // is let go, so the lane does not wake into a held mutex.
        if (wake)
            lane->wake.notify_one();
        return;
    }
}

std::shared_ptr<LaneDispatcher::Lane> LaneDispatcher::laneFor(const std::string& destination)
{
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        LaneMap::const_iterator it = m_lanes.find(destination);
        if (it != m_lanes.end())
            return it->second;
    }
    Lanes ended;
    std::shared_ptr<Lane> found;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        std::shared_ptr<Lane>& lane = m_lanes[destination];
        if (!lane)
        {
            lane = std::make_shared<Lane>();
            lane->thread = std::thread(&LaneDispatcher::run, this, lane);
            // Lanes stopped from their own delivery that have returned since.
            for (Lanes::iterator it = m_left.begin(); it != m_left.end();)
                if ((*it)->ended)
                {
                    ended.push_back(std::move(*it));
                    it = m_left.erase(it);
                }
                else
                    ++it;
        }
        found = lane;
    }
    join(ended);
    return found;
}

void LaneDispatcher::stop()
{
    LaneMap lanes;
    Lanes threads;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        lanes.swap(m_lanes);
        for (LaneMap::value_type& entry : lanes)
        {
            // Stopped from its own delivery: joined later, by another thread.
            if (entry.second->thread.get_id() == std::this_thread::get_id())
                m_left.push_back(entry.second);
            else
                threads.push_back(entry.second);
        }
        // A dispatcher thread waits for no lane left running earlier: it may
        // be the one that stops this thread's own dispatcher.
        if (!DeliveryHub::onDispatcherThread())
        {
            threads.insert(threads.end(), m_left.begin(), m_left.end());
            m_left.clear();
        }
    }
    for (LaneMap::value_type& entry : lanes)
    {
        {
            std::lock_guard<std::mutex> lock(entry.second->mutex);
            entry.second->stopped = true;
        }
        entry.second->wake.notify_all();
    }
    join(threads);
    for (LaneMap::value_type& entry : lanes)
    {
        std::deque<Mavrin::Data::MessagePtr> left;
        {
            std::lock_guard<std::mutex> lock(entry.second->mutex);
            left.swap(entry.second->queue);
        }
        for (Mavrin::Data::MessagePtr& message : left)
            DeliveryHub::instance().discard(message);
    }
}

// Once stopped, a lane touches nothing of the dispatcher: a stop from inside
// its delivery does not wait for its thread.
void LaneDispatcher::run(std::shared_ptr<Lane> lane)
{
    DeliveryHub::markDispatcherThread();
    std::vector<Mavrin::Data::MessagePtr> turn;
    std::unique_lock<std::mutex> lock(lane->mutex);
    for (;;)
    {
        while (!lane->stopped && lane->queue.empty())
        {
            lane->idle = true;
            lane->wake.wait(lock);
        }
        lane->idle = false;
        if (lane->stopped)
        {
            lane->ended = true;
            return;
        }
        // Everything queued (up to the limit) in one lock.
        while (!lane->queue.empty() && turn.size() < TURN_LIMIT)
        {
            turn.push_back(Mavrin::Data::MessagePtr());
            turn.back().swap(lane->queue.front());
            lane->queue.pop_front();
        }
        lock.unlock();
        DeliveryHub::instance().turnStarted();
        LaneTurn::begin();
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        std::size_t next = 0;
        while (next < turn.size() && !lane->stopped)
        {
            DeliveryHub::instance().deliver(this, turn[next++]);
            if (next < turn.size() && std::chrono::steady_clock::now() - started > TURN_TIME)
            {
                LaneTurn::end();
                LaneTurn::begin();
                started = std::chrono::steady_clock::now();
            }
        }
        LaneTurn::end();
        // Stopped in the middle of the turn: the rest counts as queued.
        for (; next < turn.size(); ++next)
            DeliveryHub::instance().discard(turn[next]);
        turn.clear();
        DeliveryHub::instance().turnEnded();
        lock.lock();
    }
}

} // namespace System
} // namespace Mavrin
