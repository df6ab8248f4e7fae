#ifndef MAVRIN_NET_LOGINGUARD_H
#define MAVRIN_NET_LOGINGUARD_H

#include <deque>
#include <map>
#include <memory>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Util/AttemptsTracker.h"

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

// Reads the value of an "Authorization: Basic" header; present is false for
// none (""), any other scheme or a value that does not decode.
Credentials readCredentials(const std::string& authorization);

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
        LOCKED,         // the name (or the whole peer) is locked out from this peer, or the
                        // name spent its failures of the minute: 429
        NEEDS_HASH      // only from checkWithoutHash: the password must be derived (checkHashed)
    };

    typedef Mavrin::Util::AttemptsTracker::Clock Clock;

    LoginGuard(int attempts, int windowSeconds, int lockSeconds);
    // Every counter reads the time from clock (an empty one: the system clock).
    LoginGuard(int attempts, int windowSeconds, int lockSeconds, Clock clock);

    Verdict check(const std::string& peer, const Credentials& credentials, Mavrin::Data::AuthKey& key);
    // check in two steps, so that a caller can queue the slow one: the first
    // answers what needs no password derivation (no credentials, locks, a
    // guest's password found right a few minutes ago, names that are nobody's,
    // a name whose failures of the minute are spent) and else says NEEDS_HASH;
    // then checkHashed, exactly once, gives the verdict.
    Verdict checkWithoutHash(const std::string& peer, const Credentials& credentials, Mavrin::Data::AuthKey& key);
    Verdict checkHashed(const std::string& peer, const Credentials& credentials, Mavrin::Data::AuthKey& key);
    // Owner-only endpoints: OWNER, OWNER_REFUSED (also for any non-owner) or LOCKED.
    Verdict checkOwner(const std::string& peer, const Credentials& credentials);
    // A guest named by a signed URL text (no password): GUEST or ANONYMOUS.
    Verdict checkURLAuth(const std::string& peer, const std::string& guestName, Mavrin::Data::AuthKey& key);

    // The name from the peer is locked (or the peer itself, for every name).
    bool isLocked(const std::string& peer, const std::string& name = std::string());
    void addFailure(const std::string& peer, const std::string& name = std::string());
    // Whole seconds until the name from the peer may log in again: the
    // longest of the peer's lock, the name's lock and, once the name's
    // failures of the minute are spent, the time until one of them is a
    // minute old. 0 when nothing holds it back.
    int secondsLocked(const std::string& peer, const std::string& name = std::string());

    // Wrong passwords of one name a minute, over all addresses, before the name
    // is answered 429 without any check (a right password remembered still passes).
    static const int NAME_FAILURES_PER_MINUTE = 20;

    static Mavrin::Data::AuthKey anonymousKey();
    static Mavrin::Data::AuthKey coreKey();

private:
    std::shared_ptr<Mavrin::Util::AttemptsTracker> tracker(const std::string& key, int attempts, bool create);
    // A name's failures within the last minute plus its checks in progress.
    struct NameBudget
    {
        std::deque<Poco::Timestamp> failures;
        int pending = 0;
    };
    // False (nothing reserved) when the name's budget is spent.
    bool reserveCheck(const std::string& name);
    void endCheck(const std::string& name, bool failed);
    Poco::Timestamp now() const;

    const int m_attempts;
    const int m_window;
    const int m_lock;
    const Clock m_clock;
    Poco::FastMutex m_mutex;
    // Keyed by peer (the address as a whole) and by peer + "\0" + name.
    std::map<std::string, std::shared_ptr<Mavrin::Util::AttemptsTracker>> m_trackers;
    std::map<std::string, NameBudget> m_budgets;
};

} // namespace Net
} // namespace Mavrin

#endif
