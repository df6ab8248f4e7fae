#ifndef MAVRIN_SYSTEM_LANEDISPATCHER_H
#define MAVRIN_SYSTEM_LANEDISPATCHER_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "Mavrin/System/MessageDispatcher.h"

namespace Mavrin {
namespace System {

// The deferred dispatcher: every destination service gets its own serial
// lane (one thread, posting order), so one service's handlers never overlap
// while different services run side by side. Lanes exist only for
// registered names; a post for any other name is dropped at once.
class LaneDispatcher : public MessageDispatcher
{
public:
    LaneDispatcher();
    ~LaneDispatcher() override;

    bool registerService(Service* service, const MessageEventInfoPtr& eventInfo) override;
    bool unregisterService(Service* service) override;
    bool registerService(const std::string& name, const MessageEventInfoPtr& eventInfo) override;
    bool unregisterService(const std::string& name) override;
    void postMessage(boost::shared_ptr<Mavrin::Data::Message> message) override;
    bool isDeferred() const override { return true; }

    // Queues a message some dispatcher has already counted as accepted.
    void postAccepted(Mavrin::Data::MessagePtr& message);

    // Ends every lane after its current delivery; queued messages are
    // discarded. A lane stopped from its own delivery ends when that returns
    // (joined by a later stop off the dispatchers' threads, a new lane or the
    // destructor, which waits for every lane).
    void stop();

private:
    // Each lane has its own lock, so that posts to one service never wait
    // for another's.
    struct Lane
    {
        std::mutex mutex;
        std::deque<Mavrin::Data::MessagePtr> queue;
        std::condition_variable wake;
        bool idle = false;    // its thread waits for work
        std::atomic<bool> stopped{false}; // taken out of the map; nothing more is queued here
        std::atomic<bool> ended{false};   // its thread returned
        std::thread thread;
    };
    typedef std::map<std::string, std::shared_ptr<Lane>> LaneMap;

    typedef std::vector<std::shared_ptr<Lane>> Lanes;

    std::shared_ptr<Lane> laneFor(const std::string& destination);
    void run(std::shared_ptr<Lane> lane);
    static void join(Lanes& lanes);

    std::shared_mutex m_mutex; // guards the map and the lanes left
    LaneMap m_lanes;
    // Lanes stopped from their own delivery, not joined yet.
    Lanes m_left;
};

} // namespace System
} // namespace Mavrin

#endif
