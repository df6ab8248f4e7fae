// Private shares over the real HTTP front: the page of the login challenge,
// and a flood of wrong passwords that slows no other visitor's page.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>

#include "../QuorvaleHttpSupport.h"
#include "HttpTestClient.h"
#include "RuntimeFixture.h"
#include "api/PasswordHash.h"

namespace {

using Mavrin::Test::HttpReply;
using Mavrin::Test::HttpTestClient;
using Mavrin::Test::RuntimeFixture;
using QuorvaleHttpTest::encoded;
using QuorvaleHttpTest::firstElement;
using QuorvaleHttpTest::kForm;

// Both addresses end in a slash, so each request reaches the share's folder page itself and is not
// first answered with a move to the slashed address.
const std::string kPrivate = "/app/quorvalepro/share/Priv/";
const std::string kPublic = "/app/quorvalepro/share/Pub/";

// One runtime serves every test of the suite: two guests, a private share granted to the first
// guest only, and a share open to anonymous visitors; the second guest, with no grant, is what the
// second test relies on.
class PrivateShareOverHttp : public ::testing::Test
{
protected:
    // The steps run in this order because each grant needs ids made earlier: the guest's user id
    // from addGuest and each share's id from addShare.
    static void SetUpTestSuite()
    {
        // Derivations of a realistic cost, so that any on the way of a page shows.
        runtime = new RuntimeFixture({"quorvalepro"}, {{"PasswordHashIterations", "5000"}});
        runtime->start();
        HttpTestClient client(runtime->port());
        const std::string given = addGuest(client, "gina", "gina-pass-1");
        addGuest(client, "nell", "nell-pass-1");
        const std::string privateId = addShare(client, "Priv");
        const std::string publicId = addShare(client, "Pub");
        // Only the first guest is added to the private share; the second guest gets nothing, so a
        // correct login by the second guest still meets the challenge.
        client.get("/app/quorvalepro/addusertoshare?shareid=" + privateId + "&userid=" + given, owner());
        // The public share gives the flood test a page that needs no login at all.
        client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + publicId + "&allowpublicaccess=1", owner());
    }

    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    // A fresh Basic header set for the fixture's owner, built on each call.
    static HttpTestClient::Headers owner() { return HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD); }

    // Returns the new guest's user id, which the reply carries in its "message" element; a failed
    // add is recorded with EXPECT_EQ, because a fatal ASSERT cannot return from a function that
    // returns a value.
    static std::string addGuest(HttpTestClient& client, const std::string& name, const std::string& password)
    {
        const HttpReply added = client.post("/core/guestusers/add", "name=" + name + "&password=" + password, kForm, owner());
        EXPECT_EQ(200, added.status) << added.body;
        return firstElement(added.body, "message");
    }

    // The folder is created under the runtime's storage before the share is added with it as its
    // location; the share's id is read from the "shareid" element of the reply.
    static std::string addShare(HttpTestClient& client, const std::string& name)
    {
        const std::string folder = runtime->storage() + "/" + name;
        Poco::File(folder).createDirectories();
        const HttpReply added = client.post(
            "/app/quorvalepro/addshare", "sharename=" + name + "&viewmode=LIST&sharelocation=" + encoded(folder), kForm,
            owner());
        EXPECT_EQ(200, added.status) << added.body;
        return firstElement(added.body, "shareid");
    }

    // A new client on each call, so no request shares a client with another.
    static HttpReply get(const std::string& address, const HttpTestClient::Headers& headers = {})
    {
        HttpTestClient client(runtime->port());
        return client.get(address, headers);
    }

    // Inline static, so it needs no definition outside the class; it is null outside the suite's
    // lifetime.
    static inline RuntimeFixture* runtime = nullptr;
};

TEST_F(PrivateShareOverHttp, TheChallengeSaysTheShareIsPrivateAndHowToLogIn)
{
    const HttpReply reply = get(kPrivate);
    // With no login, the private share answers 401 and a challenge that names the realm.
    EXPECT_EQ(401, reply.status);
    EXPECT_NE(std::string::npos, reply.header("WWW-Authenticate").find("realm=\"myzorvik Cloud Quorvale\""));
    EXPECT_NE(std::string::npos, reply.body.find("This share is private.")) << reply.body;
    // An empty href resolves to the current address, so the link repeats the request and the
    // browser asks for a login again.
    EXPECT_NE(std::string::npos, reply.body.find("<a href=\"\">Log in again</a>")) << reply.body;
    EXPECT_EQ(std::string::npos, reply.body.find("not shared with"));

    // A wrong password gets the same challenge as no login: the "not shared with" text appears
    // only after a correct login by a guest without the grant, as in the next test.
    const HttpReply wrong = get(kPrivate, HttpTestClient::basic("gina", "not-her-password"));
    EXPECT_EQ(401, wrong.status);
    EXPECT_EQ(std::string::npos, wrong.body.find("not shared with"));
}

