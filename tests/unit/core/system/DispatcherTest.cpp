/*
 * Tests for the main and deferred message dispatchers. A message given to postMessage reaches the
 * service registered under its destination. The tests check delivery order, the sender passed to
 * handlers, that posting returns while a handler is held, one-at-a-time lanes per service on the
 * deferred dispatcher, dropping of unknown destinations, handler exceptions, observer calls, stop
 * and restart, and lane-bound services. The helpers Gate, RecordingService and HandOnService
 * attach Poco delegates to a MessageEventInfo and record what they see under a mutex; Gate holds a
 * handler until the test opens it. Tests call waitDispatchersIdle before reading records, and the
 * helpers suspend and unregister their service when destroyed.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include "DispatchersFixture.h"
#include "EventRecord.h"
#include "Eventually.h"
#include "LogCapture.h"
#include "MessageSink.h"
#include "Mavrin/System/DeliveryObserver.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/Service.h"
#include "system/DeliveryHub.h"

namespace {

using Mavrin::Data::Message;
using Mavrin::Test::eventually;
using Mavrin::Data::MessagePtr;

// Every test message gets the same fixed source, so only destination and operation differ between
// them.
MessagePtr makeMessage(const std::string& destination, const std::string& operation)
{
    MessagePtr message(new Message(destination, operation));
    message->source = "dispatchertest";
    return message;
}

// A gate a handler waits at until the test opens it; counts who is inside.
class Gate
{
public:
    // Called from a handler on a delivery thread. It counts the caller in, raises the high-water
    // mark and wakes waitInside, then blocks until open(). The count drops only after the gate
    // opens, so inside() reports handlers still being held.
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_inside;
        if (m_inside > m_mostInside)
            m_mostInside = m_inside;
        // Wakes a test blocked in waitInside before this thread starts to wait itself.
        m_changed.notify_all();
        // The predicate guards against spurious wakeups and lets the caller through at once if the
        // gate is already open.
        m_changed.wait(lock, [this] { return m_open; });
        --m_inside;
    }
    // Opening is one-way: nothing closes the gate again, so every later pass goes straight
    // through.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Returns false if fewer than count callers are held after 10 seconds, which keeps a broken
    // dispatcher from hanging the test.
    bool waitInside(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_inside >= count; });
    }
    int inside()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inside;
    }
    // The highest number of callers held at the same time; a value of 1 proves that no two
    // handlers were inside together.
    int mostInside()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mostInside;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    int m_mostInside = 0;
    bool m_open = false;
};

// A service registered by name whose handler records what it sees and may wait at a gate.
class RecordingService
{
public:
    // The gate may be null, in which case no operation blocks. Registration goes through the main
    // dispatcher by name, and its result is kept for registered().
    RecordingService(const std::string& name, Gate* gate = 0)
        : m_name(name), m_gate(gate), m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        m_eventInfo->messageEvent += Poco::delegate(this, &RecordingService::onMessage);
        m_registered = Mavrin::Dispatcher()->registerService(name, m_eventInfo);
    }
    // Suspends the service, then unregisters it, so a test that ends early leaves no handler
    // pointing at this destroyed object.
    ~RecordingService()
    {
        Mavrin::System::suspendService(m_name);
        Mavrin::Dispatcher()->unregisterService(m_name);
    }
    bool registered() const { return m_registered; }
    // Returns a copy taken under the lock, so the test can read it while deliveries still run.
    std::vector<std::string> operations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_operations;
    }
    std::vector<const void*> senders()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_senders;
    }

private:
    // Only "wait" and "waitthenstop" block, and only when a gate was given. The operation is
    // recorded after the gate, so a held message shows up only once the gate opens.
    void onMessage(const void* sender, MessagePtr& message)
    {
        if (m_gate && (message->operation == "wait" || message->operation == "waitthenstop"))
            m_gate->pass();
        // Stopping from a delivery makes the discarding of what is queued behind it certain.
        if (message->operation == "waitthenstop")
            Mavrin::System::stopDispatchers();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_operations.push_back(message->operation);
        m_senders.push_back(sender);
    }

    std::string m_name;
    Gate* m_gate;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    // Set only in the constructor, from the result of registerService.
    bool m_registered;
    std::mutex m_mutex;
    std::vector<std::string> m_operations;
    std::vector<const void*> m_senders;
};

using DispatcherTest = Mavrin::Test::DispatchersFixture;

// HandOnService and PointerService rely on this flag to tell which dispatcher delivered a message.
TEST_F(DispatcherTest, FlagsTellMainFromDeferred)
{
    EXPECT_FALSE(Mavrin::Dispatcher()->isDeferred());
    EXPECT_TRUE(Mavrin::DeferredDispatcher()->isDeferred());
}

// Fifty posts from one thread must arrive in exactly that order. Every sender argument must be the
// main dispatcher's own address, compared as const void*.
TEST_F(DispatcherTest, MainDeliversInPostingOrderWithItselfAsSender)
{
    RecordingService service("ordered");
    ASSERT_TRUE(service.registered());
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
    {
        expected.push_back("op" + std::to_string(i));
        Mavrin::Dispatcher()->postMessage(makeMessage("ordered", expected.back()));
    }
    // A false result means the dispatchers did not drain within the limit, and the assertion ends
    // the test before it reads incomplete records.
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ(expected, service.operations());
    for (const void* sender : service.senders())
        EXPECT_EQ(static_cast<const void*>(Mavrin::Dispatcher()), sender);
}

// Same check as above for the deferred dispatcher, with a single message.
TEST_F(DispatcherTest, DeferredDeliversWithItselfAsSender)
{
    RecordingService service("deferredsender");
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("deferredsender", "one"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    ASSERT_EQ(1u, service.senders().size());
    EXPECT_EQ(static_cast<const void*>(Mavrin::DeferredDispatcher()), service.senders()[0]);
}

// "wait" is held at the gate on the delivery thread. Posting to either dispatcher must still
// return. After the gate opens, all three operations arrive.
TEST_F(DispatcherTest, PostReturnsWhileTheHandlerIsBlocked)
{
    Gate gate;
    RecordingService service("blocked", &gate);
    Mavrin::Dispatcher()->postMessage(makeMessage("blocked", "wait"));
    // Ensures the handler is really held before the next posts; otherwise the test could pass
    // without a busy delivery thread.
    ASSERT_TRUE(gate.waitInside(1));
    // Both posts return although the only delivery thread is held by the handler.
    Mavrin::Dispatcher()->postMessage(makeMessage("blocked", "after"));
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("blocked", "deferred"));
    gate.open();
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ(3u, service.operations().size());
}

// Three messages queue on the deferred dispatcher for "slowlane". Its first "wait" is held at the
// gate. The second "wait" must stay queued behind it, while "otherlane" is served meanwhile.
TEST_F(DispatcherTest, DeferredLaneRunsOneServiceSeriallyAndOthersBesideIt)
{
    Gate gate;
    RecordingService slow("slowlane", &gate);
    RecordingService other("otherlane");
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("slowlane", "wait"));
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("slowlane", "wait"));
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("slowlane", "last"));
    ASSERT_TRUE(gate.waitInside(1));

    // Another service is served while the first lane is held.
    MessagePtr probe = makeMessage("otherlane", "probe");
    Mavrin::DeferredDispatcher()->postMessage(probe);
    // eventually retries the check, because the probe runs on another thread and arrives at an
    // unknown time.
    EXPECT_TRUE(eventually([&] { return !other.operations().empty(); })) << "the other lane waited for the held one";
    EXPECT_EQ(std::vector<std::string>{"probe"}, other.operations());
    // Still exactly one caller at the gate: the second "wait" for the same service has not started
    // beside the first.
    EXPECT_EQ(1, gate.inside());

    gate.open();
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    // mostInside of 1 shows that the two waits ran one after the other, and the order matches
    // posting order.
    EXPECT_EQ(1, gate.mostInside());
    EXPECT_EQ((std::vector<std::string>{"wait", "wait", "last"}), slow.operations());
}

// Each unknown destination gives exactly one log line naming it in quotes and is otherwise
// dropped.
TEST_F(DispatcherTest, UnknownDestinationIsDroppedWithOneLogLine)
{
    Mavrin::Test::LogCapture log("Dispatcher");
    Mavrin::Dispatcher()->postMessage(makeMessage("nosuchservice", "hello"));
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("nosuchservice2", "hello"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    // The quotes keep this match from also counting the line for 'nosuchservice2'.
    EXPECT_EQ(1u, log.matching("'nosuchservice'").size());
    EXPECT_EQ(1u, log.matching("'nosuchservice2'").size());
    EXPECT_EQ(2u, log.lines().size());
}

// An operation holding a newline must not split its log line. The single line for it must have no
// '\n', so a message cannot add a line of its own to the log.
TEST_F(DispatcherTest, ControlCharactersOfAnOperationStayOutOfTheLog)
{
    Mavrin::Test::LogCapture log("Dispatcher");
    Mavrin::Dispatcher()->postMessage(makeMessage("nosuchservice", "a\nforged line"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(std::string::npos, log.lines()[0].text.find('\n'));
}

// A Service object is registered by pointer under its name(). Its handler records whether each
// sender was the deferred dispatcher.
TEST_F(DispatcherTest, ServiceRegisteredByPointerIsReachedThroughBoth)
{
    class PointerService : public Mavrin::System::Service
    {
    public:
        bool init(const std::string&) override { return true; }
        const std::string& name() const override { return m_name; }
        bool startup(Mavrin::System::MessageDispatcher*) override { return true; }
        bool shutdown() override { return true; }
        void onMessage(const void* sender, MessagePtr&) override
        {
            deferred.push_back(static_cast<const Mavrin::System::MessageDispatcher*>(sender)->isDeferred());
        }
        std::vector<bool> deferred;

    private:
        std::string m_name = "pointerservice";
    } service;

    Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
    eventInfo->messageEvent += Poco::Delegate<PointerService, MessagePtr, true>(&service, &PointerService::onMessage);
    // Registration is checked with ASSERT, because the rest of the test depends on it.
    ASSERT_TRUE(Mavrin::Dispatcher()->registerService(&service, eventInfo));
    // Another event under a taken name is refused; the same one again is not.
    EXPECT_FALSE(Mavrin::Dispatcher()->registerService(&service, Mavrin::System::MessageEventInfoPtr(
                                                                        new Mavrin::System::MessageEventInfo)));
    EXPECT_TRUE(Mavrin::DeferredDispatcher()->registerService(&service, eventInfo));

    Mavrin::Dispatcher()->postMessage(makeMessage("pointerservice", "a"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("pointerservice", "b"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    // "a" came through the main dispatcher (false) and "b" through the deferred one (true).
    EXPECT_EQ((std::vector<bool>{false, true}), service.deferred);

    // The first unregister succeeds and the second, through the other dispatcher, returns false.
    // The test therefore expects one registration to be shared by both.
    EXPECT_TRUE(Mavrin::Dispatcher()->unregisterService(&service));
    EXPECT_FALSE(Mavrin::DeferredDispatcher()->unregisterService(&service));
    Mavrin::Dispatcher()->postMessage(makeMessage("pointerservice", "c"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    // "c" is posted after unregistering and must not reach the handler, so the count stays at 2.
    EXPECT_EQ(2u, service.deferred.size());
}

// A handler that throws on "throw" must not stop delivery. "fine" is still handled, and the
// exception text is logged once.
TEST_F(DispatcherTest, HandlerExceptionIsLoggedAndDeliveryGoesOn)
{
    struct Thrower
    {
        void onMessage(const void*, MessagePtr& message)
        {
            if (message->operation == "throw")
                throw std::runtime_error("handler failure");
            ++handled;
        }
        // Atomic because the delivery thread writes it and the test thread reads it.
        std::atomic<int> handled{0};
    } thrower;
    Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
    eventInfo->messageEvent += Poco::delegate(&thrower, &Thrower::onMessage);
    ASSERT_TRUE(Mavrin::Dispatcher()->registerService("thrower", eventInfo));
    // The capture starts after registration, so only lines from delivery are counted.
    Mavrin::Test::LogCapture log("Dispatcher");
    Mavrin::Dispatcher()->postMessage(makeMessage("thrower", "throw"));
    Mavrin::Dispatcher()->postMessage(makeMessage("thrower", "fine"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ(1, thrower.handled.load());
    EXPECT_EQ(1u, log.matching("handler failure").size());
    // There is no helper destructor here, so the test suspends and unregisters by hand before
    // thrower leaves scope.
    Mavrin::System::suspendService("thrower");
    Mavrin::Dispatcher()->unregisterService("thrower");
}

// Records the observer calls, with the token (operation) of each message.
class RecordingObserver : public Mavrin::System::DeliveryObserver
{
public:
    // Each callback stores "<kind> <operation>" in the order the calls arrive.
    void onPosted(const MessagePtr& message) override { m_record.record("posted " + message->operation); }
    void onDeliveryDone(const MessagePtr& message) override { m_record.record("done " + message->operation); }
    void onDropped(const MessagePtr& message) override { m_record.record("dropped " + message->operation); }
    std::vector<std::string> events() const { return m_record.events(); }

private:
    Mavrin::Test::EventRecord m_record;
};

// A forward posted from inside a handler must be reported as posted before the delivery that sent
// it is reported as done. The forward, having an unknown destination, is then reported as dropped.
TEST_F(DispatcherTest, ObserverSeesForwardPostedBeforeTheDeliveryEnds)
{
    struct Forwarder
    {
        void onMessage(const void*, MessagePtr& message)
        {
            if (message->operation == "request")
                Mavrin::Dispatcher()->postMessage(makeMessage("nowhere", "forward"));
        }
    } forwarder;
    Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
    eventInfo->messageEvent += Poco::delegate(&forwarder, &Forwarder::onMessage);
    ASSERT_TRUE(Mavrin::Dispatcher()->registerService("forwarder", eventInfo));

    RecordingObserver observer;
    Mavrin::System::setDeliveryObserver(&observer);
    Mavrin::Dispatcher()->postMessage(makeMessage("forwarder", "request"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    // Cleared before the local observer is destroyed, since the dispatchers would otherwise keep
    // its address.
    Mavrin::System::setDeliveryObserver(0);

    EXPECT_EQ((std::vector<std::string>{"posted request", "posted forward", "done request", "dropped forward"}),
              observer.events());
    Mavrin::System::suspendService("forwarder");
    Mavrin::Dispatcher()->unregisterService("forwarder");
}

// The held "waitthenstop" calls stopDispatchers from its own delivery. The "queued" message behind
// it is therefore discarded: reported dropped once and never done. A later post starts delivery
// again.
TEST_F(DispatcherTest, StopDiscardsQueuedMessagesAndAPostStartsAgain)
{
    Gate gate;
    RecordingService service("restartable", &gate);
    RecordingObserver observer;
    Mavrin::System::setDeliveryObserver(&observer);
    Mavrin::Dispatcher()->postMessage(makeMessage("restartable", "waitthenstop"));
    ASSERT_TRUE(gate.waitInside(1));
    Mavrin::Dispatcher()->postMessage(makeMessage("restartable", "queued"));
    gate.open();
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ(std::vector<std::string>{"waitthenstop"}, service.operations());

    // The first post after a stop must start the dispatchers again, or this wait would not reach
    // idle with "again" delivered.
    Mavrin::Dispatcher()->postMessage(makeMessage("restartable", "again"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    Mavrin::System::setDeliveryObserver(0);
    EXPECT_EQ((std::vector<std::string>{"waitthenstop", "again"}), service.operations());
    const std::vector<std::string> events = observer.events();
    EXPECT_EQ(1, std::count(events.begin(), events.end(), "dropped queued"));
    EXPECT_EQ(0, std::count(events.begin(), events.end(), "done queued"));
}

// The sink receives from both dispatchers, and waitForCount blocks until both have arrived.
TEST_F(DispatcherTest, MessageSinkCollectsAnswers)
{
    Mavrin::Test::MessageSink sink("collector");
    ASSERT_TRUE(sink.registered());
    Mavrin::Dispatcher()->postMessage(makeMessage("collector", "first"));
    Mavrin::DeferredDispatcher()->postMessage(makeMessage("collector", "second"));
    ASSERT_TRUE(sink.waitForCount(2));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ(2u, sink.messages().size());
}

// Behaves as a plug-in does: what the main dispatcher brings is handed on to
// the deferred one; what a lane brings is recorded, with the sender.
class HandOnService
{
public:
    // Registered on the main dispatcher by name, like RecordingService. The gate is used only on
    // the main-dispatcher path.
    explicit HandOnService(const std::string& name, Gate* gate = 0)
        : m_name(name), m_gate(gate), m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        m_eventInfo->messageEvent += Poco::delegate(this, &HandOnService::onMessage);
        m_registered = Mavrin::Dispatcher()->registerService(name, m_eventInfo);
    }
    ~HandOnService()
    {
        Mavrin::System::suspendService(m_name);
        Mavrin::Dispatcher()->unregisterService(m_name);
    }
    bool registered() const { return m_registered; }
    int handedOn() const { return m_handedOn.load(); }
    std::vector<std::string> operations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_operations;
    }

private:
    // A message from the main dispatcher is counted and handed on unchanged to the deferred one. A
    // message from a lane is recorded. handedOn therefore counts how many messages took the
    // main-dispatcher path.
    void onMessage(const void* sender, MessagePtr& message)
    {
        if (!static_cast<const Mavrin::System::MessageDispatcher*>(sender)->isDeferred())
        {
            if (m_gate && message->operation == "wait")
                m_gate->pass();
            ++m_handedOn;
            // The same message object is reposted, so its destination sends it back to this
            // service on its lane.
            Mavrin::DeferredDispatcher()->postMessage(message);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_operations.push_back(message->operation);
    }

    std::string m_name;
    Gate* m_gate;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    bool m_registered;
    // Atomic because it is read by the test thread without taking m_mutex.
    std::atomic<int> m_handedOn{0};
    std::mutex m_mutex;
    std::vector<std::string> m_operations;
};

// After setLaneBound, 200 posts to the main dispatcher must arrive on the lane in posting order,
// with handedOn still 0. None of them ran through the main-dispatcher path.
TEST_F(DispatcherTest, LaneBoundServiceSkipsTheMainThreadInPostingOrder)
{
    HandOnService service("laneboundfast");
    ASSERT_TRUE(service.registered());
    ASSERT_TRUE(Mavrin::System::DeliveryHub::instance().setLaneBound("laneboundfast"));
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i)
    {
        expected.push_back("op" + std::to_string(i));
        Mavrin::Dispatcher()->postMessage(makeMessage("laneboundfast", expected.back()));
    }
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ(expected, service.operations());
    EXPECT_EQ(0, service.handedOn());
}

// "wait" is held in the main-dispatcher path, with "queued" behind it, when the service becomes
// lane-bound. "later" and "last" must not overtake them.
TEST_F(DispatcherTest, LaneBoundServiceKeepsOrderBehindWhatWaitsOnTheMainThread)
{
    Gate gate;
    HandOnService service("laneboundorder", &gate);
    ASSERT_TRUE(service.registered());
    // Queued on the main dispatcher before the service counts as lane-bound.
    Mavrin::Dispatcher()->postMessage(makeMessage("laneboundorder", "wait"));
    ASSERT_TRUE(gate.waitInside(1));
    Mavrin::Dispatcher()->postMessage(makeMessage("laneboundorder", "queued"));
    ASSERT_TRUE(Mavrin::System::DeliveryHub::instance().setLaneBound("laneboundorder"));
    // Both must wait for the two ahead of them instead of overtaking on the lane.
    Mavrin::Dispatcher()->postMessage(makeMessage("laneboundorder", "later"));
    Mavrin::Dispatcher()->postMessage(makeMessage("laneboundorder", "last"));
    gate.open();
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ((std::vector<std::string>{"wait", "queued", "later", "last"}), service.operations());

    // Once nothing of it waits there, posts skip the main thread again.
    const int handedOn = service.handedOn();
    Mavrin::Dispatcher()->postMessage(makeMessage("laneboundorder", "after"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_EQ(handedOn, service.handedOn());
    EXPECT_EQ("after", service.operations().back());
}

// setLaneBound refuses a name with no registered service.
TEST_F(DispatcherTest, UnknownNameCannotBeLaneBound)
{
    EXPECT_FALSE(Mavrin::System::DeliveryHub::instance().setLaneBound("nosuchlanebound"));
}

// Posters on several threads to several lanes at once: every message arrives
// once, each poster's messages in its own order, and the lanes go idle.
TEST_F(DispatcherTest, ManyPostersToManyLanesLoseNothing)
{
    // Each poster sends i % lanes as destination, so each lane gets 300 / 4 = 75 messages from
    // each of 4 posters, 300 in all (posters * each / lanes).
    const int lanes = 4, posters = 4, each = 300;
    std::vector<std::unique_ptr<HandOnService>> services;
    for (int lane = 0; lane < lanes; ++lane)
    {
        services.emplace_back(new HandOnService("manylanes" + std::to_string(lane)));
        ASSERT_TRUE(services.back()->registered());
        // Lanes 0 and 2 are lane-bound; lanes 1 and 3 take the hand-on path, so both kinds run
        // under the same load.
        if (lane % 2 == 0)
        {
            ASSERT_TRUE(Mavrin::System::DeliveryHub::instance().setLaneBound("manylanes" + std::to_string(lane)));
        }
    }
    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster)
    {
        // Captures by value, so each thread has its own copy of poster and the loop variable can
        // move on.
        threads.emplace_back([=] {
            for (int i = 0; i < each; ++i)
            {
                const std::string destination = "manylanes" + std::to_string(i % lanes);
                MessagePtr message = makeMessage(destination, std::to_string(poster) + ":" + std::to_string(i));
                // Every third message goes straight to the deferred dispatcher and the rest to the
                // main one, mixing both entry points.
                if (i % 3 == 0)
                    Mavrin::DeferredDispatcher()->postMessage(message);
                else
                    Mavrin::Dispatcher()->postMessage(message);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    for (int lane = 0; lane < lanes; ++lane)
    {
        const std::vector<std::string> seen = services[lane]->operations();
        EXPECT_EQ(static_cast<std::size_t>(posters * each / lanes), seen.size());
        // A poster's messages through the main dispatcher keep their order on the lane.
        std::vector<int> lastThroughMain(posters, -1);
        for (const std::string& operation : seen)
        {
            const int poster = std::stoi(operation.substr(0, operation.find(':')));
            const int i = std::stoi(operation.substr(operation.find(':') + 1));
            // Messages posted straight to the deferred dispatcher are skipped; only the order of a
            // poster's main-dispatcher messages is checked.
            if (i % 3 == 0)
                continue;
            // Among one poster's main-dispatcher messages, i must rise strictly; for example 1
            // then 5 on lane 1, never 5 before 1.
            EXPECT_LT(lastThroughMain[poster], i) << operation;
            lastThroughMain[poster] = i;
        }
    }
}

} // namespace
