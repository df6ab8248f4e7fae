#ifndef MAVRIN_NET_LOGINGUARD_H
#define MAVRIN_NET_LOGINGUARD_H

#include <map>
#include <memory>
#include <string>

#include <Poco/Mutex.h>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Util/AttemptsTracker.h"

namespace Poco {
namespace Net {
class HTTPRequest;
}
} // namespace Poco

namespace Mavrin {
namespace Net {

// Basic credentials of a request, as sent.
struct Credentials
{
    bool present = false;
    std::string scheme; // "Basic"
    std::string info;   // name:password
    std::string name;
    std::string password;
};

// Reads "Authorization: Basic"; present is false for any other scheme or a
// header that does not decode.
Credentials readCredentials(const Poco::Net::HTTPRequest& request);

// Turns credentials into the authentication values of a request and keeps the
// core's own count of failed logins per peer address and name: one name's
// failures lock that name from that address only, so a guest's typos never
// lock the owner out. Failures over many names from one address lock the
// address as a whole, which bounds guessing across names.
class LoginGuard
{
public:
    enum Verdict
    {
        ANONYMOUS,      // no credentials: 70/0/0
        OWNER,          // 100/100/0 owner name
        GUEST,          // 70/30/0 guest name
        UNKNOWN,        // not the core's: 70/0/0, the plug-in decides on CRED_INFO
        OWNER_REFUSED,  // wrong owner password: 401 from the core
        LOCKED          // the name (or the whole peer) is locked out from this peer: 429
    };

    typedef Mavrin::Util::AttemptsTracker::Clock Clock;

    LoginGuard(int attempts, int windowSeconds, int lockSeconds);
    // Every counter reads the time from clock (an empty one: the system clock).
    LoginGuard(int attempts, int windowSeconds, int lockSeconds, Clock clock);

    Verdict check(const std::string& peer, const Credentials& credentials, Mavrin::Data::AuthKey& key);
    // Owner-only endpoints: OWNER, OWNER_REFUSED (also for any non-owner) or LOCKED.
    Verdict checkOwner(const std::string& peer, const Credentials& credentials);
    // A guest named by a signed URL text (no password): GUEST or ANONYMOUS.
    Verdict checkURLAuth(const std::string& peer, const std::string& guestName, Mavrin::Data::AuthKey& key);

    // The name from the peer is locked (or the peer itself, for every name).
    bool isLocked(const std::string& peer, const std::string& name = std::string());
    void addFailure(const std::string& peer, const std::string& name = std::string());

    static Mavrin::Data::AuthKey anonymousKey();
    static Mavrin::Data::AuthKey coreKey();

private:
    std::shared_ptr<Mavrin::Util::AttemptsTracker> tracker(const std::string& key, int attempts, bool create);

    const int m_attempts;
    const int m_window;
    const int m_lock;
    const Clock m_clock;
    Poco::FastMutex m_mutex;
    // Keyed by peer (the address as a whole) and by peer + "\0" + name.
    std::map<std::string, std::shared_ptr<Mavrin::Util::AttemptsTracker>> m_trackers;
};

} // namespace Net
} // namespace Mavrin

#endif
