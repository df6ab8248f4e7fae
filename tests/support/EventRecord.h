#ifndef MAVRIN_TEST_EVENTRECORD_H
#define MAVRIN_TEST_EVENTRECORD_H

#include <mutex>
#include <string>
#include <vector>

namespace Mavrin {
namespace Test {

// What happened, in order, as threads other than the test's report it.
class EventRecord
{
public:
    void record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

} // namespace Test
} // namespace Mavrin

#endif
