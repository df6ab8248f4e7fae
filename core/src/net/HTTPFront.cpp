/*
 * Runs the HTTP front's lifetime. start reads the config from settings, then builds a
 * FrontContext, an HttpServer that listens, a delivery observer and two services, in that order.
 * Only after every step succeeds does it move them into HTTPFrontImpl, so a failed start leaves
 * the front as it was. setLoginClock and setOwnerRequests must come before start, which copies
 * them into the new context. The observer feeds the dispatcher's post, done and drop events into
 * the context's exchange table, which the sync proxy service shares. The port is published to
 * ProfileManager while running.
 */
#include "Mavrin/Net/HTTPFront.h"

#include <csignal>
#include <utility>

#include <Poco/Logger.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/DeliveryObserver.h"
#include "Mavrin/System/Settings.h"
#include "net/FrontContext.h"
#include "net/HttpServer.h"
#include "net/SyncProxyService.h"
#include "util/TempFileRecord.h"
#include "net/UserManagerService.h"

namespace Mavrin {
namespace Net {

namespace {

// Feeds the dispatchers' delivery events to the pending exchanges.
class ExchangeObserver : public Mavrin::System::DeliveryObserver
{
public:
    // A reference into the FrontContext's table; stop unsets the observer before it resets the
    // context.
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
    std::unique_ptr<HttpServer> server;
    // Handed to each new FrontContext by start; setting it later does not reach a running front.
    LoginGuard::Clock loginClock;
    OwnerRequests owner;
    // 0 until a start succeeds. It is taken from the bound socket, so a configured port 0 yields
    // the port the system chose.
    int port;
};

HTTPFront::HTTPFront() : m_impl(new HTTPFrontImpl) {}

HTTPFront::~HTTPFront()
{
    // stop returns at once on a front that was never started or is already stopped.
    stop();
}

void HTTPFront::setLoginClock(std::function<Poco::Timestamp()> clock)
{
    m_impl->loginClock = clock;
}

void HTTPFront::setOwnerRequests(std::function<void()> shutdown, std::function<void()> restart)
{
    m_impl->owner.shutdown = std::move(shutdown);
    m_impl->owner.restart = std::move(restart);
}

bool HTTPFront::start(std::string& error)
{
    // A second start while running returns true without rereading settings.
    if (m_impl->server)
        return true;
    // A client that hangs up mid-send must end a write with EPIPE, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Before any upload can start: what a killed run was writing goes.
    Mavrin::Util::TempFileRecord::cleanAtStart();

    const FrontConfig config = FrontConfig::fromSettings();
    std::unique_ptr<FrontContext> context(new FrontContext(config, m_impl->loginClock));
    context->owner = m_impl->owner;

    std::unique_ptr<HttpServer> server(new HttpServer(*context));
    // On failure the locals are freed and nothing has been registered, so start can be tried
    // again.
    if (!server->listen(config.bindAddress, config.port, error))
        return false;

    std::unique_ptr<ExchangeObserver> observer(new ExchangeObserver(context->exchanges));
    Mavrin::System::setDeliveryObserver(observer.get());
    std::unique_ptr<SyncProxyService> syncProxy(new SyncProxyService(context->exchanges));
    std::unique_ptr<UserManagerService> userManager(new UserManagerService);
    if (!syncProxy->start() || !userManager->start())
    {
        error = "Cannot register the HTTP front's services";
        // Unset before the observer's unique_ptr frees it on return. The server has listened but
        // not started, and it is freed with its locals.
        Mavrin::System::setDeliveryObserver(nullptr);
        return false;
    }

    m_impl->port = server->port();
    // Connections queued since listen are served only from here, after both services registered.
    server->start();

    m_impl->observer = std::move(observer);
    m_impl->context = std::move(context);
    m_impl->syncProxy = std::move(syncProxy);
    m_impl->userManager = std::move(userManager);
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
    m_impl->server.reset();
    // The services stop only after the server has stopped and been freed.
    m_impl->userManager->stop();
    m_impl->syncProxy->stop();
    m_impl->userManager.reset();
    m_impl->syncProxy.reset();
    Mavrin::System::setDeliveryObserver(nullptr);
    m_impl->observer.reset();
    // The context goes last, because the observer and the sync proxy service both hold its
    // exchange table.
    m_impl->context.reset();
    Mavrin::API::ProfileManager::setHTTPPort(0);
}

int HTTPFront::port() const
{
    return m_impl->port;
}

} // namespace Net
} // namespace Mavrin
