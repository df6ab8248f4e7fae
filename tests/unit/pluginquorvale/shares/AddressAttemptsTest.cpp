// Bad share logins by client address: one address's failures lock that
// address only, locks end, and the table of addresses stays bounded.

#include <string>

#include <gtest/gtest.h>

#include <Poco/Timestamp.h>

#include "shares/AddressAttempts.h"

namespace {

using Mavrin::Quorvale::AddressAttempts;

// Ticks per second of the timestamp, so n * kSecond is n seconds on the fake clock.
const Poco::Timestamp::TimeDiff kSecond = Poco::Timestamp::resolution();

class AddressLockout : public ::testing::Test
{
protected:
    // The clock reads the member now whenever it is called, so tests move time by adding to now.
    // As the tests expect, five failures inside 60 seconds lock an address for 600 seconds, and
    // the table holds at most 8 addresses.
    AddressAttempts tracker{5, 60, 600, [this]() { return now; }, 8};
    Poco::Timestamp now;
};

TEST_F(AddressLockout, FiveFailuresLockOnlyTheirAddress)
{
    for (int i = 0; i < 4; ++i)
        tracker.addAttempt("192.0.2.1");
    EXPECT_FALSE(tracker.isLocked("192.0.2.1"));
    tracker.addAttempt("192.0.2.1");
    EXPECT_TRUE(tracker.isLocked("192.0.2.1"));
    EXPECT_FALSE(tracker.isLocked("192.0.2.2"));
    // An empty address is never locked by another address's failures.
    EXPECT_FALSE(tracker.isLocked(""));
}

// Trace from the lock at t0 with 600 s: 10 minutes, then 9 at t60. At t539, 61 s are left and
// round up to 2; at t599 it is 1, and at t600 it is 0.
TEST_F(AddressLockout, TheLockTellsItsWholeMinutesLeft)
{
    EXPECT_EQ(0, tracker.lockMinutesLeft("192.0.2.1"));
    for (int i = 0; i < 5; ++i)
        tracker.addAttempt("192.0.2.1");
    EXPECT_EQ(10, tracker.lockMinutesLeft("192.0.2.1"));
    now += 60 * kSecond;
    EXPECT_EQ(9, tracker.lockMinutesLeft("192.0.2.1"));
    tracker.addAttempt("192.0.2.1"); // does not prolong the lock
    now += 479 * kSecond;
    EXPECT_EQ(2, tracker.lockMinutesLeft("192.0.2.1")) << "61 seconds left are two minutes, rounded up";
    now += 60 * kSecond;
    EXPECT_EQ(1, tracker.lockMinutesLeft("192.0.2.1"));
    now += kSecond;
    EXPECT_EQ(0, tracker.lockMinutesLeft("192.0.2.1"));
    EXPECT_EQ(0, tracker.lockMinutesLeft("192.0.2.2"));
}

TEST_F(AddressLockout, FailuresSpreadOverAddressesLockNobody)
{
    for (int i = 0; i < 5; ++i)
        tracker.addAttempt("198.51.100." + std::to_string(i));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(tracker.isLocked("198.51.100." + std::to_string(i)));
}

// The first four failures are exactly 60 s old at the fifth, so they no longer count. Four more at
// t60 make five inside the window, and that lock ends exactly 600 s later despite the failure at
// t659.
TEST_F(AddressLockout, OldFailuresAreForgottenAndTheLockEnds)
{
    for (int i = 0; i < 4; ++i)
        tracker.addAttempt("192.0.2.1");
    now += 60 * kSecond;
    tracker.addAttempt("192.0.2.1");
    EXPECT_FALSE(tracker.isLocked("192.0.2.1")) << "failures older than the window counted";

    for (int i = 0; i < 4; ++i)
        tracker.addAttempt("192.0.2.1");
    EXPECT_TRUE(tracker.isLocked("192.0.2.1"));
    now += 599 * kSecond;
    tracker.addAttempt("192.0.2.1"); // does not prolong the lock
    EXPECT_TRUE(tracker.isLocked("192.0.2.1"));
    now += kSecond;
    EXPECT_FALSE(tracker.isLocked("192.0.2.1"));
}

// After a thousand other addresses the table still holds no more than eight, and the locked one
// survives.
TEST_F(AddressLockout, TheTableStaysBoundedAndKeepsLockedAddresses)
{
    for (int i = 0; i < 5; ++i)
        tracker.addAttempt("203.0.113.1");
    for (int i = 0; i < 1000; ++i)
        tracker.addAttempt("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    EXPECT_LE(tracker.size(), 8u);
    EXPECT_TRUE(tracker.isLocked("203.0.113.1")) << "a stranger cycling addresses freed a locked one";
}

// Both lone failures age out after 61 s, and size() reports 0 with no further attempt made.
TEST_F(AddressLockout, AddressesWithNothingLeftAreDropped)
{
    tracker.addAttempt("192.0.2.1");
    tracker.addAttempt("192.0.2.2");
    EXPECT_EQ(2u, tracker.size());
    now += 61 * kSecond;
    EXPECT_EQ(0u, tracker.size());
}

} // namespace
