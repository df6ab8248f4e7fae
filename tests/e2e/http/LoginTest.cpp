// The core's own logins: owner and guest credentials, the lockout per peer,
// signed upload addresses and the owner-only endpoints.
#include <mutex>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "HttpFrontFixture.h"
#include "ManualClock.h"
#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"

namespace Mavrin {
namespace Test {
namespace {

// The front's login lockout reads this clock; the front's threads read it
// while a test moves it.
std::mutex loginClockMutex;
// It is read by front threads and moved by test threads, so every access goes through
// loginClockMutex.
ManualClock loginClock;

// Given to startFront as the lockout clock; it returns a copy taken under the lock.
Poco::Timestamp loginTime()
{
    std::lock_guard<std::mutex> lock(loginClockMutex);
    return loginClock.now();
}

void advanceLoginClock(long seconds)
{
    std::lock_guard<std::mutex> lock(loginClockMutex);
    loginClock.advanceSeconds(seconds);
}

// Each test locks a name of its own, so none waits for another's lock to end.
class LoginLockTest : public HttpFrontFixture
{
public:
    // The lock lasts 10 seconds by the manual clock. gina and hugo are added only if a previous
    // start in the shared root has not already created them.
    static void SetUpTestSuite()
    {
        startFront({{"LoginLockSeconds", "10"}}, loginTime);
        for (const char* name : {"gina", "hugo"})
        {
            if (Mavrin::API::GuestUserManager::getGuestUserID(name) != -1)
                continue;
            Mavrin::Data::GuestUser guest(name, GUEST_PASSWORD);
            Mavrin::Data::GuestUserManager guests;
            ASSERT_TRUE(guests.guestUserAdd(guest)) << name;
        }
    }
};

TEST_F(LoginLockTest, WrongOwnerPasswordIsAnsweredByTheCoreAndCounted)
{
    HttpTestClient http = client();
    // A wrong owner password is refused by the core with 401 and a challenge; the request never
    // reaches the plug-in.
    const HttpReply refused = http.get("/app/echoplugin/echo", HttpTestClient::basic("owner", "wrong"));
    EXPECT_EQ(401, refused.status);
    EXPECT_EQ("Basic realm=\"Mavrin\", charset=\"UTF-8\"", refused.header("WWW-Authenticate"));
    EXPECT_EQ("", refused.line("operation")); // never delivered

    // Four more failures make five in all; from then on the name is locked.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(401, http.get("/app/echoplugin/echo", HttpTestClient::basic("owner", "wrong")).status);
    // Locked: even the right password is not looked at.
    EXPECT_EQ(429, http.get("/app/echoplugin/echo", HttpTestClient::basic("owner", OWNER_PASSWORD)).status);
    // Requests without credentials still pass.
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);

