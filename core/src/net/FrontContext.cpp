/*
 * Builds the front's configuration from the process settings and sets up the state that every
 * request handler shares: the exchange table, the login guard and the queue that bounds concurrent
 * credential derivations. Each number read from settings is clamped to a floor, so a zero or
 * negative setting cannot switch a limit off. keepAliveTimeoutSeconds, loginAttempts and
 * loginWindowSeconds are not read here and keep their defaults. run() is a worker's blocking round
 * trip: it opens an exchange, tags the message with its token, posts it, waits and then closes the
 * exchange.
 */
#include "net/FrontContext.h"

#include <algorithm>
#include <thread>

#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/Settings.h"
#include "api/PasswordHash.h"

namespace Mavrin {
namespace Net {

const char* const CORE_REALM = "Mavrin";

FrontConfig FrontConfig::fromSettings()
{
    FrontConfig config;
    Mavrin::System::Settings& settings = Mavrin::Settings();
    config.bindAddress = settings.httpBindAddress();
    config.port = settings.httpPort();
    // hardware_concurrency() returns 0 when the core count is unknown, so the floor of 1 keeps the
    // default thread count positive.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    config.threads = std::max(1, settings.getInt("HTTPThreads", cores));
    config.headerTimeoutSeconds = std::max(1, settings.getInt("HeaderTimeoutSeconds", config.headerTimeoutSeconds));
    config.bodyTimeoutSeconds = std::max(1, settings.getInt("BodyTimeoutSeconds", config.bodyTimeoutSeconds));
    config.sendTimeoutSeconds = std::max(1, settings.getInt("SendTimeoutSeconds", config.sendTimeoutSeconds));
    config.maxConnections = std::max(1, settings.getInt("MaxConnections", config.maxConnections));
    config.maxConnectionsPerAddress =
        std::max(1, settings.getInt("MaxConnectionsPerAddress", config.maxConnectionsPerAddress));
    config.maxStreamsPerAddress = std::max(1, settings.getInt("MaxStreamsPerAddress", config.maxStreamsPerAddress));
    config.requestTimeoutSeconds = std::max(1, settings.getInt("RequestTimeoutSeconds", config.requestTimeoutSeconds));
    config.maxFormBytes = std::max(0, settings.getInt("MaxFormBytes", static_cast<int>(config.maxFormBytes)));
    // Read as text and parsed with stoll because an upload limit can exceed the int range that
    // getInt covers.
    const std::string maxUpload = settings.getString("MaxUploadBytes", "0");
    try
    {
        config.maxUploadBytes = std::max(0LL, std::stoll(maxUpload));
    }
    catch (const std::exception&)
    {
        // Text that is not a number, or that overflows, falls back to 0, which means no limit, as
        // does any negative value.
        config.maxUploadBytes = 0;
    }
    config.loginLockSeconds = std::max(1, settings.getInt("LoginLockSeconds", config.loginLockSeconds));
    return config;
}

namespace {

// Derivations of requests' credentials at once: at most one per core, and
// at most half the workers, so that the other half stays for requests that
// need none.
unsigned derivationSlotsFor(const FrontConfig& config)
{
    const unsigned workers = static_cast<unsigned>(config.workers());
    // Example: with 8 I/O threads there are 16 workers and half is 8, so the slot count is 8 or
    // fewer if PasswordHash allows fewer. The floor of 1 applies only when derivationSlots()
    // returns 0, because workers() is at least 8.
    return std::max(1u, std::min(Mavrin::API::PasswordHash::derivationSlots(), workers / 2));
}

} // namespace

FrontContext::FrontContext(const FrontConfig& frontConfig, LoginGuard::Clock loginClock)
    : config(frontConfig),
      logins(frontConfig.loginAttempts, frontConfig.loginWindowSeconds, frontConfig.loginLockSeconds, loginClock),
      credentialChecks(derivationSlotsFor(frontConfig))
{
}

Exchange::Outcome FrontContext::run(boost::shared_ptr<Mavrin::Data::Message> message,
                                    boost::shared_ptr<Mavrin::Data::Message>& answer)
{
    // The token written into the message's SyncProxyService section lets the answer find this
    // exchange.
    std::shared_ptr<Exchange> exchange = exchanges.open();
    (*message)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(exchange->token());
    Mavrin::Dispatcher()->postMessage(message);
    message.reset(); // the dispatcher owns it now
    // The timeout is in milliseconds; for example, the default of 30 seconds waits 30000 ms.
    const Exchange::Outcome outcome = exchange->wait(config.requestTimeoutSeconds * 1000L, answer);
    // The exchange is closed after every outcome, whether answered or timed out.
    exchanges.close(exchange);
    return outcome;
}

} // namespace Net
} // namespace Mavrin
