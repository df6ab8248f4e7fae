/*
 * Runs named timers for other services and is itself registered with the dispatcher as a service.
 * START and STOP messages carrying a "TimerService" row (Service, Tag, Interval, NumRepeats) add
 * or remove a timer keyed by service and tag. A worker thread sleeps until the earliest due time
 * and posts a TIMER message with the tag to the owning service. start launches the thread and then
 * registers; stop suspends, unregisters and only then ends the thread. m_controlMutex orders start
 * and stop, while m_mutex and its condition variable guard the timer map and the stop flag shared
 * with the thread.
 */
#include "Mavrin/System/TimerService.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <Poco/Delegate.h>
#include <Poco/Logger.h>

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/MessageEventInfo.h"

namespace Mavrin {
namespace System {

namespace {

const char* const kServiceName = "TimerService";

Poco::Logger& logger()
{
    return Poco::Logger::get("TimerService");
}

} // namespace

class TimerServiceImpl
{
public:
    TimerServiceImpl() : m_eventInfo(new MessageEventInfo), m_registered(false), m_stopping(false)
    {
        // Subscribed for the object's whole life; the destructor stops the service before
        // unsubscribing.
        m_eventInfo->messageEvent += Poco::delegate(this, &TimerServiceImpl::onMessage);
    }

    ~TimerServiceImpl()
    {
        stop();
        m_eventInfo->messageEvent -= Poco::delegate(this, &TimerServiceImpl::onMessage);
    }

    bool start()
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        // A second start while registered is a no-op that reports success.
        if (m_registered)
            return true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cleared under the thread's mutex because an earlier stop left it set, which would
            // end the new thread at once.
            m_stopping = false;
        }
        m_thread = std::thread([this] { run(); });
        // If registration fails, the thread just started is ended again, so start leaves nothing
        // running.
        if (!Mavrin::Dispatcher()->registerService(kServiceName, m_eventInfo))
        {
            logger().error("Cannot register the timer service");
            endThread();
            return false;
        }
        m_registered = true;
        return true;
    }

    void stop()
    {
        std::lock_guard<std::mutex> control(m_controlMutex);
        if (!m_registered)
            return;
        // Waits for a delivery still inside onMessage before the timers go.
        Mavrin::System::suspendService(kServiceName);
        // Unregistered before the thread ends, so no new START can add a timer that nothing would
        // fire.
        Mavrin::Dispatcher()->unregisterService(kServiceName);
        m_registered = false;
        endThread();
    }

private:
    typedef std::chrono::steady_clock Clock;
    typedef std::pair<std::string, std::string> Key; // service, tag

    struct Timer
    {
        std::chrono::milliseconds interval;
        int remaining; // below 0: endless
        Clock::time_point due;
    };

    void endThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            // The timers are dropped, so a later start begins with none.
            m_timers.clear();
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void onMessage(const void*, boost::shared_ptr<Mavrin::Data::Message>& message)
    {
        if (!message || !message->hasRow(kServiceName))
            return;
        Mavrin::Data::VariantRow& row = (*message)[kServiceName];
        // The same service and tag name the same timer: a repeated START replaces it and restarts
        // its countdown, and STOP of an unknown key does nothing.
        Key key(row["Service"].getString(), row["Tag"].getString());
        if (message->operation == "START")
            startTimer(key, row["Interval"].getUInt64(), row["NumRepeats"].getInt());
        else if (message->operation == "STOP")
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_timers.erase(key);
        }
        else
            logger().warning("Unknown timer operation \"" + message->operation + "\"");
    }

    void startTimer(const Key& key, unsigned long long intervalMs, int repeats)
    {
        if (key.first.empty())
        {
            logger().warning("A timer without a service was not started");
            return;
        }
        // A zero interval would tick without pause.
        if (intervalMs == 0 || repeats == 0)
        {
            logger().warning("Timer \"" + key.second + "\" of " + key.first +
                             " not started: no interval or no repeats");
            return;
        }
        // Beyond a year the arithmetic on the clock would gain nothing and risk overflow.
        const unsigned long long longest = 365ULL * 24 * 3600 * 1000;
        Timer timer;
        timer.interval = std::chrono::milliseconds(intervalMs < longest ? intervalMs : longest);
        // Any negative count becomes -1, meaning endless; a positive one counts down the ticks
        // left.
        timer.remaining = repeats < 0 ? -1 : repeats;
        timer.due = Clock::now() + timer.interval;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_timers[key] = timer;
        }
        m_wake.notify_all();
    }

    void run()
    {
        // The lock is held throughout except while waiting; a notify from startTimer or endThread
        // wakes the loop to recompute the earliest due time.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping)
        {
            if (m_timers.empty())
            {
                m_wake.wait(lock);
                continue;
            }
            Clock::time_point next = Clock::time_point::max();
            for (const auto& entry : m_timers)
                if (entry.second.due < next)
                    next = entry.second.due;
            Clock::time_point now = Clock::now();
            if (next > now)
            {
                m_wake.wait_until(lock, next);
                continue;
            }
            // Ticks are posted while the lock is held, so that once a STOP has
            // been handled no tick of that timer can follow; posting only queues.
            for (std::map<Key, Timer>::iterator it = m_timers.begin(); it != m_timers.end();)
            {
                Timer& timer = it->second;
                if (timer.due > now)
                {
                    ++it;
                    continue;
                }
                postTick(it->first);
                // Only positive counts are decremented: with NumRepeats 3 the timer ticks three
                // times and is then erased, and -1 never reaches zero.
                if (timer.remaining > 0 && --timer.remaining == 0)
                {
                    it = m_timers.erase(it);
                    continue;
                }
                // Advanced from the previous due time, not from now, so ticks do not drift by the
                // time spent posting.
                timer.due += timer.interval;
                // After a stall (a suspended machine), one tick stands for all that were missed.
                if (timer.due <= now)
                    timer.due = now + timer.interval;
                ++it;
            }
        }
    }

    static void postTick(const Key& key)
    {
        // Addressed to the service that asked, with the tag so that service can tell its timers
        // apart.
        boost::shared_ptr<Mavrin::Data::Message> tick(new Mavrin::Data::Message(key.first, "TIMER"));
        tick->source = kServiceName;
        tick->setAuthKey(Mavrin::Data::AuthKey(Mavrin::Data::AuthKey::SOURCE_FULL, Mavrin::Data::AuthKey::ROLE_OWNER, 0, ""));
        (*tick)[kServiceName]["Tag"] = Mavrin::Data::VariantField(key.second);
        Mavrin::Dispatcher()->postMessage(tick);
    }

    MessageEventInfoPtr m_eventInfo;
    std::mutex m_controlMutex; // start and stop
    // Guarded by m_controlMutex.
    bool m_registered;

    std::mutex m_mutex; // the timers and the stop flag
    std::condition_variable m_wake;
    std::map<Key, Timer> m_timers;
    bool m_stopping;
    std::thread m_thread;
};

TimerService::TimerService() : m_impl(new TimerServiceImpl) {}

TimerService::~TimerService() {}

bool TimerService::start()
{
    return m_impl->start();
}

void TimerService::stop()
{
    m_impl->stop();
}

} // namespace System
} // namespace Mavrin
