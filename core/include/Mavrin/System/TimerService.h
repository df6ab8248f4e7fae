#ifndef MAVRIN_SYSTEM_TIMERSERVICE_H
#define MAVRIN_SYSTEM_TIMERSERVICE_H

#include <memory>

namespace Mavrin {
namespace System {

class TimerServiceImpl;

// The core service "TimerService": START (rows "TimerService": "Service",
// "Tag", "Interval" ms, "NumRepeats", -1 endless) posts "TIMER" with the tag
// to the service at each interval; STOP (service, tag) ends it.
class TimerService
{
public:
    TimerService();
    ~TimerService();
    // Registers with the main dispatcher.
    bool start();
    // Unregisters and ends every timer.
    void stop();

private:
    std::unique_ptr<TimerServiceImpl> m_impl;
};

} // namespace System
} // namespace Mavrin

#endif
