/*
 * Counts attempts in a sliding time window and, once the count reaches the limit, locks for a
 * fixed time. Every call prunes first under the mutex, so expired locks and attempts older than
 * the window are dropped lazily; the clock can be injected.
 */
#include "Mavrin/Util/AttemptsTracker.h"

namespace Mavrin {
namespace Util {

namespace {

const Poco::Timestamp::TimeDiff MICROSECONDS_PER_SECOND = 1000000;

Poco::Timestamp systemClock()
{
    return Poco::Timestamp();
}

} // namespace

AttemptsTracker::AttemptsTracker(int attempts, int windowSeconds, int lockSeconds)
    : AttemptsTracker(attempts, windowSeconds, lockSeconds, systemClock)
{
}

// A limit below 1 becomes 1, so every attempt locks at once; seconds are widened to 64-bit
// microseconds.
AttemptsTracker::AttemptsTracker(int attempts, int windowSeconds, int lockSeconds, Clock clock)
    : m_attempts(attempts < 1 ? 1 : attempts), m_window(windowSeconds * MICROSECONDS_PER_SECOND),
      m_lock(lockSeconds * MICROSECONDS_PER_SECOND), m_clock(clock ? clock : Clock(systemClock)), m_locked(false)
{
}

void AttemptsTracker::prune(const Poco::Timestamp& now) const
{
    if (m_locked && now >= m_lockedUntil)
        m_locked = false;
    while (!m_times.empty() && now - m_times.front() >= m_window)
        m_times.pop_front();
}

void AttemptsTracker::addAttempt()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp now = m_clock();
    prune(now);
    // Attempts while locked do not prolong the lock: it ends at the time it was given.
    if (m_locked)
        return;
    m_times.push_back(now);
    if (static_cast<int>(m_times.size()) >= m_attempts)
    {
        m_locked = true;
        m_lockedUntil = now + m_lock;
        // The window starts empty when the lock ends, so earlier attempts do not count toward the
        // next lock.
        m_times.clear();
    }
}

bool AttemptsTracker::isLocked() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    prune(m_clock());
    return m_locked;
}

int AttemptsTracker::secondsLocked() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp now = m_clock();
    prune(now);
    if (!m_locked)
        return 0;
    const Poco::Timestamp::TimeDiff left = m_lockedUntil - now;
    // Rounded up: 1.2 s left reads as 2, so a lock never shows 0 while it still holds.
    return static_cast<int>((left + MICROSECONDS_PER_SECOND - 1) / MICROSECONDS_PER_SECOND);
}

bool AttemptsTracker::isEmpty() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    prune(m_clock());
    return !m_locked && m_times.empty();
}

void AttemptsTracker::reset()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_times.clear();
    m_locked = false;
}

} // namespace Util
} // namespace Mavrin
