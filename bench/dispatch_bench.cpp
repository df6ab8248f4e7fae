// Round trips through the dispatchers as a request of the HTTP front makes
// them: posted to the main dispatcher for a service that hands everything on
// to its lane, answered there to a service delivered on the posting thread.
// Once through the main dispatcher's thread, once straight to the lane (a
// plug-in as the plug-in host marks it). 16 posters, each waiting for its
// answer before the next request, as 16 connections do. Prints round trips
// per second; never fails on a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Delegate.h>

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "system/DeliveryHub.h"

namespace {

using Mavrin::Data::Message;
using Mavrin::Data::MessagePtr;

const int POSTERS = 16;

struct Poster
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
};

std::vector<std::unique_ptr<Poster>> posters;

// Hands on what the main dispatcher brings, answers what its lane brings.
class HandOn
{
public:
    explicit HandOn(const std::string& name) : m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        m_eventInfo->messageEvent += Poco::delegate(this, &HandOn::onMessage);
        Mavrin::Dispatcher()->registerService(name, m_eventInfo);
    }

private:
    void onMessage(const void* sender, MessagePtr& message)
    {
        if (!static_cast<const Mavrin::System::MessageDispatcher*>(sender)->isDeferred())
        {
            Mavrin::DeferredDispatcher()->postMessage(message);
            return;
        }
        MessagePtr answer(new Message("benchanswer", message->operation));
        Mavrin::Dispatcher()->postMessage(answer);
    }
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
};

class Answers
{
public:
    Answers() : m_eventInfo(new Mavrin::System::MessageEventInfo)
    {
        m_eventInfo->messageEvent += Poco::delegate(this, &Answers::onMessage);
        Mavrin::Dispatcher()->registerService("benchanswer", m_eventInfo);
        Mavrin::System::DeliveryHub::instance().setDirect("benchanswer");
    }

private:
    void onMessage(const void*, MessagePtr& message)
    {
        Poster& poster = *posters[static_cast<std::size_t>(std::stoi(message->operation))];
        {
            std::lock_guard<std::mutex> lock(poster.mutex);
            poster.done = true;
        }
        poster.answered.notify_one();
    }
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
};

double roundTripsPerSecond(const std::string& service, int each)
{
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < POSTERS; ++p)
    {
        threads.emplace_back([&service, each, p] {
            Poster& poster = *posters[static_cast<std::size_t>(p)];
            for (int i = 0; i < each; ++i)
            {
                Mavrin::Dispatcher()->postMessage(MessagePtr(new Message(service, std::to_string(p))));
                std::unique_lock<std::mutex> lock(poster.mutex);
                poster.answered.wait(lock, [&] { return poster.done; });
                poster.done = false;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return POSTERS * each / seconds;
}

} // namespace

int main()
{
    for (int p = 0; p < POSTERS; ++p)
        posters.emplace_back(new Poster);
    Mavrin::System::startDispatchers();
    Answers answers;
    HandOn plain("benchplain");
    HandOn bound("benchbound");
    Mavrin::System::DeliveryHub::instance().setLaneBound("benchbound");

    const int each = 5000;
    roundTripsPerSecond("benchplain", 200); // warm-up: threads and lanes exist
    roundTripsPerSecond("benchbound", 200);
    for (int run = 1; run <= 2; ++run)
    {
        const double viaMain = roundTripsPerSecond("benchplain", each);
        const double direct = roundTripsPerSecond("benchbound", each);
        std::printf("run %d, %d posters: through the main thread %9.0f round trips/s   straight to the lane %9.0f "
                    "round trips/s   (%.2fx)\n",
                    run, POSTERS, viaMain, direct, viaMain > 0 ? direct / viaMain : 0.0);
    }
    Mavrin::System::waitDispatchersIdle(10000);
    Mavrin::System::stopDispatchers();
    return 0;
}
