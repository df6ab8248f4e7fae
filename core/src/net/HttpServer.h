#ifndef MAVRIN_NET_HTTPSERVER_H
#define MAVRIN_NET_HTTPSERVER_H

#include <memory>
#include <string>

namespace Mavrin {
namespace Net {

class FrontContext;
class ServerCore;

// The event-driven server of the front: I/O threads that read, route and
// write every connection without waiting (plug-in answers complete a
// response when they arrive, files leave with sendfile(2) when the socket is
// writable), and a small pool of worker threads for the work that blocks
// (uploads and WebDAV on disk, password checks, the owner's endpoints).
class HttpServer
{
public:
    explicit HttpServer(FrontContext& context);
    ~HttpServer();

    bool listen(const std::string& address, int port, std::string& error);
    int port() const;
    void start();
    // Closes the listener first, then ends exchanges, workers and connections.
    void stop();

private:
    std::unique_ptr<ServerCore> m_core;
};

} // namespace Net
} // namespace Mavrin

#endif
