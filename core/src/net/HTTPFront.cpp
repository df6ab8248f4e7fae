#include "Mavrin/Net/HTTPFront.h"

#include <csignal>

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/DeliveryObserver.h"
#include "Mavrin/System/Settings.h"
#include "net/FrontContext.h"
#include "net/FrontRequestHandler.h"
#include "net/SyncProxyService.h"
#include "net/TempFileRecord.h"
#include "net/UserManagerService.h"

namespace Mavrin {
namespace Net {

namespace {

// Feeds the dispatchers' delivery events to the pending exchanges.
class ExchangeObserver : public Mavrin::System::DeliveryObserver
{
public:
    explicit ExchangeObserver(ExchangeTable& exchanges) : m_exchanges(exchanges) {}
    void onPosted(const Mavrin::Data::MessagePtr& message) override
    {
        if (message)
            m_exchanges.posted(*message);
    }
    void onDeliveryDone(const Mavrin::Data::MessagePtr& delivered) override
    {
        if (delivered)
            m_exchanges.deliveryFinished(*delivered);
    }
    void onDropped(const Mavrin::Data::MessagePtr& message) override
    {
        if (message)
            m_exchanges.dropped(*message);
    }

private:
    ExchangeTable& m_exchanges;
};

} // namespace

class HTTPFrontImpl
{
public:
    HTTPFrontImpl() : port(0) {}

    std::unique_ptr<ExchangeObserver> observer;
    std::unique_ptr<FrontContext> context;
    std::unique_ptr<SyncProxyService> syncProxy;
    std::unique_ptr<UserManagerService> userManager;
    std::unique_ptr<Poco::ThreadPool> pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    int port;
};

HTTPFront::HTTPFront() : m_impl(new HTTPFrontImpl) {}

HTTPFront::~HTTPFront()
{
    stop();
}

bool HTTPFront::start(std::string& error)
{
    if (m_impl->server)
        return true;
    // A client that hangs up mid-send must end a write with EPIPE, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Before any upload can start: what a killed run was writing goes.
    TempFileRecord::cleanAtStart();

    const FrontConfig config = FrontConfig::fromSettings();
    std::unique_ptr<FrontContext> context(new FrontContext(config));

    Poco::Net::ServerSocket socket;
    try
    {
        const Poco::Net::SocketAddress address(config.bindAddress, static_cast<Poco::UInt16>(config.port));
        // SO_REUSEADDR only: with SO_REUSEPORT a second server would share the port silently.
        socket.bind(address, true, false);
        socket.listen(256);
    }
    catch (const Poco::Exception& e)
    {
        error = "Cannot listen on " + config.bindAddress + ":" + std::to_string(config.port) + ": " + e.displayText();
        return false;
    }

    std::unique_ptr<ExchangeObserver> observer(new ExchangeObserver(context->exchanges));
    Mavrin::System::setDeliveryObserver(observer.get());
    std::unique_ptr<SyncProxyService> syncProxy(new SyncProxyService(context->exchanges));
    std::unique_ptr<UserManagerService> userManager(new UserManagerService);
    if (!syncProxy->start() || !userManager->start())
    {
        error = "Cannot register the HTTP front's services";
        Mavrin::System::setDeliveryObserver(nullptr);
        return false;
    }

    Poco::AutoPtr<Poco::Net::HTTPServerParams> params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(config.threads);
    // Connections wait here while every thread is busy instead of being refused.
    params->setMaxQueued(4096);
    params->setTimeout(Poco::Timespan(60, 0));
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(5, 0));
    params->setMaxKeepAliveRequests(1000);
    params->setServerName(config.bindAddress);
    params->setSoftwareVersion("Mavrin");

    std::unique_ptr<Poco::ThreadPool> pool(new Poco::ThreadPool(2, config.threads, 60));
    std::unique_ptr<Poco::Net::HTTPServer> server(
        new Poco::Net::HTTPServer(new FrontRequestHandlerFactory(*context), *pool, socket, params));
    context->server = server.get();
    m_impl->port = socket.address().port();
    server->start();

    m_impl->observer = std::move(observer);
    m_impl->context = std::move(context);
    m_impl->syncProxy = std::move(syncProxy);
    m_impl->userManager = std::move(userManager);
    m_impl->pool = std::move(pool);
    m_impl->server = std::move(server);
    Mavrin::API::ProfileManager::setHTTPPort(m_impl->port);
    Poco::Logger::get("HTTPFront").information("Listening on " + config.bindAddress + ":" +
                                               std::to_string(m_impl->port));
    return true;
}

void HTTPFront::stop()
{
    if (!m_impl->server)
        return;
    // The listener goes first, so no new request starts while the rest ends.
    m_impl->server->stop();
    m_impl->context->exchanges.cancelAll();
    m_impl->server->stopAll(true);
    m_impl->pool->joinAll();
    m_impl->context->server = nullptr;
    m_impl->server.reset();
    m_impl->userManager->stop();
    m_impl->syncProxy->stop();
    m_impl->userManager.reset();
    m_impl->syncProxy.reset();
    m_impl->pool.reset();
    Mavrin::System::setDeliveryObserver(nullptr);
    m_impl->observer.reset();
    m_impl->context.reset();
    Mavrin::API::ProfileManager::setHTTPPort(0);
}

int HTTPFront::port() const
{
    return m_impl->port;
}

} // namespace Net
} // namespace Mavrin
