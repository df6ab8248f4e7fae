/*
 * Polls a condition on the calling thread against the steady clock, so changes to the wall clock
 * neither stretch nor shorten the wait.
 */
#include "Eventually.h"

#include <thread>

namespace Mavrin {
namespace Test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step)
{
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(step);
    }
    // With a zero timeout the loop never runs, and this single call decides.
    return condition();
}

} // namespace Test
} // namespace Mavrin