TEST_F(PrivateShareOverHttp, AGuestNotGivenTheShareIsToldSoAndAskedAgain)
{
    const HttpReply reply = get(kPrivate, HttpTestClient::basic("nell", "nell-pass-1"));
    EXPECT_EQ(401, reply.status);
    // Still a Basic challenge, so a browser offers a new login instead of stopping at the refusal.
    EXPECT_NE(std::string::npos, reply.header("WWW-Authenticate").find("Basic realm="));
    // The guest's name is HTML-escaped in the page, which is why the quotes appear as &quot;.
    EXPECT_NE(std::string::npos, reply.body.find("This share was not shared with the guest &quot;nell&quot;."))
        << reply.body;
    EXPECT_NE(std::string::npos, reply.body.find("Log in again"));
    // The challenge stays: the guest it was given to still gets in.
    EXPECT_EQ(200, get(kPrivate, HttpTestClient::basic("gina", "gina-pass-1")).status);
}

// One GET with Connection: close from a chosen loopback address; its status, 0 when none came.
int statusFrom(int port, const std::string& from, const std::string& address, const std::string& authorization)
{
    // A raw socket is used so that a chosen source address can be bound before connecting; a
    // failed socket returns 0, which the flood counts as unanswered.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // The 10-second receive timeout makes a server that never answers end the read loop with no
    // bytes, giving status 0 and not a hang.
    timeval wait = {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    // The local port stays 0, so the kernel picks it; only the source address is chosen.
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    std::string received;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0)
    {
        // The authorization argument must already be base64; Connection: close asks the server to
        // end the connection after this one answer.
        const std::string request = "GET " + address + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                    authorization + "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection reset by the server into an error return instead of
        // SIGPIPE ending the test process; a short send counts as no answer.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        {
            char buffer[4096];
            ssize_t got = 0;
            // Reading stops as soon as 12 bytes are in, which covers "HTTP/1.1 " and the three
            // status digits; the rest of the reply is never read.
            while (received.size() < 12 && (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
                received.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // "HTTP/1.1 " is 9 characters, so the status is at offsets 9 to 11: "HTTP/1.1 429 Too Many"
    // gives "429" and 429; fewer than 12 bytes gives 0.
    return received.size() >= 12 ? std::atoi(received.substr(9, 3).c_str()) : 0;
}

std::string base64(const std::string& text)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << text;
    // close() writes out the final, padded group of the encoding; without it the last bytes of the
    // text would be missing.
    encoder.close();
    return out.str();
}

// The fastest of a few tries, in seconds: one slow try on a loaded machine is no fault.
double fastestOf(int tries, const std::function<void()>& page)
{
    // A start far above any real time, so the first try always replaces it.
    double fastest = 1e9;
    for (int i = 0; i < tries; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        page();
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

TEST_F(PrivateShareOverHttp, AFloodOfWrongPasswordsSlowsNoOtherPage)
{
    const HttpTestClient::Headers gina = HttpTestClient::basic("gina", "gina-pass-1");
    // The granted guest must get in before the flood, or the timings below would measure a page
    // that fails anyway.
    ASSERT_EQ(200, get(kPrivate, gina).status);
    // Resets the peak so that the bound checked at the end covers only the derivations made during
    // this test.
    Mavrin::API::PasswordHash::resetPeakDerivations();

    // Sixty-four clients, each from an address of its own (no address lock
    // counts them), guessing the known guest's password.
    std::atomic<bool> stop(false);
    std::atomic<int> answered(0);
    std::atomic<int> unanswered(0);
    std::vector<std::thread> flood;
    for (int i = 0; i < 64; ++i)
        flood.emplace_back([&, i] {
            const std::string from = "127.0.3." + std::to_string(i + 1);
            for (int n = 0; !stop; ++n)
            {
                const int status =
                    statusFrom(runtime->port(), from, kPrivate, base64("gina:guess-" + std::to_string(i * 1000 + n)));
                // 401 (wrong password) and 429 (locked) both count as answers; any other status,
                // including 0 for no reply, counts as unanswered.
                ++(status == 401 || status == 429 ? answered : unanswered);
                // Each client waits 100 ms between requests, which sets the pace of the flood.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    // Lets the flood get under way before the timed pages start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Two clients, each kept for its five timed tries.
    HttpTestClient anonymous(runtime->port());
    HttpTestClient guest(runtime->port());
    const double anonymousPage = fastestOf(5, [&] { EXPECT_EQ(200, anonymous.get(kPublic).status); });
    const double guestPage = fastestOf(5, [&] { EXPECT_EQ(200, guest.get(kPrivate, gina).status); });
    // The flood stops only after both timings; each thread finishes its current request, bounded
    // by the 10-second timeout, before join returns.
    stop = true;
    for (std::thread& client : flood)
        client.join();

    EXPECT_LT(anonymousPage, 0.2);
    EXPECT_LT(guestPage, 0.2);
    // More than 64 answers means the clients got more than one answer each on average during the
    // test.
    EXPECT_GT(answered.load(), 64);
    EXPECT_EQ(0, unanswered.load());
    // At least one derivation shows that the guesses reached the password check; the upper bound
    // caps how many ran at the same moment at the smaller of the slot count and 4.
    EXPECT_GE(Mavrin::API::PasswordHash::peakDerivations(), 1u);
    EXPECT_LE(Mavrin::API::PasswordHash::peakDerivations(),
              std::min(Mavrin::API::PasswordHash::derivationSlots(), 4u)) << "more derivations at once than half the 8 workers";
}

} // namespace
