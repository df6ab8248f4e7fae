#include "net/SyncProxyService.h"

#include <Poco/Delegate.h>
#include <Poco/Logger.h>

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "net/ExchangeTable.h"
#include "system/DeliveryHub.h"

namespace Mavrin {
namespace Net {

SyncProxyService::SyncProxyService(ExchangeTable& exchanges) : m_exchanges(exchanges), m_registered(false) {}

SyncProxyService::~SyncProxyService()
{
    stop();
}

bool SyncProxyService::start()
{
    m_eventInfo.reset(new Mavrin::System::MessageEventInfo);
    m_eventInfo->messageEvent += Poco::delegate(this, &SyncProxyService::onMessage);
    // Answers normally come through the main dispatcher; one posted to the
    // deferred dispatcher must not be lost either.
    m_registered = Mavrin::Dispatcher()->registerService("SyncProxyService", m_eventInfo);
    if (m_registered)
    {
        Mavrin::DeferredDispatcher()->registerService("SyncProxyService", m_eventInfo);
        // Handing an answer to its exchange never blocks and the table has
        // its own lock: answers need no trip through a delivery thread.
        Mavrin::System::DeliveryHub::instance().setDirect("SyncProxyService");
    }
    return m_registered;
}

void SyncProxyService::stop()
{
    if (!m_registered)
        return;
    // A delivery under way on another thread ends first: what it uses goes next.
    Mavrin::System::suspendService("SyncProxyService");
    Mavrin::Dispatcher()->unregisterService("SyncProxyService");
    Mavrin::DeferredDispatcher()->unregisterService("SyncProxyService");
    m_registered = false;
}

void SyncProxyService::onMessage(const void*, boost::shared_ptr<Mavrin::Data::Message>& message)
{
    if (!message || message->operation != "SYNC")
        return;
    if (!m_exchanges.answer(message))
    {
        Poco::Logger& logger = Poco::Logger::get("HTTPFront");
        if (logger.debug())
            logger.debug("Answer from " + message->source + " for a finished exchange dropped");
    }
}

} // namespace Net
} // namespace Mavrin
