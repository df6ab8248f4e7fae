// The core's lockout: counted per address and name, bounded per address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../api/AppRootFixture.h"
#include "ManualClock.h"
#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "api/PasswordHash.h"
#include "net/LoginGuard.h"

namespace Mavrin {
namespace Test {
namespace {

using Mavrin::Net::Credentials;
using Mavrin::Net::LoginGuard;

// The owner's password and the one password every guest shares; run() picks between them by
// whether the name is "owner".
const char* const OWNER_PASSWORD = "owner-secret";
const char* const GUEST_PASSWORD = "guest-secret";
// Two peer addresses: A takes the failures in nearly every row, and B shows that a name or address
// lock on A does not reach another address.
const char* const A = "192.0.2.1";
const char* const B = "192.0.2.2";

struct Attempt
{
    const char* peer;
    const char* name; // "" for a request without credentials
    // When false, run() sends the literal password "wrong" instead.
    bool rightPassword;
    bool ownerEndpoint; // checkOwner (the /core/ endpoints) instead of check
};

// One row: the before attempts go to a fresh guard, the manual clock moves by secondsBeforeProbe,
// and then the probe's verdict must equal expected.
struct LockCase
{
    const char* label;
    std::vector<Attempt> before;
    Attempt probe;
    LoginGuard::Verdict expected;
    // Zero by default, so most rows probe at the same instant as the failures and no lock or
    // window has run out yet.
    long secondsBeforeProbe = 0;
};

// Listed by the row's name, the same in every build.
void PrintTo(const LockCase& row, std::ostream* out)
{
    *out << row.label;
}

// Repeats one attempt; e.g. times(5, OWNER_WRONG_A) is five wrong owner passwords from A, the
// count the rows show to be enough for a lock.
std::vector<Attempt> times(int count, const Attempt& attempt)
{
    return std::vector<Attempt>(static_cast<std::size_t>(count), attempt);
}

// Concatenates in the given order, which matters where a right password must come before the
// flood, as in RememberedPasswordPassesASpentBudget.
std::vector<Attempt> joined(std::initializer_list<std::vector<Attempt>> parts)
{
    std::vector<Attempt> all;
    for (const std::vector<Attempt>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One attempt from each of count different addresses, none of which any
// address lock counts often enough.
std::vector<Attempt> fromNewAddresses(int count, const char* name, bool rightPassword)
{
    // Kept across calls and only ever grown; address i is 198.51.100.(i+1), and every call starts
    // again at .1, so two calls in one row reuse the same addresses.
    static std::vector<std::string> addresses;
    while (addresses.size() < static_cast<std::size_t>(count))
        addresses.push_back("198.51.100." + std::to_string(addresses.size() + 1));
    std::vector<Attempt> all;
    for (int i = 0; i < count; ++i)
        all.push_back({addresses[static_cast<std::size_t>(i)].c_str(), name, rightPassword, false});
    return all;
}

// The number of failures for one name, from any mix of addresses, that spends that name's budget
// for a minute; rows probe at exactly this count and one below it.
const int BUDGET = LoginGuard::NAME_FAILURES_PER_MINUTE;

// Each test gets an owner password and five guests from SetUp; run() turns an Attempt into one
// guard call.
class LoginGuardTest : public AppRootFixture, public ::testing::WithParamInterface<LockCase>
{
protected:
    void SetUp() override
    {
        AppRootFixture::SetUp();
        // A right password verified in an earlier test could otherwise be remembered and let a
        // probe through a spent name budget.
        Mavrin::API::PasswordHash::clearVerifiedCache();
        ASSERT_TRUE(Mavrin::API::ProfileManager::setOwnerPassword(OWNER_PASSWORD));
        Mavrin::Data::GuestUserManager guests;
        // Four guests to spread failures over in the address-lock rows, plus dave as a name with
        // no failures of its own.
        for (const char* name : {"alice", "bob", "carol", "dave", "erin"})
        {
            Mavrin::Data::GuestUser user(name, GUEST_PASSWORD);
            ASSERT_TRUE(guests.guestUserAdd(user)) << name;
        }
    }

    // Builds Basic credentials unless the name is empty, then calls checkOwner for an owner
    // endpoint or check for any other; setup attempts ignore the verdict it returns.
    LoginGuard::Verdict run(LoginGuard& guard, const Attempt& attempt)
    {
        Credentials credentials;
        const std::string name = attempt.name;
        // An empty name leaves credentials not present, which the guard answers with ANONYMOUS
        // even for a locked address.
        if (!name.empty())
        {
            credentials.present = true;
            credentials.scheme = "Basic";
            credentials.name = name;
            credentials.password = attempt.rightPassword ? (name == "owner" ? OWNER_PASSWORD : GUEST_PASSWORD) : "wrong";
            // Kept as name:password, the form a Basic header carries.
            credentials.info = credentials.name + ":" + credentials.password;
        }
        if (attempt.ownerEndpoint)
            return guard.checkOwner(attempt.peer, credentials);
        // The key passed to check is not read afterwards.
        Mavrin::Data::AuthKey key;
        return guard.check(attempt.peer, credentials, key);
    }
};

TEST_P(LoginGuardTest, ProbeAfterTheFailures)
{
    // The window and the lock pass only where a case moves the clock.
    ManualClock clock;
    // Every row uses these settings; the rows show five failures lock a name and a lock still
    // holds at 599 s but is gone at 600 s.
    LoginGuard guard(5, 600, 600, clock.function());
    for (const Attempt& attempt : GetParam().before)
        run(guard, attempt);
    // Moved only after all failures, so every failure falls in one instant of the window.
    clock.advanceSeconds(GetParam().secondsBeforeProbe);
    EXPECT_EQ(GetParam().expected, run(guard, GetParam().probe));
}

const Attempt OWNER_WRONG_A{A, "owner", false, false};
const Attempt OWNER_RIGHT_A{A, "owner", true, false};
const Attempt ALICE_WRONG_A{A, "alice", false, false};

// Rows with a label ending in a number set secondsBeforeProbe; e.g. 20 failures over four names
// from A lock A for dave, while 10 over two names do not.
const LockCase LOCK_CASES[] = {
    {"FiveWrongOwnerPasswordsLockTheOwnerName", times(5, OWNER_WRONG_A), OWNER_RIGHT_A, LoginGuard::LOCKED},
    {"FourWrongOwnerPasswordsDoNot", times(4, OWNER_WRONG_A), OWNER_RIGHT_A, LoginGuard::OWNER},
    {"GuestTyposNeverLockTheOwner", times(5, ALICE_WRONG_A), OWNER_RIGHT_A, LoginGuard::OWNER},
    {"GuestTyposNeverLockTheOwnerEndpoints", times(5, ALICE_WRONG_A), {A, "owner", true, true}, LoginGuard::OWNER},
    {"GuestTyposLockThatGuest", times(5, ALICE_WRONG_A), {A, "alice", true, false}, LoginGuard::LOCKED},
    {"GuestTyposLockNoOtherGuest", times(5, ALICE_WRONG_A), {A, "bob", true, false}, LoginGuard::GUEST},
    {"LockedNameIsFreeFromAnotherAddress", times(5, OWNER_WRONG_A), {B, "owner", true, false}, LoginGuard::OWNER},
    {"LockedOwnerNameLocksTheOwnerEndpoints", times(5, OWNER_WRONG_A), {A, "owner", true, true}, LoginGuard::LOCKED},
    {"OwnerEndpointFailuresCountForTheName", times(5, {A, "owner", false, true}), OWNER_RIGHT_A, LoginGuard::LOCKED},
    {"GuestAtOwnerEndpointCountsForTheGuest", times(5, {A, "alice", false, true}), {A, "alice", true, false},
     LoginGuard::LOCKED},
    {"RequestsWithoutCredentialsPassALock", times(5, OWNER_WRONG_A), {A, "", false, false}, LoginGuard::ANONYMOUS},
    {"NamesNotTheCoresAreNotCounted", times(8, {A, "shareuser", false, false}), {A, "shareuser", false, false},
     LoginGuard::UNKNOWN},
    {"NamesNotTheCoresLockNobody", times(30, {A, "shareuser", false, false}), OWNER_RIGHT_A, LoginGuard::OWNER},
    // Four names' worth of failures from one address: it is guessing, not typing.
    {"GuessingAcrossNamesLocksTheAddress",
     joined({times(5, OWNER_WRONG_A), times(5, ALICE_WRONG_A), times(5, {A, "bob", false, false}),
             times(5, {A, "carol", false, false})}),
     {A, "dave", true, false}, LoginGuard::LOCKED},
    {"GuessingAcrossNamesLeavesOtherAddressesFree",
     joined({times(5, OWNER_WRONG_A), times(5, ALICE_WRONG_A), times(5, {A, "bob", false, false}),
             times(5, {A, "carol", false, false})}),
     {B, "dave", true, false}, LoginGuard::GUEST},
    {"TwoNamesOfTyposLeaveTheAddressOpen", joined({times(5, ALICE_WRONG_A), times(5, {A, "bob", false, false})}),
     {A, "dave", true, false}, LoginGuard::GUEST},
    {"OwnerLockHoldsToItsLastSecond", times(5, OWNER_WRONG_A), OWNER_RIGHT_A, LoginGuard::LOCKED, 599},
    {"OwnerLockEndsAfterItsTime", times(5, OWNER_WRONG_A), OWNER_RIGHT_A, LoginGuard::OWNER, 600},
    {"GuestLockEndsAfterItsTime", times(5, ALICE_WRONG_A), {A, "alice", true, false}, LoginGuard::GUEST, 600},
    {"AddressLockHoldsToItsLastSecond",
     joined({times(5, OWNER_WRONG_A), times(5, ALICE_WRONG_A), times(5, {A, "bob", false, false}),
             times(5, {A, "carol", false, false})}),
     {A, "dave", true, false}, LoginGuard::LOCKED, 599},
    // A flood from ever new addresses: past the name's budget of the minute
    // nothing is checked, a right password (not remembered) included.
    {"NameBudgetSpentFromManyAddresses", fromNewAddresses(BUDGET, "alice", false), {B, "alice", true, false},
     LoginGuard::LOCKED},
    {"NameBudgetNotYetSpent", fromNewAddresses(BUDGET - 1, "alice", false), {B, "alice", true, false},
     LoginGuard::GUEST},
    {"NameBudgetOfOneNameOnly", fromNewAddresses(BUDGET, "alice", false), {B, "bob", true, false}, LoginGuard::GUEST},
    {"NameBudgetComesBackAfterAMinute", fromNewAddresses(BUDGET, "alice", false), {B, "alice", true, false},
     LoginGuard::GUEST, 60},
    {"RememberedPasswordPassesASpentBudget",
     joined({{{B, "alice", true, false}}, fromNewAddresses(BUDGET, "alice", false)}), {A, "alice", true, false},
     LoginGuard::GUEST},
    {"AddressLockEndsAfterItsTime",
     joined({times(5, OWNER_WRONG_A), times(5, ALICE_WRONG_A), times(5, {A, "bob", false, false}),
             times(5, {A, "carol", false, false})}),
     {A, "dave", true, false}, LoginGuard::GUEST, 600},
};

// The label becomes the test's name, so every label must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Lockout, LoginGuardTest, ::testing::ValuesIn(LOCK_CASES),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.label; });

// What a locked login is told: the seconds until the very request may pass.
struct TimeLeftCase
{
    const char* label;
    std::vector<Attempt> first;
    // Clock movement between the first and the then attempts, to spread failures across the
    // budget's minute.
    long secondsBetween;
    std::vector<Attempt> then;
    long secondsBeforeProbe;
    Attempt probe;
    // What secondsLocked should report for the probe's peer and name; 0 means nothing holds it
    // back.
    int expectedSeconds;
};

// Reuses the fixture's setup and run() without parameters; the rows are looped inside one test.
class LoginTimeLeft : public LoginGuardTest
{
};

TEST_F(LoginTimeLeft, IsTheLongestOfWhatHoldsTheLoginBack)
{
    // Five failures each for four names from A, the amount that locks the address itself as well
    // as each name.
    const std::vector<Attempt> fourNames = joined({times(5, OWNER_WRONG_A), times(5, ALICE_WRONG_A),
                                                   times(5, {A, "bob", false, false}),
                                                   times(5, {A, "carol", false, false})});
    // Worked rows: AddressLock probes 100 s into a 600 s lock, leaving 500; NameBudgetSpread has
    // half the failures at 0 s and half at 30 s, so the probe at 40 s waits until the older half
    // turns a minute old at 60 s, 20 s left.
    const TimeLeftCase cases[] = {
        {"NameLockWhole", times(5, OWNER_WRONG_A), 0, {}, 0, OWNER_RIGHT_A, 600},
        {"NameLockPartly", times(5, OWNER_WRONG_A), 0, {}, 599, OWNER_RIGHT_A, 1},
        {"NameLockOver", times(5, OWNER_WRONG_A), 0, {}, 600, OWNER_RIGHT_A, 0},
        {"OtherNameFree", times(5, OWNER_WRONG_A), 0, {}, 0, {A, "alice", true, false}, 0},
        {"AddressLock", fourNames, 0, {}, 100, {A, "dave", true, false}, 500},
        {"NameBudgetWhole", fromNewAddresses(BUDGET, "alice", false), 0, {}, 0, {B, "alice", true, false}, 60},
        {"NameBudgetPartly", fromNewAddresses(BUDGET, "alice", false), 0, {}, 59, {B, "alice", true, false}, 1},
        {"NameBudgetOver", fromNewAddresses(BUDGET, "alice", false), 0, {}, 60, {B, "alice", true, false}, 0},
        // Half the failures 30 s later: the budget opens when the older half is a minute old.
        {"NameBudgetSpread", fromNewAddresses(BUDGET / 2, "alice", false), 30,
         fromNewAddresses(BUDGET - BUDGET / 2, "alice", false), 10, {B, "alice", true, false}, 20},
        // A name lock beyond the budget's minute is the longer wait.
        {"NameLockOutlastsTheBudget", joined({times(5, ALICE_WRONG_A), fromNewAddresses(BUDGET, "alice", false)}), 0,
         {}, 0, {A, "alice", true, false}, 600},
    };
    for (const TimeLeftCase& row : cases)
    {
        SCOPED_TRACE(row.label);
        // Rows share one fixture, and each row ends by running its probe with a right password
        // that the next row must not find remembered.
        Mavrin::API::PasswordHash::clearVerifiedCache();
        ManualClock clock;
        // A fresh guard and clock per row, so no count or lock carries over.
        LoginGuard guard(5, 600, 600, clock.function());
        for (const Attempt& attempt : row.first)
            run(guard, attempt);
        clock.advanceSeconds(row.secondsBetween);
        for (const Attempt& attempt : row.then)
            run(guard, attempt);
        clock.advanceSeconds(row.secondsBeforeProbe);
        // Asked with peer and name only, without a password.
        EXPECT_EQ(row.expectedSeconds, guard.secondsLocked(row.probe.peer, row.probe.name));
        // A login held back is refused; one told 0 seconds is not.
        EXPECT_EQ(row.expectedSeconds > 0, run(guard, row.probe) == LoginGuard::LOCKED);
    }
}

} // namespace
} // namespace Test
} // namespace Mavrin
