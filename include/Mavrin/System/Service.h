#ifndef MAVRIN_SYSTEM_SERVICE_H
#define MAVRIN_SYSTEM_SERVICE_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace System {

class MessageDispatcher;

// The interface every plug-in object implements; the plug-in host drives it:
// init, startup, onMessage for each delivery, shutdown.
class Service
{
public:
    virtual ~Service() {}
    virtual bool init(const std::string& pluginDir) = 0;
    virtual const std::string& name() const = 0;
    virtual bool startup(MessageDispatcher* dispatcher) = 0;
    virtual bool shutdown() = 0;
    virtual void onMessage(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message) = 0;
};

} // namespace System
} // namespace Mavrin

#endif
