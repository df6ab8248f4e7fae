// Dispatchers stopped from inside their own deliveries, over and over and on
// several threads at once: no thread, and no delivery it started, outlives
// the dispatcher.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "system/DeliveryHub.h"
#include "system/LaneDispatcher.h"
#include "system/SerialDispatcher.h"

namespace {

using Mavrin::Data::Message;
using Mavrin::Data::MessagePtr;
using Mavrin::System::LaneDispatcher;
using Mavrin::System::MessageDispatcher;
using Mavrin::System::SerialDispatcher;

MessagePtr makeMessage(const std::string& destination)
{
    MessagePtr message(new Message(destination, "stop"));
    message->source = "dispatcherstoptest";
    return message;
}

// A service whose handler stops what delivers to it (the given stop, or its
// sender), then goes on using its sender, as any handler may, until the
// delivery ends. Counts the stops and the deliveries that ended.
class SelfStopper
{
public:
    SelfStopper(const std::string& name, std::function<void()> stop = {})
        : m_name(name), m_stop(std::move(stop)), m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        m_eventInfo->messageEvent += Poco::delegate(this, &SelfStopper::onMessage);
        m_registered = Mavrin::Dispatcher()->registerService(name, m_eventInfo);
    }
    ~SelfStopper()
    {
        Mavrin::System::suspendService(m_name);
        Mavrin::Dispatcher()->unregisterService(m_name);
    }
    bool registered() const { return m_registered; }
    int ended() const { return m_ended.load(); }
    bool lastDeferred() const { return m_lastDeferred.load(); }
    bool waitStopped(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_stopped >= count; });
    }

private:
    void onMessage(const void* sender, MessagePtr&)
    {
        MessageDispatcher* dispatcher = const_cast<MessageDispatcher*>(static_cast<const MessageDispatcher*>(sender));
        if (m_stop)
            m_stop();
        else if (dispatcher->isDeferred())
            static_cast<LaneDispatcher*>(dispatcher)->stop();
        else
            static_cast<SerialDispatcher*>(dispatcher)->stop();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_stopped;
        }
        m_changed.notify_all();
        std::this_thread::yield();
        // The sender is still in use: it must not be gone yet.
        m_lastDeferred = dispatcher->isDeferred();
        ++m_ended;
    }

    std::string m_name;
    std::function<void()> m_stop;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    bool m_registered;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_stopped = 0;
    std::atomic<bool> m_lastDeferred{false};
    std::atomic<int> m_ended{0};
};

struct OwnDispatcher
{
    const char* name;
    std::function<MessageDispatcher*()> make;
};

void PrintTo(const OwnDispatcher& kind, std::ostream* out)
{
    *out << kind.name;
}

class DispatcherStop : public ::testing::TestWithParam<OwnDispatcher>
{
};

// Each thread makes a dispatcher, lets its handler stop it from the
// delivery, and destroys it at once: the delivery has ended by then.
TEST_P(DispatcherStop, ADispatcherStoppedFromItsOwnDeliveryWaitsForItBeforeItGoes)
{
    const int threads = 3;
    const int rounds = 40;
    std::vector<std::thread> workers;
    std::vector<int> wrong(threads, 0);
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back([&, t] {
            SelfStopper service(std::string("selfstopper") + GetParam().name + std::to_string(t));
            if (!service.registered())
            {
                ++wrong[t];
                return;
            }
            const std::string name = std::string("selfstopper") + GetParam().name + std::to_string(t);
            for (int round = 1; round <= rounds; ++round)
            {
                std::unique_ptr<MessageDispatcher> dispatcher(GetParam().make());
                dispatcher->postMessage(makeMessage(name));
                if (!service.waitStopped(round))
                {
                    ++wrong[t];
                    return;
                }
                dispatcher.reset();
                if (service.ended() != round)
                    ++wrong[t];
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(std::vector<int>(threads, 0), wrong);
    EXPECT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DispatcherStop,
                         ::testing::Values(OwnDispatcher{"Main", [] { return new SerialDispatcher; }},
                                           OwnDispatcher{"Lanes", [] { return new LaneDispatcher; }}),
                         [](const ::testing::TestParamInfo<OwnDispatcher>& info) { return info.param.name; });

// The process-wide dispatchers, stopped from a delivery on either: a stop
// from outside (the owner's stop or restart) returns only once that delivery
// ended, and a post afterwards starts them again.
TEST(DispatcherStopAll, AStopFromOutsideWaitsForDeliveriesThatStoppedTheDispatchers)
{
    Mavrin::System::startDispatchers();
    SelfStopper service("stopsall", [] { Mavrin::System::stopDispatchers(); });
    ASSERT_TRUE(service.registered());
    const int rounds = 40;
    int early = 0;
    int wrongSender = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        const bool deferred = round % 2 == 0;
        MessageDispatcher* dispatcher = deferred ? Mavrin::DeferredDispatcher() : Mavrin::Dispatcher();
        dispatcher->postMessage(makeMessage("stopsall"));
        ASSERT_TRUE(service.waitStopped(round));
        Mavrin::System::stopDispatchers();
        if (service.ended() != round)
            ++early;
        else if (service.lastDeferred() != deferred)
            ++wrongSender;
    }
    EXPECT_EQ(0, early);
    EXPECT_EQ(0, wrongSender);
    EXPECT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    Mavrin::System::stopDispatchers();
}

} // namespace
