/*
 * Tests ProfileManager's owner password, URL auth tokens, peer and port reporting, feature flags
 * and profile folders, each on a fresh app root. The first owner password is generated into
 * initial-owner-password in the app root. setOwnerPassword replaces it with a salted pbkdf2 record
 * in owner.hash and removes that file. Tokens take the form auth=name:expiry:signature and fail if
 * any part is altered, if they have expired, or if their guest is deleted or gets a new password.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include "AppRootFixture.h"
#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUserManager.h"

namespace {

namespace Profile = Mavrin::API::ProfileManager;

class CapturingChannel : public Poco::Channel
{
public:
    // Collects each log line so a test can show that the password file's path is logged but the
    // password is not.
    void log(const Poco::Message& message) override { lines.push_back(message.getText()); }
    std::vector<std::string> lines;
};

class ProfileManagerTest : public Mavrin::Test::AppRootFixture
{
protected:
    std::string passwordFile() const { return root.path() + "/initial-owner-password"; }

    // Returns the file's text with surrounding whitespace trimmed.
    std::string initialPassword() const { return Poco::trim(readBytes(passwordFile())); }

    // Adds a guest with a fixed password through a fresh Data manager, returning its id or -1.
    int addGuest(const std::string& name)
    {
        Mavrin::Data::GuestUser user(name, "guest-secret");
        Mavrin::Data::GuestUserManager manager;
        return manager.guestUserAdd(user) ? user.getId() : -1;
    }
};

TEST_F(ProfileManagerTest, FirstStartWritesAPrivatePasswordFileThatLogsTheOwnerIn)
{
    Poco::Logger& logger = Poco::Logger::get("ProfileManager");
    Poco::AutoPtr<CapturingChannel> channel(new CapturingChannel);
    Poco::AutoPtr<Poco::Channel> previous(logger.getChannel(), true);
    logger.setChannel(channel);
    // The logger is redirected only around this call, so only its messages are captured.
    Profile::ensureOwnerPassword();
    logger.setChannel(previous);

    std::string password = initialPassword();
    // The password must be at least 16 characters and its file mode 0600. It logs in only as
    // "owner" and only when typed exactly.
    ASSERT_GE(password.size(), 16u);
    EXPECT_EQ(0600u, modeOf(passwordFile()));
    EXPECT_TRUE(Profile::checkOwnerCredentials("owner", password));
    EXPECT_FALSE(Profile::checkOwnerCredentials("owner", password + "x"));
    EXPECT_FALSE(Profile::checkOwnerCredentials("someone", password));

    std::string logged;
    for (const std::string& line : channel->lines)
        logged += line + "\n";
    EXPECT_NE(std::string::npos, logged.find(passwordFile()));
    EXPECT_EQ(std::string::npos, logged.find(password));
}

TEST_F(ProfileManagerTest, TheFirstPasswordIsMadeOnlyOnce)
{
    Profile::ensureOwnerPassword();
    std::string password = initialPassword();
    // A second call leaves the existing file as it is instead of generating a new password.
    Profile::ensureOwnerPassword();
    EXPECT_EQ(password, initialPassword());
    EXPECT_TRUE(Profile::checkOwnerCredentials("owner", password));
}

TEST_F(ProfileManagerTest, TheStoredRecordIsPrivateAndHoldsNoPassword)
{
    ASSERT_TRUE(Profile::setOwnerPassword("Owner-Plain-Password-99"));
    std::string record = readBytes(coreDir() + "/owner.hash");
    // The record starts with the 14-character tag pbkdf2-sha256$.
    EXPECT_EQ(0, record.compare(0, 14, "pbkdf2-sha256$"));
    EXPECT_EQ(std::string::npos, record.find("Owner-Plain-Password-99"));
    EXPECT_EQ(0600u, modeOf(coreDir() + "/owner.hash"));
}

TEST_F(ProfileManagerTest, SettingAPasswordReplacesTheFirstOne)
{
    Profile::ensureOwnerPassword();
    std::string first = initialPassword();
    ASSERT_TRUE(Profile::setOwnerPassword("chosen-by-owner"));
    EXPECT_TRUE(Profile::checkOwnerCredentials("owner", "chosen-by-owner"));
    EXPECT_FALSE(Profile::checkOwnerCredentials("owner", first));
    // Setting a password removes the initial-owner-password file. An empty password is refused and
    // leaves the chosen one working.
    EXPECT_FALSE(Poco::File(passwordFile()).exists());
    EXPECT_FALSE(Profile::setOwnerPassword(""));
    EXPECT_TRUE(Profile::checkOwnerCredentials("owner", "chosen-by-owner"));
}

TEST_F(ProfileManagerTest, WithoutAStoredPasswordNobodyIsTheOwner)
{
    // With no stored record, even an empty password fails.
    EXPECT_FALSE(Profile::checkOwnerCredentials("owner", ""));
    EXPECT_FALSE(Profile::checkOwnerCredentials("owner", "anything"));
}

TEST_F(ProfileManagerTest, URLAuthNamesTheGuestItWasMadeFor)
{
    addGuest("alice");
    std::string auth = Profile::generateURLAuth("alice");
    // "auth=alice:" is 11 characters long. Verification takes a whole query string and ignores the
    // parameters around the token.
    EXPECT_EQ(0, auth.compare(0, 11, "auth=alice:"));
    EXPECT_EQ("alice", Profile::verifyURLAuth("appname=quorvalepro&directory=%2Fx&" + auth));
    EXPECT_EQ(0600u, modeOf(coreDir() + "/urlauth.key"));
}

TEST_F(ProfileManagerTest, URLAuthCarriesNamesThatNeedEncoding)
{
    addGuest("Ann & Bob+=");
    std::string auth = Profile::generateURLAuth("Ann & Bob+=");
    // From index 5, just past "auth=", no blank, ampersand or plus may remain, so the encoded name
    // can neither split nor alter the query.
    EXPECT_EQ(std::string::npos, auth.find_first_of(" &+", 5));
    EXPECT_EQ("Ann & Bob+=", Profile::verifyURLAuth("a=1&" + auth + "&b=2"));
}

TEST_F(ProfileManagerTest, TamperedURLAuthAuthenticatesNobody)
{
    addGuest("alice");
    addGuest("mallory");
    std::string auth = Profile::generateURLAuth("mallory");
    // Index of the first character after the last colon, where the signature starts.
    std::string::size_type signature = auth.rfind(':') + 1;

    std::string flipped = auth;
    // Changing one signature character to 0 or 1 must make verification fail.
    flipped[signature] = flipped[signature] == '0' ? '1' : '0';
    EXPECT_EQ("", Profile::verifyURLAuth(flipped));

    // Mallory's expiry and signature placed under alice's name must fail.
    std::string renamed = "auth=alice" + auth.substr(auth.find(':'));
    EXPECT_EQ("", Profile::verifyURLAuth(renamed));

    std::string::size_type expiryStart = auth.find(':') + 1;
    std::string extended = auth;
    // Replaces the whole expiry field, between the first colon and the colon before the signature,
    // with a much later time.
    extended.replace(expiryStart, signature - 1 - expiryStart, "99999999999");
    EXPECT_EQ("", Profile::verifyURLAuth(extended));

    // Truncated, unsigned, empty and doubled tokens all fail. A query with two auth parameters is
    // refused even though one of them is valid.
    EXPECT_EQ("", Profile::verifyURLAuth(auth.substr(0, signature)));
    EXPECT_EQ("", Profile::verifyURLAuth("auth=mallory"));
    EXPECT_EQ("", Profile::verifyURLAuth(""));
    EXPECT_EQ("", Profile::verifyURLAuth(auth + "&" + Profile::generateURLAuth("alice")));
}

TEST_F(ProfileManagerTest, ExpiredURLAuthAuthenticatesNobody)
{
    addGuest("alice");
    std::string auth = Profile::generateURLAuth("alice");
    long long now = Poco::Timestamp().epochTime();
    // The second argument sets the check time. A check 23 hours later passes and one 25 hours
    // later fails, so the lifetime lies between the two.
    EXPECT_EQ("alice", Profile::verifyURLAuth(auth, now + 23 * 3600));
    EXPECT_EQ("", Profile::verifyURLAuth(auth, now + 25 * 3600));
}

TEST_F(ProfileManagerTest, URLAuthEndsWithItsGuest)
{
    int id = addGuest("alice");
    std::string auth = Profile::generateURLAuth("alice");
    Mavrin::Data::GuestUserManager manager;
    ASSERT_TRUE(manager.guestUserDelete(id));
    // Deleting the guest ends the token.
    EXPECT_EQ("", Profile::verifyURLAuth(auth));
    // A new guest of the same name is someone else.
    addGuest("alice");
    EXPECT_EQ("", Profile::verifyURLAuth(auth));
    // Tokens made for a name with no guest, including the empty name, never verify.
    EXPECT_EQ("", Profile::verifyURLAuth(Profile::generateURLAuth("nobody")));
    EXPECT_EQ("", Profile::verifyURLAuth(Profile::generateURLAuth("")));
}

TEST_F(ProfileManagerTest, URLAuthEndsWithAPasswordChange)
{
    int id = addGuest("alice");
    std::string before = Profile::generateURLAuth("alice");
    Mavrin::Data::GuestUserManager manager;
    // An update that keeps the password keeps the address.
    ASSERT_TRUE(manager.guestUserUpdate(Mavrin::Data::GuestUser(id, "alice", "")));
    EXPECT_EQ("alice", Profile::verifyURLAuth(before));
    ASSERT_TRUE(manager.guestUserUpdate(Mavrin::Data::GuestUser(id, "alice", "new-secret")));
    // A new password ends the token made before it.
    EXPECT_EQ("", Profile::verifyURLAuth(before));
    // Even the same password again: the record is salted anew.
    std::string after = Profile::generateURLAuth("alice");
    EXPECT_EQ("alice", Profile::verifyURLAuth(after));
    ASSERT_TRUE(manager.guestUserUpdate(Mavrin::Data::GuestUser(id, "alice", "new-secret")));
    EXPECT_EQ("", Profile::verifyURLAuth(after));
}

TEST_F(ProfileManagerTest, PeerIDShowsTheDisplayNameElseTheOwnerName)
{
    settings.set("DisplayName", "");
    // An empty DisplayName falls back to the OwnerName set by the fixture.
    EXPECT_EQ("owner", Profile::getPeerID().displayName);
    settings.set("DisplayName", "Jo's Server");
    EXPECT_EQ("Jo's Server", Profile::getPeerID().displayName);
}

TEST_F(ProfileManagerTest, HTTPPortIsTheListeningPortOnceKnown)
{
    settings.set("HttpPort", "8123");
    // A value of 0 means no listening port is known, so the HttpPort setting answers. Any other
    // value takes precedence until it is reset to 0.
    Profile::setHTTPPort(0);
    EXPECT_EQ(8123, Profile::getHTTPPort());
    Profile::setHTTPPort(40123);
    EXPECT_EQ(40123, Profile::getHTTPPort());
    Profile::setHTTPPort(0);
    EXPECT_EQ(8123, Profile::getHTTPPort());
}

TEST_F(ProfileManagerTest, FlagsFollowTheirSettingsAndDefaultToOff)
{
    // Empty settings read as off, and the text "true" turns each flag on.
    settings.set("AllowRemoteAdmin", "");
    settings.set("HTTPS", "");
    EXPECT_FALSE(Profile::isHTTPS());
    EXPECT_FALSE(Profile::allowRemoteAdmin());
    settings.set("AllowRemoteAdmin", "true");
    settings.set("HTTPS", "true");
    EXPECT_TRUE(Profile::allowRemoteAdmin());
    EXPECT_TRUE(Profile::isHTTPS());
}

TEST_F(ProfileManagerTest, ProfileIsLoggedInOnceTheOwnersPasswordIsInPlace)
{
    // The logged-in flag is process-wide, so its value is saved here and restored at the end.
    bool before = Profile::isProfileLoggedIn();
    Profile::setProfileLoggedIn(false);
    EXPECT_FALSE(Profile::isProfileLoggedIn());
    // ensureOwnerPassword sets the flag. setProfileLoggedIn can clear or set it again afterwards.
    Profile::ensureOwnerPassword();
    EXPECT_TRUE(Profile::isProfileLoggedIn());
    Profile::setProfileLoggedIn(false);
    EXPECT_FALSE(Profile::isProfileLoggedIn());
    Profile::setProfileLoggedIn(true);
    EXPECT_TRUE(Profile::isProfileLoggedIn());
    Profile::setProfileLoggedIn(before);
}

TEST_F(ProfileManagerTest, ProfileFoldersLieInTheAppRoot)
{
    // Both folders sit at fixed paths under the app root: profile and profile/userdata.
    EXPECT_EQ(root.path() + "/profile", Profile::getProfileRootDir());
    EXPECT_EQ(root.path() + "/profile/userdata", Profile::getProfileUserDataDir());
}

} // namespace
