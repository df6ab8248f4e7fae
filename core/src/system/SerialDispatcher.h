#ifndef MAVRIN_SYSTEM_SERIALDISPATCHER_H
#define MAVRIN_SYSTEM_SERIALDISPATCHER_H

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mavrin/System/MessageDispatcher.h"

namespace Mavrin {
namespace System {

class LaneDispatcher;

// The main dispatcher: one delivery thread, messages in posting order. A
// message for a service bound to its lane goes straight to that lane while
// nothing for the same service waits here, which keeps each service's order.
class SerialDispatcher : public MessageDispatcher
{
public:
    explicit SerialDispatcher(LaneDispatcher* lanes = 0);
    ~SerialDispatcher() override;

    bool registerService(Service* service, const MessageEventInfoPtr& eventInfo) override;
    bool unregisterService(Service* service) override;
    bool registerService(const std::string& name, const MessageEventInfoPtr& eventInfo) override;
    bool unregisterService(const std::string& name) override;
    void postMessage(boost::shared_ptr<Mavrin::Data::Message> message) override;
    bool isDeferred() const override { return false; }

    void start();
    // Ends the delivery thread after its current delivery; queued messages are
    // discarded. Called from a delivery on that thread it returns at once, and
    // the thread ends when the delivery returns without touching this object
    // again; elsewhere it waits for the thread's end (off the dispatchers'
    // threads also for threads stopped earlier from their own delivery). The
    // destructor waits for every thread.
    void stop();

private:
    // What the delivery thread touches after a delivery: it holds its own
    // share, so that a thread that outlives its stop finds it still there.
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Mavrin::Data::MessagePtr> queue;
        // Messages queued or being delivered here, by destination.
        std::map<std::string, int> queuedFor;
        unsigned generation = 0; // a thread runs while its generation is current
        bool idle = false;       // the thread waits for work
        // Generations whose thread returned and was not joined yet.
        std::vector<unsigned> ended;
    };

    typedef std::vector<std::pair<unsigned, std::thread>> Threads;

    void startLocked(Threads& ended);
    void joinAndForget(Threads& threads);
    static void run(SerialDispatcher* dispatcher, std::shared_ptr<State> state, unsigned generation);

    const std::shared_ptr<State> m_state;
    // Guarded by the state's mutex: the current thread, and the threads
    // stopped from their own delivery that nobody joined yet.
    std::thread m_thread; // runs the current generation
    Threads m_left;
    LaneDispatcher* const m_lanes;
};

} // namespace System
} // namespace Mavrin

#endif
