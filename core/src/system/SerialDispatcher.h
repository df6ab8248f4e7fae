#ifndef MAVRIN_SYSTEM_SERIALDISPATCHER_H
#define MAVRIN_SYSTEM_SERIALDISPATCHER_H

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
    // Ends the delivery thread after its current delivery; queued messages are discarded.
    void stop();

private:
    void startLocked();
    void run(unsigned generation);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Mavrin::Data::MessagePtr> m_queue;
    // Messages queued or being delivered here, by destination.
    std::map<std::string, int> m_queuedFor;
    std::thread m_thread;
    unsigned m_generation; // a thread runs while its generation is current
    bool m_idle;           // the thread waits for work
    LaneDispatcher* m_lanes;
};

} // namespace System
} // namespace Mavrin

#endif
