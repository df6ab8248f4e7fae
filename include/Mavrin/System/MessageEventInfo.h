#ifndef MAVRIN_SYSTEM_MESSAGEEVENTINFO_H
#define MAVRIN_SYSTEM_MESSAGEEVENTINFO_H

#include <boost/shared_ptr.hpp>

#include <Poco/BasicEvent.h>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace System {

// The event through which a dispatcher hands messages to one service; it is
// fired with the delivering dispatcher as sender.
class MessageEventInfo
{
public:
    Poco::BasicEvent<boost::shared_ptr<Mavrin::Data::Message>> messageEvent;
};

typedef boost::shared_ptr<MessageEventInfo> MessageEventInfoPtr;

} // namespace System
} // namespace Mavrin

#endif
