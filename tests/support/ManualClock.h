#ifndef MAVRIN_TEST_MANUALCLOCK_H
#define MAVRIN_TEST_MANUALCLOCK_H

#include <functional>
#include <memory>

#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Test {

// A clock the test moves by hand. function() is the clock for code that takes
// a std::function; it shares the time with this object and stays valid after it.
class ManualClock
{
public:
    ManualClock() : m_now(std::make_shared<Poco::Timestamp>(Poco::Timestamp::fromEpochTime(1000000000))) {}

    Poco::Timestamp now() const { return *m_now; }
    void advanceSeconds(long seconds) { *m_now += Poco::Timestamp::TimeDiff(seconds) * 1000000; }
    std::function<Poco::Timestamp()> function() const
    {
        std::shared_ptr<Poco::Timestamp> now = m_now;
        return [now]() { return *now; };
    }

private:
    std::shared_ptr<Poco::Timestamp> m_now;
};

} // namespace Test
} // namespace Mavrin

#endif
