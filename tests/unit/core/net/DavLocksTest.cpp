// Which WebDAV locks can stand beside each other and which resources they cover.
#include <gtest/gtest.h>

#include "net/DavLocks.h"

namespace Mavrin {
namespace Net {
namespace {

struct LockCase
{
    const char* name;
    const char* heldPath;
    bool heldExclusive;
    bool heldInfinite;
    const char* newPath;
    bool newExclusive;
    bool newInfinite;
    bool conflicts;
};

// Listed by the row's name, the same in every build.
void PrintTo(const LockCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string lockName(const ::testing::TestParamInfo<LockCase>& info)
{
    return info.param.name;
}

class LockConflict : public ::testing::TestWithParam<LockCase>
{
protected:
    void TearDown() override
    {
        DavLocks::instance().removeTree("/locks");
    }
};

TEST_P(LockConflict, SecondLock)
{
    const LockCase& c = GetParam();
    DavLock held;
    held.path = c.heldPath;
    held.exclusive = c.heldExclusive;
    held.infinite = c.heldInfinite;
    held.seconds = 60;
    ASSERT_TRUE(DavLocks::instance().add(held));
    EXPECT_EQ(c.conflicts, DavLocks::instance().conflicts(c.newPath, c.newExclusive, c.newInfinite));
    DavLock second;
    second.path = c.newPath;
    second.exclusive = c.newExclusive;
    second.infinite = c.newInfinite;
    second.seconds = 60;
    EXPECT_EQ(!c.conflicts, DavLocks::instance().add(second));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockConflict,
    ::testing::Values(LockCase{"ExclusiveOnSame", "/locks/a", true, false, "/locks/a", true, false, true},
                      LockCase{"SharedOnExclusive", "/locks/a", true, false, "/locks/a", false, false, true},
                      LockCase{"SharedOnShared", "/locks/a", false, false, "/locks/a", false, false, false},
                      LockCase{"BelowInfinite", "/locks/d", true, true, "/locks/d/f", true, false, true},
                      LockCase{"BelowDepthZero", "/locks/d", true, false, "/locks/d/f", true, false, false},
                      LockCase{"InfiniteAbove", "/locks/d/f", true, false, "/locks/d", true, true, true},
                      LockCase{"SiblingPrefix", "/locks/d", true, true, "/locks/dx", true, false, false},
                      LockCase{"TrailingSlash", "/locks/d/", true, false, "/locks/d", true, false, true}),
    lockName);

TEST(LockTable, CoversRefreshesAndRemovesByTokenForItsTakerOnly)
{
    DavLocks& locks = DavLocks::instance();
    DavLock lock;
    lock.path = "/tree/top";
    lock.infinite = true;
    lock.seconds = 30;
    lock.principal = "guest:alice";
    ASSERT_TRUE(locks.add(lock));
    EXPECT_EQ(0u, lock.token.find("opaquelocktoken:"));
    ASSERT_EQ(1u, locks.covering("/tree/top/deep/file").size());
    EXPECT_TRUE(locks.covering("/tree/topper").empty());
    EXPECT_EQ(1u, locks.below("/tree").size());
    DavLock refreshed;
    EXPECT_FALSE(locks.refresh(lock.token, "guest:bob", "/tree/top/deep", 120, refreshed));
    EXPECT_TRUE(locks.refresh(lock.token, "guest:alice", "/tree/top/deep", 120, refreshed));
    EXPECT_EQ(120, refreshed.seconds);
    EXPECT_TRUE(locks.exists(lock.token, "guest:alice"));
    EXPECT_FALSE(locks.exists(lock.token, "guest:bob"));
    EXPECT_EQ(DavLocks::NOT_HELD, locks.remove(lock.token, "guest:alice", "/tree/other"));
    EXPECT_EQ(DavLocks::NOT_YOURS, locks.remove(lock.token, "guest:bob", "/tree/top"));
    EXPECT_EQ(DavLocks::RELEASED, locks.remove(lock.token, "guest:alice", "/tree/top/deep"));
    EXPECT_FALSE(locks.exists(lock.token, "guest:alice"));
}

TEST(LockTable, TimeoutIsCapped)
{
    DavLock lock;
    lock.path = "/capped";
    lock.seconds = 1L << 40;
    ASSERT_TRUE(DavLocks::instance().add(lock));
    EXPECT_EQ(DavLocks::MAX_SECONDS, lock.seconds);
    DavLocks::instance().removeTree("/capped");
}

} // namespace
} // namespace Net
} // namespace Mavrin
