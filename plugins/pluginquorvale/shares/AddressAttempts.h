#ifndef MAVRIN_QUORVALE_ADDRESSATTEMPTS_H
#define MAVRIN_QUORVALE_ADDRESSATTEMPTS_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Util/AttemptsTracker.h"

namespace Mavrin {
namespace Quorvale {

// Bad share logins counted per client address: `attempts` within
// `windowSeconds` lock that address for `lockSeconds`, and only that
// address. Addresses with nothing left to remember are dropped; past
// `maxAddresses` the least recently seen unlocked ones go first, so a
// stranger cycling addresses cannot grow the table. Thread-safe.
class AddressAttempts
{
public:
    typedef std::function<Poco::Timestamp()> Clock;

    AddressAttempts(int attempts, int windowSeconds, int lockSeconds, Clock clock = Clock(),
                    std::size_t maxAddresses = 4096);

    void addAttempt(const std::string& address);
    bool isLocked(const std::string& address) const;
    // Whole minutes, rounded up, until the address's lock ends; 0 when it is not locked.
    int lockMinutesLeft(const std::string& address) const;
    // Addresses remembered now (after dropping the ones that are done).
    std::size_t size() const;

private:
    struct Entry
    {
        Entry(int attempts, int windowSeconds, int lockSeconds, const Clock& clock)
            : tracker(attempts, windowSeconds, lockSeconds, clock)
        {
        }
        Mavrin::Util::AttemptsTracker tracker;
        Poco::Timestamp lastSeen;
        // When the latest lock ends (set as the tracker locks).
        Poco::Timestamp lockedUntil;
    };

    void pruneAll() const;

    int m_attempts;
    int m_windowSeconds;
    int m_lockSeconds;
    Clock m_clock;
    std::size_t m_maxAddresses;
    mutable Poco::FastMutex m_mutex;
    // The time of the call in progress, read once under m_mutex: the
    // trackers' clock, so that one call judges every address at one moment.
    mutable Poco::Timestamp m_now;
    mutable std::map<std::string, Entry> m_entries;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
