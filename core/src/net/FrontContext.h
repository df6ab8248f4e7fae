#ifndef MAVRIN_NET_FRONTCONTEXT_H
#define MAVRIN_NET_FRONTCONTEXT_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "net/ExchangeTable.h"
#include "net/LoginGuard.h"

namespace Poco {
namespace Net {
class HTTPServer;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Mavrin {
namespace Net {

// The front's settings, read once at start.
struct FrontConfig
{
    std::string bindAddress = "127.0.0.1";
    int port = 8080;
    int threads = 32;
    int requestTimeoutSeconds = 30;
    long long maxFormBytes = 1024 * 1024;
    long long maxUploadBytes = 0; // 0: no limit
    int loginAttempts = 5;
    int loginWindowSeconds = 60;
    int loginLockSeconds = 600;

    static FrontConfig fromSettings();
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
    explicit FrontContext(const FrontConfig& config);

    const FrontConfig config;
    ExchangeTable exchanges;
    LoginGuard logins;
    Poco::Net::HTTPServer* server = nullptr; // set once listening

    // Posts message under a fresh pending token and waits for its outcome.
    Exchange::Outcome run(boost::shared_ptr<Mavrin::Data::Message> message,
                          boost::shared_ptr<Mavrin::Data::Message>& answer);
    // Headers every response carries; ends keep-alive while connections queue,
    // so that an idle keep-alive client never holds a thread others wait for.
    void prepare(Poco::Net::HTTPServerResponse& response) const;
};

// The realm of the core's own challenges.
extern const char* const CORE_REALM;

} // namespace Net
} // namespace Mavrin

#endif
