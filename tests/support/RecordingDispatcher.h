#ifndef MAVRIN_TEST_RECORDINGDISPATCHER_H
#define MAVRIN_TEST_RECORDINGDISPATCHER_H

#include <functional>
#include <string>
#include <vector>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageDispatcher.h"

namespace Mavrin {
namespace Test {

// A dispatcher for a service object on its own: keeps what the object does
// with it (registrations and posts, in order) and every message it posts,
// delivering nothing. Deliveries through it count as deferred. Not thread-safe:
// for objects that post from the test's own thread.
class RecordingDispatcher : public Mavrin::System::MessageDispatcher
{
public:
    struct Event
    {
        std::string kind; // "register", "unregister", "post"
        Mavrin::Data::MessagePtr message;
        std::string note;
    };

    bool registerService(Mavrin::System::Service* service, const Mavrin::System::MessageEventInfoPtr& info) override;
    bool unregisterService(Mavrin::System::Service* service) override;
    bool registerService(const std::string& name, const Mavrin::System::MessageEventInfoPtr& info) override;
    bool unregisterService(const std::string& name) override;
    void postMessage(boost::shared_ptr<Mavrin::Data::Message> message) override;
    bool isDeferred() const override { return true; }

    std::vector<Event> events;
    // The posted messages alone.
    std::vector<Mavrin::Data::MessagePtr> posted;
    Mavrin::System::MessageEventInfoPtr eventInfo;
    // What registering a service object answers.
    bool answerRegister = true;
    // Called at unregister time, so a test can look at the state then.
    std::function<std::string()> onUnregister;
};

} // namespace Test
} // namespace Mavrin

#endif
