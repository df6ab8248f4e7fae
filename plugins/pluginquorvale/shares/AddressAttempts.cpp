/*
 * Counts attempts per client address. Each address has its own tracker, built with the same limits
 * and with a clock that reads the shared m_now. Every public method sets m_now from m_clock under
 * the mutex before any tracker is used, so trackers see one time per call. addAttempt creates
 * entries and evicts when the map is full. isLocked, lockMinutesLeft and size read state and drop
 * empty trackers.
 */
#include "shares/AddressAttempts.h"

#include <tuple>
#include <utility>

namespace Mavrin {
namespace Quorvale {

namespace {

Poco::Timestamp systemClock()
{
    return Poco::Timestamp();
}

} // namespace

// A null clock falls back to system time, and a cap below 1 becomes 1.
AddressAttempts::AddressAttempts(int attempts, int windowSeconds, int lockSeconds, Clock clock,
                                 std::size_t maxAddresses)
    : m_attempts(attempts), m_windowSeconds(windowSeconds), m_lockSeconds(lockSeconds),
      m_clock(clock ? clock : Clock(systemClock)), m_maxAddresses(maxAddresses < 1 ? 1 : maxAddresses)
{
}

// Callers hold m_mutex. It is const yet erases, so m_entries must be mutable.
void AddressAttempts::pruneAll() const
{
    for (std::map<std::string, Entry>::iterator it = m_entries.begin(); it != m_entries.end();)
    {
        if (it->second.tracker.isEmpty())
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void AddressAttempts::addAttempt(const std::string& address)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_now = m_clock();
    std::map<std::string, Entry>::iterator found = m_entries.find(address);
    if (found == m_entries.end())
    {
        // Empty trackers are pruned first. Eviction happens only if the map is still full after
        // that.
        if (m_entries.size() >= m_maxAddresses)
            pruneAll();
        while (m_entries.size() >= m_maxAddresses)
        {
            // Still full: forget the least recently seen address, an unlocked one if there is any.
            std::map<std::string, Entry>::iterator oldest = m_entries.end();
            bool oldestLocked = false;
            for (std::map<std::string, Entry>::iterator it = m_entries.begin(); it != m_entries.end(); ++it)
            {
                const bool locked = it->second.tracker.isLocked();
                // An unlocked entry always beats a locked one. Between entries with the same lock
                // state, the one with the smaller lastSeen is evicted.
                if (oldest == m_entries.end() || (oldestLocked && !locked) ||
                    (oldestLocked == locked && it->second.lastSeen < oldest->second.lastSeen))
                {
                    oldest = it;
                    oldestLocked = locked;
                }
            }
            m_entries.erase(oldest);
        }
        // Captures this, so the tracker reads m_now at call time. Entries must not outlive this
        // object.
        const Clock now = [this]() { return m_now; };
        found = m_entries
                    .emplace(std::piecewise_construct, std::forward_as_tuple(address),
                             std::forward_as_tuple(m_attempts, m_windowSeconds, m_lockSeconds, now))
                    .first;
    }
    found->second.lastSeen = m_now;
    const bool wasLocked = found->second.tracker.isLocked();
    found->second.tracker.addAttempt();
    if (!wasLocked && found->second.tracker.isLocked())
        found->second.lockedUntil = m_now + static_cast<Poco::Timestamp::TimeDiff>(m_lockSeconds) * 1000000;
}

bool AddressAttempts::isLocked(const std::string& address) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_now = m_clock();
    std::map<std::string, Entry>::iterator found = m_entries.find(address);
    if (found == m_entries.end())
        return false;
    if (found->second.tracker.isLocked())
        return true;
    // An unlocked tracker with no attempts left is erased on read, keeping the map small.
    if (found->second.tracker.isEmpty())
        m_entries.erase(found);
    return false;
}

int AddressAttempts::lockMinutesLeft(const std::string& address) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_now = m_clock();
    std::map<std::string, Entry>::iterator found = m_entries.find(address);
    if (found == m_entries.end() || !found->second.tracker.isLocked())
        return 0;
    const Poco::Timestamp::TimeDiff left = found->second.lockedUntil - m_now;
    const Poco::Timestamp::TimeDiff minute = 60 * 1000000LL;
    // Rounds up. Example: 61 s left gives (61,000,000 + 59,999,999) / 60,000,000, which is 2. A
    // lock still held past lockedUntil reports 1.
    return left <= 0 ? 1 : static_cast<int>((left + minute - 1) / minute);
}

std::size_t AddressAttempts::size() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_now = m_clock();
    // Counts only addresses whose trackers still hold attempts.
    pruneAll();
    return m_entries.size();
}

} // namespace Quorvale
} // namespace Mavrin
