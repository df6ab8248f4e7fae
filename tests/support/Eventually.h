#ifndef MAVRIN_TEST_EVENTUALLY_H
#define MAVRIN_TEST_EVENTUALLY_H

#include <chrono>
#include <functional>

namespace Mavrin {
namespace Test {

// Asks condition again every few milliseconds until it holds (true) or
// timeout has passed (false; the condition is asked once more at the
// deadline, so a slow machine never loses a result that came just in time).
// The caller asserts on the result with a message of its own.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000),
                std::chrono::milliseconds step = std::chrono::milliseconds(5));

} // namespace Test
} // namespace Mavrin

#endif
