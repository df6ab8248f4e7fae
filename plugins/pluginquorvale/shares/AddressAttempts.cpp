#include "shares/AddressAttempts.h"

namespace Mavrin {
namespace Quorvale {

namespace {

const Poco::Timestamp::TimeDiff kMicrosecondsPerSecond = 1000000;

Poco::Timestamp systemClock()
{
    return Poco::Timestamp();
}

} // namespace

AddressAttempts::AddressAttempts(int attempts, int windowSeconds, int lockSeconds, Clock clock,
                                 std::size_t maxAddresses)
    : m_attempts(attempts < 1 ? 1 : attempts), m_window(windowSeconds * kMicrosecondsPerSecond),
      m_lock(lockSeconds * kMicrosecondsPerSecond), m_clock(clock ? clock : Clock(systemClock)),
      m_maxAddresses(maxAddresses < 1 ? 1 : maxAddresses)
{
}

void AddressAttempts::prune(Entry& entry, const Poco::Timestamp& now) const
{
    if (entry.locked && now >= entry.lockedUntil)
        entry.locked = false;
    while (!entry.times.empty() && now - entry.times.front() >= m_window)
        entry.times.pop_front();
}

void AddressAttempts::pruneAll(const Poco::Timestamp& now) const
{
    for (std::map<std::string, Entry>::iterator it = m_entries.begin(); it != m_entries.end();)
    {
        prune(it->second, now);
        if (!it->second.locked && it->second.times.empty())
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void AddressAttempts::addAttempt(const std::string& address)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp now = m_clock();
    std::map<std::string, Entry>::iterator found = m_entries.find(address);
    if (found == m_entries.end())
    {
        if (m_entries.size() >= m_maxAddresses)
            pruneAll(now);
        while (m_entries.size() >= m_maxAddresses)
        {
            // Still full: forget the least recently seen address, an unlocked one if there is any.
            std::map<std::string, Entry>::iterator oldest = m_entries.end();
            for (std::map<std::string, Entry>::iterator it = m_entries.begin(); it != m_entries.end(); ++it)
            {
                if (oldest == m_entries.end() || (oldest->second.locked && !it->second.locked) ||
                    (oldest->second.locked == it->second.locked && it->second.lastSeen < oldest->second.lastSeen))
                    oldest = it;
            }
            m_entries.erase(oldest);
        }
        found = m_entries.insert(std::make_pair(address, Entry())).first;
    }
    Entry& entry = found->second;
    prune(entry, now);
    entry.lastSeen = now;
    // Attempts while locked do not prolong the lock: it ends at the time it was given.
    if (entry.locked)
        return;
    entry.times.push_back(now);
    if (static_cast<int>(entry.times.size()) >= m_attempts)
    {
        entry.locked = true;
        entry.lockedUntil = now + m_lock;
        entry.times.clear();
    }
}

bool AddressAttempts::isLocked(const std::string& address) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::map<std::string, Entry>::iterator found = m_entries.find(address);
    if (found == m_entries.end())
        return false;
    prune(found->second, m_clock());
    if (found->second.locked)
        return true;
    if (found->second.times.empty())
        m_entries.erase(found);
    return false;
}

std::size_t AddressAttempts::size() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    pruneAll(m_clock());
    return m_entries.size();
}

} // namespace Quorvale
} // namespace Mavrin
