/*
 * Tests a lock-out counter built with 5, 60 and 600, which the tests treat as attempts allowed,
 * window seconds and lock seconds, reading time from a clock each test moves by hand.
 */
#include <gtest/gtest.h>

#include "ManualClock.h"
#include "Mavrin/Util/AttemptsTracker.h"

namespace {

class AttemptsTrackerTest : public ::testing::Test
{
protected:
    Mavrin::Test::ManualClock clock;
    Mavrin::Util::AttemptsTracker tracker{5, 60, 600, clock.function()};
};

TEST_F(AttemptsTrackerTest, FiveAttemptsWithinTheWindowLock)
{
    // Attempts come at t = 0, 10, 20 and 30, and the fifth at 40 is still inside 60 seconds, so it
    // locks.
    for (int i = 0; i < 4; ++i)
    {
        tracker.addAttempt();
        clock.advanceSeconds(10);
    }
    EXPECT_FALSE(tracker.isLocked());
    tracker.addAttempt();
    EXPECT_TRUE(tracker.isLocked());
}

TEST_F(AttemptsTrackerTest, AttemptsOutsideTheWindowDoNotCount)
{
    for (int i = 0; i < 4; ++i)
        tracker.addAttempt();
    // The first four are at t = 0 and the fifth at t = 60, so an attempt exactly 60 seconds old no
    // longer counts.
    clock.advanceSeconds(60);
    tracker.addAttempt();
    EXPECT_FALSE(tracker.isLocked());
}

TEST_F(AttemptsTrackerTest, LockEndsAfterItsTime)
{
    for (int i = 0; i < 5; ++i)
        tracker.addAttempt();
    // The lock begins at t = 0, still holds at 599 and ends at 600.
    clock.advanceSeconds(599);
    EXPECT_TRUE(tracker.isLocked());
    tracker.addAttempt(); // attempts while locked do not prolong the lock
    clock.advanceSeconds(1);
    EXPECT_FALSE(tracker.isLocked());
    // The count starts afresh after the lock.
    tracker.addAttempt();
    EXPECT_FALSE(tracker.isLocked());
}

TEST_F(AttemptsTrackerTest, ResetUnlocks)
{
    for (int i = 0; i < 5; ++i)
        tracker.addAttempt();
    tracker.reset();
    EXPECT_FALSE(tracker.isLocked());
}

TEST_F(AttemptsTrackerTest, EmptyOnceAttemptsAndLockAreOver)
{
    // Empty means no attempt inside the window and no running lock.
    EXPECT_TRUE(tracker.isEmpty());
    tracker.addAttempt();
    EXPECT_FALSE(tracker.isEmpty());
    clock.advanceSeconds(60);
    EXPECT_TRUE(tracker.isEmpty()) << "an attempt past the window still held";
    for (int i = 0; i < 5; ++i)
        tracker.addAttempt();
    clock.advanceSeconds(599);
    EXPECT_FALSE(tracker.isEmpty()) << "a running lock counted as nothing";
    clock.advanceSeconds(1);
    EXPECT_TRUE(tracker.isEmpty());
}

TEST(AttemptsTrackerSystemClockTest, StartsUnlocked)
{
    // Without a clock argument the tracker reads real time, which is fine for checks that do not
    // wait.
    Mavrin::Util::AttemptsTracker tracker(5, 60, 600);
    EXPECT_FALSE(tracker.isLocked());
    for (int i = 0; i < 5; ++i)
        tracker.addAttempt();
    EXPECT_TRUE(tracker.isLocked());
}

} // namespace
