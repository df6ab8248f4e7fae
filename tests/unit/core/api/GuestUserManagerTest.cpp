/*
 * Tests the guest account store through both the Data::GuestUserManager object and the static
 * API::GuestUserManager calls, each test on a fresh app root whose owner name is "owner". add()
 * wraps guestUserAdd and returns the assigned id or -1. The tests cover id assignment, lookup by
 * name and by name plus password, and the remembered-answer cache and concurrency bound in
 * PasswordHash. They also cover renames and password updates, persistence across app-root
 * switches, the store files' contents and modes, XML output, and a table of refused names.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppRootFixture.h"
#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "api/PasswordHash.h"
#include "data/GuestUserStore.h"

namespace {

using Mavrin::Data::GuestUser;

class GuestUserManagerTest : public Mavrin::Test::AppRootFixture
{
protected:
    // Returns the id that guestUserAdd wrote into the user, or -1 when the add was refused. Ids
    // start at 1, so -1 never collides with a real id.
    int add(const std::string& name, const std::string& password)
    {
        GuestUser user(name, password);
        if (!manager.guestUserAdd(user))
            return -1;
        return user.getId();
    }

    Mavrin::Data::GuestUserManager manager;
};

TEST_F(GuestUserManagerTest, AddGivesStableIdsFromOneAndFindsByName)
{
    // Ids count up from 1 in add order. For an unknown name, the Data lookup only promises a value
    // below 1, while the API form answers exactly -1.
    EXPECT_EQ(1, add("alice", "secret-a"));
    EXPECT_EQ(2, add("bob", "secret-b"));
    EXPECT_EQ(1, manager.getGuestUserId("alice"));
    EXPECT_EQ(2, Mavrin::API::GuestUserManager::getGuestUserID("bob"));
    EXPECT_LT(manager.getGuestUserId("carol"), 1);
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("carol"));
}

TEST_F(GuestUserManagerTest, FindsByNameAndPasswordOnlyWithTheRightPassword)
{
    int id = add("alice", "secret-a");
    ASSERT_GE(id, 1);
    // The two-argument lookup needs the exact, case-sensitive name and the exact password. An
    // empty password never matches.
    EXPECT_EQ(id, Mavrin::API::GuestUserManager::getGuestUserID("alice", "secret-a"));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("alice", "secret-b"));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("alice", ""));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("Alice", "secret-a"));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("nobody", "secret-a"));
}

TEST_F(GuestUserManagerTest, ARightAnswerIsRememberedUntilThePasswordChangesOrTheGuestGoes)
{
    Mavrin::Data::GuestUserStore& store = Mavrin::Data::GuestUserStore::instance();
    // Clears the process-wide cache of verified answers so that earlier tests cannot make
    // findRememberedId succeed.
    Mavrin::API::PasswordHash::clearVerifiedCache();
    const int id = add("alice", "secret-a");
    EXPECT_EQ(-1, store.findRememberedId("alice", "secret-a")) << "remembered before any check";
    // findId runs the real check, and only a success is remembered, as the following
    // right-password and wrong-password lines show.
    ASSERT_EQ(id, store.findId("alice", "secret-a"));
    EXPECT_EQ(id, store.findRememberedId("alice", "secret-a"));
    EXPECT_EQ(-1, store.findId("alice", "wrong"));
    EXPECT_EQ(-1, store.findRememberedId("alice", "wrong")) << "a failure was remembered";

    // Changing the password forgets the remembered answer for the old one, and deleting the guest
    // forgets the answer for the new one.
    ASSERT_TRUE(manager.guestUserUpdate(GuestUser(id, "alice", "secret-b")));
    EXPECT_EQ(-1, store.findRememberedId("alice", "secret-a"));
    ASSERT_EQ(id, store.findId("alice", "secret-b"));
    ASSERT_TRUE(manager.guestUserDelete(id));
    EXPECT_EQ(-1, store.findRememberedId("alice", "secret-b"));
}

TEST_F(GuestUserManagerTest, NoMoreDerivationsRunAtOnceThanTheBound)
{
    add("alice", "secret-a");
    Mavrin::API::PasswordHash::resetPeakDerivations();
    const unsigned slots = Mavrin::API::PasswordHash::derivationSlots();
    std::vector<std::thread> checks;
    // Starts 4 × slots lookups at once, each with a different wrong password so none is served
    // from the cache. For example, with 2 slots, 8 threads run and the peak recorded by
    // PasswordHash must lie between 1 and 2.
    for (unsigned i = 0; i < 4 * slots; ++i)
        checks.emplace_back([i] { Mavrin::API::GuestUserManager::getGuestUserID("alice", "guess-" + std::to_string(i)); });
    for (std::thread& check : checks)
        check.join();
    EXPECT_GE(Mavrin::API::PasswordHash::peakDerivations(), 1u);
    EXPECT_LE(Mavrin::API::PasswordHash::peakDerivations(), slots);
}

TEST_F(GuestUserManagerTest, UpdateRenamesAndKeepsThePasswordWhenNoneIsGiven)
{
    int id = add("alice", "secret-a");
    // An empty password in an update means the current password is kept.
    ASSERT_TRUE(manager.guestUserUpdate(GuestUser(id, "alicia", "")));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("alice"));
    EXPECT_EQ(id, Mavrin::API::GuestUserManager::getGuestUserID("alicia", "secret-a"));
}

TEST_F(GuestUserManagerTest, UpdateWithAPasswordReplacesTheOldOne)
{
    int id = add("alice", "secret-a");
    ASSERT_TRUE(manager.guestUserUpdate(GuestUser(id, "alice", "new-secret")));
    EXPECT_EQ(id, Mavrin::API::GuestUserManager::getGuestUserID("alice", "new-secret"));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("alice", "secret-a"));
}

TEST_F(GuestUserManagerTest, UpdateRefusesAnUnknownIdAndATakenName)
{
    int alice = add("alice", "secret-a");
    add("bob", "secret-b");
    // Id 99 matches no guest, and "bob" belongs to another guest. After both refusals, alice's id
    // is unchanged.
    EXPECT_FALSE(manager.guestUserUpdate(GuestUser(99, "zed", "")));
    EXPECT_FALSE(manager.guestUserUpdate(GuestUser(alice, "bob", "")));
    EXPECT_EQ(alice, manager.getGuestUserId("alice"));
}

TEST_F(GuestUserManagerTest, RefusesASecondUserOfTheSameName)
{
    add("alice", "secret-a");
    GuestUser again("alice", "other");
    EXPECT_FALSE(manager.guestUserAdd(again));
    // A refused add leaves the user's id at -1 and the collection at one user.
    EXPECT_EQ(-1, again.getId());
    EXPECT_EQ(1u, manager.guestUserCollectionGet().size());
}

TEST_F(GuestUserManagerTest, RefusesAnEmptyPassword)
{
    GuestUser user("alice", "");
    EXPECT_FALSE(manager.guestUserAdd(user));
    EXPECT_LT(manager.getGuestUserId("alice"), 1);
}

TEST_F(GuestUserManagerTest, ListsEveryUserInIdOrderWithoutPasswords)
{
    add("carol", "c-pass");
    add("alice", "a-pass");
    add("bob", "b-pass");
    // The collection is in id order, not name order: carol, alice and bob were added in that
    // sequence and hold ids 1 to 3. Every password comes back empty.
    std::vector<boost::shared_ptr<GuestUser>> users = Mavrin::API::GuestUserManager::guestUserCollectionGet();
    ASSERT_EQ(3u, users.size());
    EXPECT_EQ("carol", users[0]->getName());
    EXPECT_EQ("alice", users[1]->getName());
    EXPECT_EQ("bob", users[2]->getName());
    for (std::size_t i = 0; i < users.size(); ++i)
    {
        EXPECT_EQ(static_cast<int>(i) + 1, users[i]->getId());
        EXPECT_EQ("", users[i]->getPassword());
    }
    EXPECT_EQ(users.size(), manager.guestUserCollectionGet().size());
}

TEST_F(GuestUserManagerTest, GetAnswersTheUserOrNull)
{
    int id = add("alice", "secret-a");
    boost::shared_ptr<GuestUser> user = manager.guestUserGet(id);
    ASSERT_TRUE(user);
    EXPECT_EQ("alice", user->getName());
    EXPECT_EQ("", user->getPassword());
    // Unknown ids, including -1, give a null pointer.
    EXPECT_FALSE(manager.guestUserGet(id + 1));
    EXPECT_FALSE(Mavrin::API::GuestUserManager::guestUserGet(-1));
}

TEST_F(GuestUserManagerTest, DeletedIdsAreNeverGivenAgain)
{
    int alice = add("alice", "secret-a");
    int bob = add("bob", "secret-b");
    EXPECT_TRUE(manager.guestUserDelete(bob));
    EXPECT_FALSE(manager.guestUserDelete(bob));
    EXPECT_FALSE(manager.guestUserGet(bob));
    // Shares keep permissions by id: a new guest must not inherit a deleted one's.
    int carol = add("carol", "secret-c");
    // Only "greater than bob" is required, not a fixed value.
    EXPECT_GT(carol, bob);
    EXPECT_EQ(alice, manager.getGuestUserId("alice"));
}

TEST_F(GuestUserManagerTest, UsersSurviveReopeningTheStore)
{
    int id = add("alice", "secret-a");
    Mavrin::Test::TempFolder elsewhere;
    // Switching AppRoot to an empty folder hides alice, and switching back finds her with her
    // password. The store therefore follows the AppRoot setting and keeps its data on disk.
    settings.set("AppRoot", elsewhere.path());
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("alice"));
    settings.set("AppRoot", root.path());
    EXPECT_EQ(id, Mavrin::API::GuestUserManager::getGuestUserID("alice", "secret-a"));
}

TEST_F(GuestUserManagerTest, OwnerNameNeverNamesAGuest)
{
    GuestUser user("owner", "secret");
    EXPECT_FALSE(manager.guestUserAdd(user));
    int id = add("alice", "secret-a");
    EXPECT_FALSE(manager.guestUserUpdate(GuestUser(id, "owner", "")));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("owner"));
}

TEST_F(GuestUserManagerTest, PasswordsNeverReachTheStoreFiles)
{
    const std::string password = "Plain-Text-Password-4711";
    int id = add("alice", password);
    ASSERT_TRUE(manager.guestUserUpdate(GuestUser(id, "alice", password + "-2")));
    // Reads the database together with its -wal and -shm side files, since recent writes may still
    // sit in the log. The name must appear there and the plain password must not. The file must be
    // mode 0600 and the core folder 0700.
    std::string bytes = readBytes(coreDir() + "/guests.db") + readBytes(coreDir() + "/guests.db-wal") +
                        readBytes(coreDir() + "/guests.db-shm");
    EXPECT_NE(std::string::npos, bytes.find("alice"));
    EXPECT_EQ(std::string::npos, bytes.find(password));
    EXPECT_EQ(0600u, modeOf(coreDir() + "/guests.db"));
    EXPECT_EQ(0700u, modeOf(coreDir()));
}

TEST_F(GuestUserManagerTest, AcceptsUnicodeNamesUpToTheLimit)
{
    EXPECT_GE(add("J\xc3\xbcrgen M\xc3\xbcller", "secret"), 1);
    // 128 bytes is accepted; the refused-name table tries 129.
    EXPECT_GE(add(std::string(128, 'b'), "secret"), 1);
    EXPECT_EQ(2u, manager.guestUserCollectionGet().size());
}

TEST(GuestUserXML, WritesIdAndEscapedNameButNeverThePassword)
{
    // The XML carries only id and name. All five XML special characters in the name are escaped,
    // and the password is left out.
    GuestUser user(7, "Tom & \"Jerry\" <x>'s", "hunter2");
    EXPECT_EQ("<user><userid>7</userid><username>Tom &amp; &quot;Jerry&quot; &lt;x&gt;&apos;s</username></user>",
              user.toXML());
}

struct InvalidName
{
    const char* label;
    std::string name;
};

void PrintTo(const InvalidName& row, std::ostream* out)
{
    *out << row.label;
}

class GuestUserNameTest : public GuestUserManagerTest, public ::testing::WithParamInterface<InvalidName>
{
};

// Each row must be refused and leave the store empty.
TEST_P(GuestUserNameTest, RefusesTheName)
{
    GuestUser user(GetParam().name, "secret");
    EXPECT_FALSE(manager.guestUserAdd(user));
    EXPECT_TRUE(manager.guestUserCollectionGet().empty());
}

// Refused names: empty, the owner's name, LF, tab or DEL inside, a colon, a leading or trailing
// blank, and 129 bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, GuestUserNameTest,
    ::testing::Values(InvalidName{"Empty", ""}, InvalidName{"Owner", "owner"},
                      InvalidName{"LineBreak", "al\nice"}, InvalidName{"Tab", "al\tice"},
                      InvalidName{"Delete", std::string("al\x7fice")}, InvalidName{"Colon", "al:ice"},
                      InvalidName{"LeadingBlank", " alice"}, InvalidName{"TrailingBlank", "alice "},
                      InvalidName{"TooLong", std::string(129, 'a')}),
    [](const ::testing::TestParamInfo<InvalidName>& info) { return std::string(info.param.label); });

} // namespace
