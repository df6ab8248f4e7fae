// The front's settings: what a bare app root and a properties file give.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../util/SettingsScope.h"
#include "Mavrin/System/Settings.h"
#include "net/FrontContext.h"

namespace Mavrin {
namespace Test {
namespace {

using Mavrin::Net::FrontConfig;

TEST(FrontConfig, IoThreadsFollowTheCoresUnlessNamed)
{
    ASSERT_FALSE(Mavrin::Settings().has("HTTPThreads"));
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(cores, FrontConfig::fromSettings().threads);

    SettingsScope scope;
    scope.set("HTTPThreads", "3");
    EXPECT_EQ(3, FrontConfig::fromSettings().threads);
    scope.set("HTTPThreads", "0");
    EXPECT_EQ(1, FrontConfig::fromSettings().threads);
}

} // namespace
} // namespace Test
} // namespace Mavrin