    // The lock ends by itself (LoginLockSeconds 10); asking while locked never prolongs it.
    advanceLoginClock(9);
    // Nine of the ten seconds have passed, so the lock still holds. A tenth second ends it at
    // exactly LoginLockSeconds.
    EXPECT_EQ(429, http.get("/app/echoplugin/echo", HttpTestClient::basic("owner", OWNER_PASSWORD)).status);
    advanceLoginClock(1);
    const HttpReply after = http.get("/app/echoplugin/echo", HttpTestClient::basic("owner", OWNER_PASSWORD));
    EXPECT_NE(429, after.status) << "the lock never ended";
    EXPECT_EQ(200, after.status);
    // In the echo reply, auth.role reads 100 for the owner, 30 for a guest and 0 for anonymous
    // requests.
    EXPECT_EQ("100", after.line("auth.role"));
}

TEST_F(LoginLockTest, WrongGuestPasswordGoesOnAnonymouslyAndIsCounted)
{
    HttpTestClient http = client();
    // A wrong guest password is not refused: the request goes on anonymously (role 0), and the
    // plug-in still sees the raw credentials in CRED_INFO.
    const HttpReply reply = http.get("/app/echoplugin/echo", HttpTestClient::basic("gina", "wrong"));
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("0", reply.line("auth.role"));
    EXPECT_EQ("gina:wrong", reply.line("HTTPRequest.CRED_INFO"));
    // The anonymous passes still count as failures: five in all lock gina, so her right password
    // then gets 429.
    for (int i = 0; i < 4; ++i)
        http.get("/app/echoplugin/echo", HttpTestClient::basic("gina", "wrong"));
    EXPECT_EQ(429, http.get("/app/echoplugin/echo", HttpTestClient::basic("gina", GUEST_PASSWORD)).status);
}

TEST_F(LoginLockTest, GuestTyposLockThatGuestButNeverTheOwner)
{
    HttpTestClient http = client();
    for (int i = 0; i < 5; ++i)
        http.get("/app/echoplugin/echo", HttpTestClient::basic("hugo", "wrong"));
    EXPECT_EQ(429, http.get("/app/echoplugin/echo", HttpTestClient::basic("hugo", GUEST_PASSWORD)).status);
    // The lock is kept per name: hugo's five failures on this same connection leave the owner's
    // login untouched.
    const HttpReply owner = http.get("/app/echoplugin/echo", HttpTestClient::basic("owner", OWNER_PASSWORD));
    EXPECT_EQ(200, owner.status);
    EXPECT_EQ("100", owner.line("auth.role"));
}

TEST_F(LoginLockTest, NamesThatAreNotTheCoresAreLeftToThePlugin)
{
    HttpTestClient http = client();
    // The core does not count failures for names it does not know, so eight tries with any
    // password never reach 429.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(200, http.get("/app/echoplugin/echo", HttpTestClient::basic("shareuser", "pw")).status);
}

// A front of its own: the locked address would lock the other tests out.
class LockedWriteTest : public HttpFrontFixture
{
public:
    static void SetUpTestSuite()
    {
        // The lock taken on ivy here would otherwise persist into other suites' tests.
        startFront({});
        if (Mavrin::API::GuestUserManager::getGuestUserID("ivy") != -1)
            return;
        Mavrin::Data::GuestUser guest("ivy", GUEST_PASSWORD);
        Mavrin::Data::GuestUserManager guests;
        ASSERT_TRUE(guests.guestUserAdd(guest));
    }
};

TEST_F(LockedWriteTest, UploadsAndPutsAreAnsweredBeforeTheirBodiesAndClosed)
{
    HttpTestClient http = client();
    for (int i = 0; i < 5; ++i)
        http.get("/app/echoplugin/echo", HttpTestClient::basic("ivy", "wrong"));
    // The Authorization value is taken from the header map that basic() builds; the body is
    // announced as 1000 bytes.
    const std::string login = "Authorization: " + HttpTestClient::basic("ivy", GUEST_PASSWORD).at("Authorization") +
                              "\r\nContent-Length: 1000\r\n";
    // Each sends the first byte of its body and holds the rest back.
    const std::string heads[] = {
        "PUT /app/echoplugin/share/rw/locked.txt HTTP/1.1\r\nHost: x\r\n" + login + "\r\n-",
        "POST /app/echoplugin/upload?dirname=rw HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
        "boundary=b\r\n" + login + "\r\n-"};
    for (const std::string& head : heads)
    {
        // Only one body byte is sent, so a 429 within the wait shows the answer came without
        // waiting for the other 999 bytes.
        const std::string answer = http.raw(head, 20000);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 429")) << head;
        EXPECT_NE(std::string::npos, answer.find("Connection: close\r\n")) << head;
    }
    // Neither request wrote the file.
    EXPECT_FALSE(Poco::File(storage() + "/dav/locked.txt").exists());
}

class CoreEndpointsTest : public HttpFrontFixture
{
protected:
    HttpTestClient::Headers owner() const { return HttpTestClient::basic("owner", OWNER_PASSWORD); }
};

TEST_F(CoreEndpointsTest, RefuseEveryoneButTheOwner)
{
    HttpTestClient http = client();
    // Anonymous callers and a logged-in guest are both refused with 401; only the owner gets past,
    // and then an unknown path is 404.
    EXPECT_EQ(401, http.get("/core/guestusers").status);
    EXPECT_EQ(401, http.get("/core/guestusers", HttpTestClient::basic("alice", GUEST_PASSWORD)).status);
    EXPECT_EQ(401, http.post("/core/shutdown", "", "application/x-www-form-urlencoded").status);
    EXPECT_EQ(401, http.post("/core/restart", "", "application/x-www-form-urlencoded",
                             HttpTestClient::basic("alice", GUEST_PASSWORD))
                       .status);
    EXPECT_EQ(404, http.get("/core/nothing", owner()).status);
}

TEST_F(CoreEndpointsTest, RefusedPostsLeaveTheConnectionUsable)
{
    // A refusal reads the body it does not use; left unread, it would be taken
    // for the next request on the same connection.
    HttpTestClient http = client();
    const std::string form = "application/x-www-form-urlencoded";
    // Each refusal below is followed by a GET on the same connection, which only returns 200 if
    // the refused body was consumed.
    EXPECT_EQ(401, http.post("/core/guestusers/add", "name=x&password=y", form).status);
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
    EXPECT_EQ(401, http.post("/app/echoplugin/echo", "a=b", form, HttpTestClient::basic("owner", "wrong")).status);
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
    EXPECT_EQ(405, http.post("/core/guestusers", "a=b", form, owner()).status);
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
}

TEST_F(CoreEndpointsTest, OwnerManagesGuestUsers)
{
    HttpTestClient http = client();
    const std::string form = "application/x-www-form-urlencoded";
    const HttpReply added = http.post("/core/guestusers/add", "name=carol&password=first%20pw", form, owner());
    ASSERT_EQ(200, added.status) << added.body;
    const int id = Mavrin::API::GuestUserManager::getGuestUserID("carol");
    ASSERT_NE(-1, id);
    // The reply body carries the new guest's ID, matched against the ID the manager reports.
    EXPECT_NE(std::string::npos, added.body.find(std::to_string(id)));

    const HttpReply list = http.get("/core/guestusers", owner());
    EXPECT_EQ(200, list.status);
    EXPECT_NE(std::string::npos, list.body.find("<username>carol</username>"));
    // The listing names the guest but never shows the password.
    EXPECT_EQ(std::string::npos, list.body.find("first pw"));

    EXPECT_EQ(200, http.post("/core/guestusers/password", "id=" + std::to_string(id) + "&password=second", form,
                             owner())
                       .status);
    // The changed password logs carol in as a guest (role 30).
    EXPECT_EQ("30", http.get("/app/echoplugin/echo", HttpTestClient::basic("carol", "second")).line("auth.role"));

    // A guest named like the owner is refused with 400.
    EXPECT_EQ(400, http.post("/core/guestusers/add", "name=owner&password=x", form, owner()).status);
    EXPECT_EQ(200, http.post("/core/guestusers/delete", "id=" + std::to_string(id), form, owner()).status);
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("carol"));
    // Deleting the same ID a second time finds nothing and gives 404.
    EXPECT_EQ(404, http.post("/core/guestusers/delete", "id=" + std::to_string(id), form, owner()).status);
}

TEST_F(CoreEndpointsTest, SignedAddressLogsTheGuestInForUploadsOnly)
{
    const std::string folder = freshFolder("signed");
    // generateURLAuth gives query text that is appended to the upload address.
    const std::string auth = Mavrin::API::ProfileManager::generateURLAuth("alice");
    ASSERT_FALSE(auth.empty());
    const std::string boundary = "b0undary";
    HttpTestClient http = client();
    EXPECT_EQ(200, http.post("/app/echoplugin/upload?dir=" + folder + "&" + auth,
                             HttpTestClient::multipart({{"f", "s.txt", "s"}}, boundary),
                             HttpTestClient::multipartType(boundary))
                       .status);
    // uploadchecks reports the identity that the signed upload ran under: alice as a guest.
    const std::string checks = http.get("/app/echoplugin/uploadchecks").body;
    EXPECT_NE(std::string::npos, checks.find("auth.role=30\nauth.location=0\nauth.user=alice"));
    // Elsewhere the signed text authenticates nobody.
    EXPECT_EQ("0", http.get("/app/echoplugin/echo?" + auth).line("auth.role"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
