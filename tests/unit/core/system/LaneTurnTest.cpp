// A lane delivers what is queued in turns: end work registered during a turn
// runs once its messages are delivered, and the answers it held leave after
// that, in order; off a lane both run at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include "DispatchersFixture.h"
#include "EventRecord.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/LaneTurn.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/MessageEventInfo.h"

namespace {

using Mavrin::Data::Message;
using Mavrin::Data::MessagePtr;
namespace LaneTurn = Mavrin::System::LaneTurn;

class TurnService
{
public:
    explicit TurnService(const std::string& name) : m_name(name), m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        m_eventInfo->messageEvent += Poco::delegate(this, &TurnService::onMessage);
        m_registered = Mavrin::DeferredDispatcher()->registerService(name, m_eventInfo);
    }
    ~TurnService()
    {
        Mavrin::System::suspendService(m_name);
        Mavrin::DeferredDispatcher()->unregisterService(m_name);
    }
    bool registered() const { return m_registered; }

    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
    }
    std::vector<std::string> events() const { return m_record.events(); }

private:
    void record(const std::string& event) { m_record.record(event); }

    void onMessage(const void*, MessagePtr& message)
    {
        const std::string operation = message->operation;
        record(operation + (LaneTurn::active() ? " in a turn" : " outside"));
        if (operation == "hold")
        {
            // Keeps the lane busy while the next messages queue up behind it.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            return;
        }
        LaneTurn::holdAnswer([this, operation] { record("answer " + operation); });
        LaneTurn::atEnd([this, operation] {
            record("end " + operation);
            // End work may hold an answer too; it still leaves after every end work.
            LaneTurn::holdAnswer([this, operation] { record("late answer " + operation); });
        });
    }

    std::string m_name;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    bool m_registered = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
    Mavrin::Test::EventRecord m_record;
};

using LaneTurnTest = Mavrin::Test::DispatchersFixture;

TEST_F(LaneTurnTest, AnswersLeaveAfterTheTurnAndItsEndWork)
{
    TurnService service("turns");
    ASSERT_TRUE(service.registered());
    Mavrin::DeferredDispatcher()->postMessage(MessagePtr(new Message("turns", "hold")));
    ASSERT_TRUE(service.waitHeld());
    // Both queue while the lane is held, so the next turn takes them together.
    Mavrin::DeferredDispatcher()->postMessage(MessagePtr(new Message("turns", "a")));
    Mavrin::DeferredDispatcher()->postMessage(MessagePtr(new Message("turns", "b")));
    service.open();
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    const std::vector<std::string> expected = {"hold in a turn", "a in a turn", "b in a turn",
                                               "end a",          "end b",       "answer a",
                                               "answer b",       "late answer a", "late answer b"};
    // A turn also ends once it ran 2 ms, which a slow checker build can reach
    // after "a": then each is a turn of its own, in the same order.
    const std::vector<std::string> split = {"hold in a turn", "a in a turn",   "end a",
                                            "answer a",       "late answer a", "b in a turn",
                                            "end b",          "answer b",      "late answer b"};
    const std::vector<std::string> events = service.events();
    EXPECT_TRUE(events == expected || events == split) << ::testing::PrintToString(events);
}

TEST(LaneTurnOutsideALane, EndWorkAndAnswersRunAtOnce)
{
    EXPECT_FALSE(LaneTurn::active());
    std::vector<std::string> events;
    LaneTurn::atEnd([&] { events.push_back("end"); });
    LaneTurn::holdAnswer([&] { events.push_back("answer"); });
    EXPECT_EQ((std::vector<std::string>{"end", "answer"}), events);
}

TEST(LaneTurnOutsideALane, ThrowingEndWorkDoesNotKeepTheAnswersBack)
{
    std::vector<std::string> events;
    LaneTurn::begin();
    LaneTurn::holdAnswer([&] { events.push_back("answer"); });
    LaneTurn::atEnd([] { throw std::runtime_error("end work failed"); });
    LaneTurn::end();
    EXPECT_FALSE(LaneTurn::active());
    EXPECT_EQ(std::vector<std::string>{"answer"}, events);
}

// End work that hands writes to other threads keeps the turn's answers until
// each of them says it is done, whichever comes last.
TEST(LaneTurnHandedOver, AnswersWaitForEveryRelease)
{
    std::vector<std::string> events;
    std::function<void()> first;
    std::function<void()> second;
    LaneTurn::begin();
    LaneTurn::holdAnswer([&] { events.push_back("answer"); });
    LaneTurn::atEnd([&] {
        first = LaneTurn::holdAnswersUntil();
        second = LaneTurn::holdAnswersUntil();
    });
    LaneTurn::end();
    EXPECT_FALSE(LaneTurn::active());
    EXPECT_TRUE(events.empty());
    std::thread([&] { second(); }).join();
    EXPECT_TRUE(events.empty());
    std::thread([&] { first(); }).join();
    EXPECT_EQ(std::vector<std::string>{"answer"}, events);
    // A second call of a release changes nothing.
    first();
    EXPECT_EQ(std::vector<std::string>{"answer"}, events);
}

TEST(LaneTurnHandedOver, ReleasedBeforeTheTurnEndsTheAnswersGoAtItsEnd)
{
    std::vector<std::string> events;
    LaneTurn::begin();
    LaneTurn::holdAnswer([&] { events.push_back("answer"); });
    LaneTurn::atEnd([&] { LaneTurn::holdAnswersUntil()(); });
    LaneTurn::end();
    EXPECT_EQ(std::vector<std::string>{"answer"}, events);
    LaneTurn::holdAnswersUntil()(); // outside a turn: nothing to hold
}

} // namespace
