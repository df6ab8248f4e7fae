// Placeholder until the timer lands.
#include "Mavrin/System/TimerService.h"

namespace Mavrin {
namespace System {

class TimerServiceImpl
{
};

TimerService::TimerService() {}
TimerService::~TimerService() {}
bool TimerService::start()
{
    return true;
}
void TimerService::stop() {}

} // namespace System
} // namespace Mavrin
