/*
 * Tests a timer service that takes start and stop messages through the dispatcher and posts tagged
 * TIMER messages back to the named service. TickRecorder registers under that name and keeps every
 * message with its tag behind a mutex, waking waiters through a condition variable. Tests post
 * starts with an interval in milliseconds and a repeat count, wait for enough ticks of some tag,
 * then check counts and order. The recorder is declared before the timer, so it is registered
 * before the service starts and destroyed only after it stops.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/MessageEventInfo.h"
#include "Mavrin/System/TimerService.h"
#include "Mavrin/Util/MessageUtil.h"

namespace {

using Mavrin::Data::MessagePtr;
using Mavrin::Util::MessageUtil::createTimerStartMessage;
using Mavrin::Util::MessageUtil::createTimerStopMessage;

const char* const kService = "timerservicetest";

// tag is empty for a message without a TimerService row.
struct Tick
{
    std::string tag;
    MessagePtr message;
};

// Stands for a plug-in: registered by name, keeps every tick in arrival order.
class TickRecorder
{
public:
    TickRecorder() : m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        // The handler is attached before the name is registered, so the recorder is listening by
        // the time messages can reach it.
        m_eventInfo->messageEvent += Poco::delegate(this, &TickRecorder::onMessage);
        Mavrin::Dispatcher()->registerService(kService, m_eventInfo);
    }
    ~TickRecorder()
    {
        // Teardown runs in reverse: the service is suspended and unregistered, and only then is
        // the handler detached.
        Mavrin::System::suspendService(kService);
        Mavrin::Dispatcher()->unregisterService(kService);
        m_eventInfo->messageEvent -= Poco::delegate(this, &TickRecorder::onMessage);
    }

    // Waits (generously) until count ticks of tag have arrived.
    bool waitFor(const std::string& tag, std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock on every wake, so spurious wakeups are harmless;
        // the call returns false once 20 seconds pass.
        return m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return countLocked(tag) >= count; });
    }

    std::vector<Tick> ticks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy is returned, so callers can loop over it without holding the lock.
        return m_ticks;
    }

    std::size_t count(const std::string& tag)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(tag);
    }

    // Ticks of tag that arrived after the first tick of later.
    std::size_t countAfterFirst(const std::string& tag, const std::string& later)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool seen = false;
        std::size_t found = 0;
        // With ticks first, first, second, first, second, asking for first after second gives 1,
        // because seen turns true at the first second and stays true.
        for (const Tick& tick : m_ticks)
        {
            seen = seen || tick.tag == later;
            if (seen && tick.tag == tag)
                ++found;
        }
        return found;
    }

private:
    // This runs on the dispatcher's delivery thread, so every access to the ticks goes through the
    // mutex.
    void onMessage(const void*, MessagePtr& message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string tag = message->hasRow("TimerService") ? (*message)["TimerService"]["Tag"].getString() : "";
        m_ticks.push_back(Tick{tag, message});
        // Waiters are woken after each tick and recheck their count themselves.
        m_arrived.notify_all();
    }

    std::size_t countLocked(const std::string& tag) const
    {
        std::size_t found = 0;
        for (const Tick& tick : m_ticks)
            if (tick.tag == tag)
                ++found;
        return found;
    }

    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Tick> m_ticks;
};

class TimerServiceTest : public ::testing::Test
{
protected:
    // A failed start aborts the test before any timer message is posted.
    void SetUp() override { ASSERT_TRUE(timer.start()); }
    void TearDown() override { timer.stop(); }

    // The tests use a repeats value of -1 for a timer that runs until it is stopped.
    static void start(const std::string& tag, unsigned long long intervalMs, int repeats)
    {
        Mavrin::Dispatcher()->postMessage(createTimerStartMessage(kService, tag, intervalMs, repeats));
    }
    static void stop(const std::string& tag) { Mavrin::Dispatcher()->postMessage(createTimerStopMessage(kService, tag)); }

    TickRecorder recorder;
    Mavrin::System::TimerService timer;
};

TEST_F(TimerServiceTest, TicksArriveWithTheTagAndTheCoresValues)
{
    start("QUORVALEPRO_TIMER", 5, -1);
    ASSERT_TRUE(recorder.waitFor("QUORVALEPRO_TIMER", 3));
    stop("QUORVALEPRO_TIMER");
    for (const Tick& tick : recorder.ticks())
    {
        EXPECT_EQ("TIMER", tick.message->operation);
        EXPECT_EQ(kService, tick.message->destination);
        // Every tick carries source and role 100, location 0 and an empty user.
        EXPECT_EQ(100, tick.message->getAuthSource());
        EXPECT_EQ(100, tick.message->getAuthRole());
        EXPECT_EQ(0, tick.message->getAuthLocation());
        EXPECT_EQ("", tick.message->getAuthUser());
    }
}

// The timers share one thread and one delivery order: a timer that still ran
// would tick between the ticks of a later one of the same interval.
TEST_F(TimerServiceTest, StopEndsTheTicksOfThatTag)
{
    start("first", 5, -1);
    ASSERT_TRUE(recorder.waitFor("first", 2));
    stop("first");
    start("second", 5, -1);
    ASSERT_TRUE(recorder.waitFor("second", 4));
    stop("second");
    // second reached four ticks at the same interval, so a first that kept running would have
    // landed between them.
    EXPECT_EQ(0u, recorder.countAfterFirst("first", "second"));
}

TEST_F(TimerServiceTest, RepeatsEndAfterTheirCount)
{
    start("twice", 5, 2);
    start("endless", 5, -1);
    ASSERT_TRUE(recorder.waitFor("endless", 6));
    stop("endless");
    // endless reaches six ticks at the same 5 ms interval, so twice had room to go past 2 if it
    // were going to.
    EXPECT_EQ(2u, recorder.count("twice"));
}

TEST_F(TimerServiceTest, AStartWithoutIntervalOrRepeatsIsIgnored)
{
    start("nointerval", 0, -1);
    start("norepeats", 5, 0);
    start("probe", 5, -1);
    // By the time probe has four ticks at 5 ms, any accepted timer would have ticked as well.
    ASSERT_TRUE(recorder.waitFor("probe", 4));
    stop("probe");
    EXPECT_EQ(0u, recorder.count("nointerval"));
    EXPECT_EQ(0u, recorder.count("norepeats"));
}

TEST_F(TimerServiceTest, StoppingTheServiceEndsEveryTimerAndItStartsAgain)
{
    start("before", 5, -1);
    ASSERT_TRUE(recorder.waitFor("before", 2));
    // Stopping drops every timer, so before has no ticks after the first after tick, even though
    // before was never stopped by tag.
    timer.stop();
    ASSERT_TRUE(timer.start());
    start("after", 5, -1);
    ASSERT_TRUE(recorder.waitFor("after", 4));
    stop("after");
    EXPECT_EQ(0u, recorder.countAfterFirst("before", "after"));
}

} // namespace
