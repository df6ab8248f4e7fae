#ifndef MAVRIN_NET_SYNCPROXYSERVICE_H
#define MAVRIN_NET_SYNCPROXYSERVICE_H

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageEventInfo.h"

namespace Mavrin {
namespace Net {

class ExchangeTable;

// The core service "SyncProxyService": receives the "SYNC" answers and hands
// each to the exchange that waits for its token; a late answer is dropped.
class SyncProxyService
{
public:
    explicit SyncProxyService(ExchangeTable& exchanges);
    ~SyncProxyService();

    bool start();
    void stop();

private:
    void onMessage(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);

    ExchangeTable& m_exchanges;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    bool m_registered;
};

} // namespace Net
} // namespace Mavrin

#endif
