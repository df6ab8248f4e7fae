#ifndef MAVRIN_NET_FRONTCONTEXT_H
#define MAVRIN_NET_FRONTCONTEXT_H

#include <algorithm>
#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "net/CredentialQueue.h"
#include "net/ExchangeTable.h"
#include "net/LoginGuard.h"

namespace Mavrin {
namespace Net {

// The front's settings, read once at start.
struct FrontConfig
{
    std::string bindAddress = "127.0.0.1";
    int port = 8080;
    int threads = 0; // I/O threads; 0: the number of cores
    int requestTimeoutSeconds = 30;
    int headerTimeoutSeconds = 10;    // the whole request head
    int bodyTimeoutSeconds = 60;      // idle while a body arrives
    int sendTimeoutSeconds = 60;      // idle while a response leaves
    int keepAliveTimeoutSeconds = 5;  // idle between requests
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 256;
    int maxStreamsPerAddress = 4; // bodies a worker reads as they arrive (uploads, PUT)
    long long maxFormBytes = 1024 * 1024;
    long long maxUploadBytes = 0; // 0: no limit
    int loginAttempts = 5;
    int loginWindowSeconds = 60;
    int loginLockSeconds = 600;

    static FrontConfig fromSettings();
    // The worker pool's size: twice the I/O threads, at least eight.
    int workers() const { return std::max(8, 2 * std::max(1, threads)); }
};

// What the owner's endpoints ask of the process that runs the front, set by
// that process: the front never stops or restarts its owner itself.
struct OwnerRequests
{
    std::function<void()> shutdown;
    std::function<void()> restart;
};

// What one response sent, for the access log.
struct ResponseRecord
{
    int status = 0;
    unsigned long long bytes = 0;
};

// What every request handler of the front shares.
class FrontContext
{
public:
    // loginClock: the time of the login lockout (empty: the system clock).
    explicit FrontContext(const FrontConfig& config, LoginGuard::Clock loginClock = LoginGuard::Clock());

    const FrontConfig config;
    ExchangeTable exchanges;
    LoginGuard logins;
    // Password derivations of requests' credentials, as many at once as PasswordHash allows.
    CredentialQueue credentialChecks;
    // Empty ones do nothing (a front run by a test alone).
    OwnerRequests owner;

    // Posts message under a fresh pending token and waits for its outcome.
    // Blocks: only for worker threads, never an I/O thread.
    Exchange::Outcome run(boost::shared_ptr<Mavrin::Data::Message> message,
                          boost::shared_ptr<Mavrin::Data::Message>& answer);
};

// The realm of the core's own challenges.
extern const char* const CORE_REALM;

} // namespace Net
} // namespace Mavrin

#endif
