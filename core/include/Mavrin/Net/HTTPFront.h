#ifndef MAVRIN_NET_HTTPFRONT_H
#define MAVRIN_NET_HTTPFRONT_H

#include <functional>
#include <memory>
#include <string>

#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Net {

class HTTPFrontImpl;

// The core's web server ("SyncProxyService"): turns requests under /app/<plugin>/
// into messages and their answers back into responses; owner endpoints under /core/.
class HTTPFront
{
public:
    HTTPFront();
    ~HTTPFront();

    // Before start: the login lockout reads the time from clock instead of
    // the system clock (tests move it by hand).
    void setLoginClock(std::function<Poco::Timestamp()> clock);
    // Before start: what the owner's /core/shutdown and /core/restart call
    // (unset: they answer and do nothing).
    void setOwnerRequests(std::function<void()> shutdown, std::function<void()> restart);

    // Binds HTTPBindAddress:HttpPort from the settings (port 0: any free port),
    // registers its core services with the dispatchers and starts serving.
    // False (with error set) when the port cannot be bound.
    bool start(std::string& error);
    // Closes the listener first, then finishes pending exchanges.
    void stop();
    int port() const;

private:
    std::unique_ptr<HTTPFrontImpl> m_impl;
};

} // namespace Net
} // namespace Mavrin

#endif
