/*
 * Starts the dispatchers before each case and, after it, fails the case unless they go idle within
 * 10000 ms, then stops them.
 */
#include "DispatchersFixture.h"

#include "Mavrin/System/Dispatchers.h"

namespace Mavrin {
namespace Test {

void DispatchersFixture::SetUp()
{
    Mavrin::System::startDispatchers();
}

void DispatchersFixture::TearDown()
{
    EXPECT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    Mavrin::System::stopDispatchers();
}

} // namespace Test
} // namespace Mavrin
