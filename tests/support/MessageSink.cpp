/*
 * Registers a named service with the dispatcher and routes that service's message event into
 * onMessage. onMessage records every message, together with whether the sending dispatcher was
 * deferred, in two parallel vectors under one mutex. waitForCount blocks on a condition variable
 * until enough messages have arrived. The destructor suspends the service before unregistering it,
 * and does neither when registration failed.
 */
#include "MessageSink.h"

#include <chrono>

#include <Poco/Delegate.h>

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"

namespace Mavrin {
namespace Test {

MessageSink::MessageSink(const std::string& name) : m_name(name), m_eventInfo(new Mavrin::System::MessageEventInfo)
{
    m_eventInfo->messageEvent += Poco::delegate(this, &MessageSink::onMessage);
    m_registered = Mavrin::Dispatcher()->registerService(m_name, m_eventInfo);
}

MessageSink::~MessageSink()
{
    if (m_registered)
    {
        Mavrin::System::suspendService(m_name);
        Mavrin::Dispatcher()->unregisterService(m_name);
    }
}

void MessageSink::onMessage(const void* sender, Mavrin::Data::MessagePtr& message)
{
    const Mavrin::System::MessageDispatcher* dispatcher = static_cast<const Mavrin::System::MessageDispatcher*>(sender);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(message);
    // Entry i of m_deferred belongs to message i; a null sender counts as not deferred.
    m_deferred.push_back(dispatcher && dispatcher->isDeferred());
    m_arrived.notify_all();
}

std::vector<Mavrin::Data::MessagePtr> MessageSink::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

bool MessageSink::waitForCount(std::size_t count, long timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_messages.size() >= count; });
}

std::vector<bool> MessageSink::deliveredDeferred() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deferred;
}

} // namespace Test
} // namespace Mavrin
