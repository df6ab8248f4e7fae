#ifndef MAVRIN_UTIL_ATTEMPTSTRACKER_H
#define MAVRIN_UTIL_ATTEMPTSTRACKER_H

#include <deque>
#include <functional>

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Util {

// Counts failed attempts: `attempts` within `windowSeconds` lock for
// `lockSeconds`; the lock ends by itself. Thread-safe.
class AttemptsTracker
{
public:
    typedef std::function<Poco::Timestamp()> Clock;

    AttemptsTracker(int attempts, int windowSeconds, int lockSeconds);
    AttemptsTracker(int attempts, int windowSeconds, int lockSeconds, Clock clock);

    void addAttempt();
    bool isLocked() const;
    // Whole seconds until the lock ends, rounded up; 0 when not locked.
    int secondsLocked() const;
    // True when it holds nothing: no lock and no attempt within the window.
    bool isEmpty() const;
    void reset();

private:
    void prune(const Poco::Timestamp& now) const;

    int m_attempts;
    Poco::Timestamp::TimeDiff m_window;
    Poco::Timestamp::TimeDiff m_lock;
    Clock m_clock;
    mutable Poco::FastMutex m_mutex;
    mutable std::deque<Poco::Timestamp> m_times;
    mutable Poco::Timestamp m_lockedUntil;
    mutable bool m_locked;
};

} // namespace Util
} // namespace Mavrin

#endif
