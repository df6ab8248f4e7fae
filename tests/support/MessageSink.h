#ifndef MAVRIN_TEST_MESSAGESINK_H
#define MAVRIN_TEST_MESSAGESINK_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageEventInfo.h"

namespace Mavrin {
namespace Test {

// A core service for tests: registers under a name with the dispatchers and
// keeps every message delivered to it (answers of plug-ins, forwards).
// Unregisters, after any running delivery, on destruction.
class MessageSink
{
public:
    explicit MessageSink(const std::string& name);
    ~MessageSink();

    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;

    const std::string& name() const { return m_name; }
    bool registered() const { return m_registered; }

    std::vector<Mavrin::Data::MessagePtr> messages() const;
    // Waits until at least count messages have arrived; false after timeoutMs.
    bool waitForCount(std::size_t count, long timeoutMs = 10000) const;
    // Whether each delivery came through the deferred dispatcher, in arrival order.
    std::vector<bool> deliveredDeferred() const;

private:
    void onMessage(const void* sender, Mavrin::Data::MessagePtr& message);

    std::string m_name;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    bool m_registered;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Mavrin::Data::MessagePtr> m_messages;
    std::vector<bool> m_deferred;
};

} // namespace Test
} // namespace Mavrin

#endif
