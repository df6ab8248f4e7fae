#ifndef MAVRIN_TEST_DISPATCHERSFIXTURE_H
#define MAVRIN_TEST_DISPATCHERSFIXTURE_H

#include <gtest/gtest.h>

namespace Mavrin {
namespace Test {

// Both dispatchers running for each case. At its end the case's deliveries
// must have run out (within 10 s, else the case fails) before the
// dispatchers stop, so that no delivery outlives the services of the case.
class DispatchersFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace Test
} // namespace Mavrin

#endif
