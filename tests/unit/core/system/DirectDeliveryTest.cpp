/*
 * Checks direct delivery on both the main and the deferred dispatcher: a service marked direct
 * through DeliveryHub is handled on the posting thread before postMessage returns, other services
 * on a dispatcher thread, and a suspended direct service's message is dropped. ThreadRecorder is
 * both the service and the delivery observer, keeping the handling thread ids and the posted, done
 * and dropped events in order. Each test registers the service, marks it direct, installs the
 * observer and only then posts; the fixture starts the dispatchers for each test and clears the
 * observer before waiting for idle and stopping.
 */
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include "EventRecord.h"
#include "Mavrin/System/DeliveryObserver.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "system/DeliveryHub.h"

namespace {

using Mavrin::Data::Message;
using Mavrin::Data::MessagePtr;

// Records on which thread each message was handled and what the observer saw.
class ThreadRecorder : public Mavrin::System::DeliveryObserver
{
public:
    // One event info is registered with both dispatchers, and registered() is true only when both
    // accept the name.
    explicit ThreadRecorder(const std::string& name) : m_name(name), m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        m_eventInfo->messageEvent += Poco::delegate(this, &ThreadRecorder::onMessage);
        m_registered = Mavrin::Dispatcher()->registerService(name, m_eventInfo) &&
                       Mavrin::DeferredDispatcher()->registerService(name, m_eventInfo);
    }
    ~ThreadRecorder()
    {
        Mavrin::System::suspendService(m_name);
        Mavrin::Dispatcher()->unregisterService(m_name);
    }
    bool registered() const { return m_registered; }
    // Copied under the lock because the handler may be appending from a dispatcher thread.
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    std::vector<std::string> events() const { return m_record.events(); }

    void onPosted(const MessagePtr& message) override { m_record.record("posted " + message->operation); }
    void onDeliveryDone(const MessagePtr& message) override { m_record.record("done " + message->operation); }
    void onDropped(const MessagePtr& message) override { m_record.record("dropped " + message->operation); }

private:
    void onMessage(const void*, MessagePtr&)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
    }
    std::string m_name;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    bool m_registered;
    std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
    Mavrin::Test::EventRecord m_record;
};

struct DirectCase
{
    const char* name;
    bool deferred;
};

// Listed by the row's name, the same in every build.
void PrintTo(const DirectCase& row, std::ostream* out)
{
    *out << row.name;
}

class DirectDeliveryTest : public ::testing::TestWithParam<DirectCase>
{
protected:
    void SetUp() override { Mavrin::System::startDispatchers(); }
    void TearDown() override
    {
        // The recorder lives in the test body and is gone by TearDown, so the observer must be
        // cleared before any later delivery could report to it.
        Mavrin::System::setDeliveryObserver(0);
        EXPECT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
        Mavrin::System::stopDispatchers();
    }
    Mavrin::System::MessageDispatcher* dispatcher() const
    {
        return GetParam().deferred ? Mavrin::DeferredDispatcher() : Mavrin::Dispatcher();
    }
    static MessagePtr makeMessage(const std::string& destination, const std::string& operation)
    {
        MessagePtr message(new Message(destination, operation));
        message->source = "directtest";
        return message;
    }
};

TEST_P(DirectDeliveryTest, DirectServiceIsHandledBeforeThePostReturns)
{
    ThreadRecorder service("directone");
    ASSERT_TRUE(service.registered());
    // setDirect refuses an unknown name (UnknownNameCannotBeMadeDirect), so the service is
    // registered first.
    ASSERT_TRUE(Mavrin::System::DeliveryHub::instance().setDirect("directone"));
    Mavrin::System::setDeliveryObserver(&service);
    dispatcher()->postMessage(makeMessage("directone", "answer"));
    // Read before any wait: the handler already ran, on this very thread.
    const std::vector<std::thread::id> threads = service.threads();
    ASSERT_EQ(1u, threads.size());
    EXPECT_EQ(std::this_thread::get_id(), threads[0]);
    EXPECT_EQ((std::vector<std::string>{"posted answer", "done answer"}), service.events());
}

TEST_P(DirectDeliveryTest, OtherServicesStillGetTheirOwnThread)
{
    ThreadRecorder service("queuedone");
    ASSERT_TRUE(service.registered());
    dispatcher()->postMessage(makeMessage("queuedone", "request"));
    // A queued message is handled later, so the test waits for idle before reading the threads.
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    const std::vector<std::thread::id> threads = service.threads();
    ASSERT_EQ(1u, threads.size());
    EXPECT_NE(std::this_thread::get_id(), threads[0]);
}

TEST_P(DirectDeliveryTest, SuspendedDirectServiceGetsNothing)
{
    ThreadRecorder service("directgone");
    ASSERT_TRUE(service.registered());
    ASSERT_TRUE(Mavrin::System::DeliveryHub::instance().setDirect("directgone"));
    // Suspended after being made direct: the observer still sees the post, then the drop, and the
    // handler never runs.
    Mavrin::System::suspendService("directgone");
    Mavrin::System::setDeliveryObserver(&service);
    dispatcher()->postMessage(makeMessage("directgone", "late"));
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    EXPECT_TRUE(service.threads().empty());
    EXPECT_EQ((std::vector<std::string>{"posted late", "dropped late"}), service.events());
}

TEST(DirectDeliveryHub, UnknownNameCannotBeMadeDirect)
{
    EXPECT_FALSE(Mavrin::System::DeliveryHub::instance().setDirect("nosuchdirect"));
    EXPECT_FALSE(Mavrin::System::DeliveryHub::instance().isDirect("nosuchdirect"));
}

// Every direct test runs once per dispatcher, on the main one and on the deferred one.
INSTANTIATE_TEST_SUITE_P(BothDispatchers, DirectDeliveryTest,
                         ::testing::Values(DirectCase{"Main", false}, DirectCase{"Deferred", true}),
                         [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.name); });

} // namespace
