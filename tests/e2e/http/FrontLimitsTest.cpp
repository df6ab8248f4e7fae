// The front against slow, many and malformed clients: the head's time limit,
// connection limits, slow bodies, bad request lines and versions, framing
// that could be read two ways, HTTP/1.0 without Host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/File.h>

#include "Eventually.h"
#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// A plain client socket from a chosen loopback address.
class RawClient
{
public:
    RawClient(int port, const std::string& from = "127.0.0.1") : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote = {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        m_connected = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                      ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    bool send(const std::string& bytes) { return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

    // Reads until the server closes or deadlineMs passes; closed says which.
    std::string receive(long deadlineMs, bool& closed)
    {
        std::string received;
        closed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd ready = {m_fd, POLLIN, 0};
            const long left = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
            if (::poll(&ready, 1, static_cast<int>(std::max(1L, left))) <= 0)
                continue;
            char buffer[8192];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
            {
                closed = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }

    // What arrived so far, read without waiting.
    const std::string& arrived()
    {
        char buffer[8192];
        ssize_t got;
        while ((got = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            m_arrived.append(buffer, static_cast<std::size_t>(got));
        return m_arrived;
    }

    // True once the server closed the connection (reads the answer, if any).
    bool closedBy(long deadlineMs)
    {
        bool closed = false;
        receive(deadlineMs, closed);
        return closed;
    }

private:
    int m_fd;
    bool m_connected = false;
    std::string m_arrived;
};

class SlowHeadTest : public HttpFrontFixture
{
public:
    static void SetUpTestSuite() { startFront({{"HeaderTimeoutSeconds", "1"}}); }
};

TEST_F(SlowHeadTest, AHeadSentAByteAtATimeIsClosedWhileOthersAreServed)
{
    const std::string head = "GET /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(400, 's');
    const int slowClients = 64; // more than a thread-per-connection server has threads
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < slowClients; ++i)
    {
        slow.emplace_back(new RawClient(port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->connected());
    }
    std::atomic<bool> stop(false);
    std::atomic<int> closedEarly(0);
    std::thread trickle([&] {
        // Each slow client keeps sending: an idle limit alone would never end them.
        for (std::size_t at = 0; at < head.size() && !stop; ++at)
        {
            for (auto& client : slow)
                if (!client->send(std::string(1, head[at])))
                    ++closedEarly;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Served at once while every slow head is still arriving.
    HttpTestClient http = client();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(200, http.get("/app/echoplugin/echo?n=" + std::to_string(i)).status);
    // The whole head had HeaderTimeoutSeconds; the server ends every slow one.
    int closed = 0;
    for (auto& client : slow)
        if (client->closedBy(15000))
            ++closed;
    stop = true;
    trickle.join();
    EXPECT_EQ(slowClients, closed);
}

class ConnectionLimitTest : public HttpFrontFixture
{
public:
    static void SetUpTestSuite() { startFront({{"MaxConnections", "6"}, {"MaxConnectionsPerAddress", "3"}}); }
};

TEST_F(ConnectionLimitTest, AnswersServiceUnavailableBeyondTheLimitsAndServesAgainAfter)
{
    std::vector<std::unique_ptr<RawClient>> held;
    // Connections that never send are held until their head's time runs out.
    for (int i = 0; i < 3; ++i)
        held.emplace_back(new RawClient(port(), "127.0.0.3"));
    {
        RawClient oneTooMany(port(), "127.0.0.3");
        bool closed = false;
        const std::string answer = oneTooMany.receive(5000, closed);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 503")) << "per address";
        EXPECT_TRUE(closed);
    }
    for (int i = 0; i < 3; ++i)
        held.emplace_back(new RawClient(port(), "127.0.0.4"));
    {
        RawClient overTheTotal(port(), "127.0.0.5");
        bool closed = false;
        const std::string answer = overTheTotal.receive(5000, closed);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 503")) << "in all";
        EXPECT_TRUE(closed);
    }
    held.clear();
    // Once the held connections are gone, new clients are served again.
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i)
    {
        RawClient again(port(), "127.0.0.3");
        again.send("GET /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        bool closed = false;
        const std::string answer = again.receive(5000, closed);
        status = answer.compare(0, 12, "HTTP/1.1 200") == 0 ? 200 : 0;
    }
    EXPECT_EQ(200, status);
}

// Slow senders of bodies: each opened connection sends its head and the
// body's first byte, then holds the rest back (well within BodyTimeoutSeconds).
class SlowBodyTest : public HttpFrontFixture
{
protected:
    void SetUp() override { Poco::File(storage() + "/dav").createDirectories(); }

    // count connections, dealt in turn over addresses 127.0.0.<first>, <first + 1>, ...
    void openSlow(std::vector<std::unique_ptr<RawClient>>& slow, int count, int addresses, int first,
                  const std::string& method, long long length)
    {
        for (int i = 0; i < count; ++i)
        {
            const std::string from = "127.0.0." + std::to_string(first + i % addresses);
            slow.emplace_back(new RawClient(port(), from));
            ASSERT_TRUE(slow.back()->connected()) << from;
            const std::string target = method == "PUT" ? "share/rw/slow-" + std::to_string(i) + ".txt" : "share/ro/";
            ASSERT_TRUE(slow.back()->send(method + " /app/echoplugin/" + target + " HTTP/1.1\r\nHost: x\r\n" +
                                          "Content-Type: application/xml\r\nDepth: 1\r\nContent-Length: " +
                                          std::to_string(length) + "\r\n\r\n<"));
        }
    }

    // A guest logs in and lists, the owner lists the guests, an anonymous
    // client asks for a folder: each answered within a second.
    void expectOthersServed()
    {
        struct Call
        {
            const char* what;
            std::function<HttpReply(HttpTestClient&)> send;
            int status;
        };
        const HttpTestClient::Headers alice = HttpTestClient::basic("alice", GUEST_PASSWORD);
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", OWNER_PASSWORD);
        const std::vector<Call> calls = {
            {"guest home page", [&](HttpTestClient& c) { return c.get("/ui/guest/index.html", alice); }, 200},
            {"guest's page", [&](HttpTestClient& c) { return c.get("/app/echoplugin/echo", alice); }, 200},
            {"owner's guest list", [&](HttpTestClient& c) { return c.get("/core/guestusers", owner); }, 200},
            {"PROPFIND",
             [&](HttpTestClient& c) {
                 return c.send("PROPFIND", "/app/echoplugin/share/ro/", "", "", {{"Depth", "1"}});
             },
             207}};
        for (const Call& call : calls)
        {
            HttpTestClient http = client();
            const auto started = std::chrono::steady_clock::now();
            const HttpReply reply = call.send(http);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            EXPECT_EQ(call.status, reply.status) << call.what;
            EXPECT_LT(took.count(), 1000) << call.what;
        }
    }
};

struct SlowSenders
{
    int count;
    int addresses;
};

// Listed by its figures, the same in every build.
void PrintTo(const SlowSenders& row, std::ostream* out)
{
    *out << row.count << " from " << row.addresses;
}

class SlowXmlBodyTest : public SlowBodyTest, public ::testing::WithParamInterface<SlowSenders>
{
};

TEST_P(SlowXmlBodyTest, HoldNoWorker)
{
    // More slow PROPFIND bodies than the pool has workers: they are read on the loop.
    std::vector<std::unique_ptr<RawClient>> slow;
    openSlow(slow, GetParam().count, GetParam().addresses, 20, "PROPFIND", 500000);
    expectOthersServed();
    for (auto& client : slow)
        EXPECT_EQ("", client->arrived());
}

INSTANTIATE_TEST_SUITE_P(Senders, SlowXmlBodyTest,
                         ::testing::Values(SlowSenders{17, 1}, SlowSenders{100, 1}, SlowSenders{100, 5}),
                         [](const ::testing::TestParamInfo<SlowSenders>& info) {
                             return std::to_string(info.param.count) + "From" + std::to_string(info.param.addresses);
                         });

TEST_F(SlowBodyTest, StreamsBeyondFourFromOneAddressAreRefused)
{
    std::vector<std::unique_ptr<RawClient>> slow;
    openSlow(slow, 17, 1, 40, "PUT", 1000);
    int refused = 0;
    EXPECT_TRUE(eventually([&] {
        refused = 0;
        for (auto& client : slow)
            if (client->arrived().compare(0, 12, "HTTP/1.1 503") == 0)
                ++refused;
        return refused == 13;
    })) << refused;
    for (auto& client : slow)
        if (!client->arrived().empty())
        {
            EXPECT_NE(std::string::npos, client->arrived().find("Retry-After: 5\r\n"));
            EXPECT_TRUE(client->closedBy(5000));
        }
    expectOthersServed();
}

TEST_F(SlowBodyTest, StreamsFromManyAddressesLeaveWorkersAndWaitTheirTurn)
{
    // Four from each of four addresses: more than the pool gives to streams.
    std::vector<std::unique_ptr<RawClient>> slow;
    openSlow(slow, 16, 4, 50, "PUT", 1000);
    expectOthersServed();
    for (auto& client : slow)
        EXPECT_EQ("", client->arrived());
    // Once the bodies are in, every PUT gets its turn and completes.
    for (auto& client : slow)
        ASSERT_TRUE(client->send(std::string(999, 'x')));
    for (std::size_t i = 0; i < slow.size(); ++i)
    {
        EXPECT_TRUE(eventually([&] { return slow[i]->arrived().find("\r\n\r\n") != std::string::npos; })) << i;
        EXPECT_EQ(0u, slow[i]->arrived().find("HTTP/1.1 201")) << i;
    }
}

struct BadInputCase
{
    const char* name;
    std::string request;
    const char* statusLine; // the answer's first bytes
    bool closes;
    const char* neverEchoed; // "" when nothing to look for
};

std::ostream& operator<<(std::ostream& out, const BadInputCase& c)
{
    return out << c.name;
}

// A POST whose body, if the framing were ignored, is a request of its own.
std::string smuggling(const std::string& framing, const std::string& version = "1.1")
{
    return "POST /app/echoplugin/echo HTTP/" + version + "\r\nHost: x\r\n" + framing +
           "\r\n0\r\n\r\nGET /app/echoplugin/echo?smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
}

class BadInputTest : public HttpFrontFixture, public ::testing::WithParamInterface<BadInputCase>
{
};

TEST_P(BadInputTest, AnswersWithoutAServerErrorOrAnEcho)
{
    const BadInputCase& c = GetParam();
    RawClient raw(port());
    ASSERT_TRUE(raw.send(c.request));
    bool closed = false;
    const std::string answer = raw.receive(c.closes ? 5000 : 1000, closed);
    EXPECT_EQ(0u, answer.find(c.statusLine)) << answer.substr(0, 80);
    EXPECT_EQ(c.closes, closed);
    EXPECT_EQ(std::string::npos, answer.find(" 500 "));
    // One answer: nothing after the head was read as a request of its own.
    EXPECT_EQ(std::string::npos, answer.find("HTTP/1.1 ", 1)) << answer;
    if (*c.neverEchoed)
    {
        EXPECT_EQ(std::string::npos, answer.find(c.neverEchoed));
    }
    // The server goes on serving.
    EXPECT_EQ(200, client().get("/app/echoplugin/echo").status);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BadInputTest,
    ::testing::Values(
        BadInputCase{"Http10WithoutHostIsServed", "GET /app/echoplugin/echo HTTP/1.0\r\n\r\n", "HTTP/1.1 200", true,
                     ""},
        BadInputCase{"Http11WithoutHostIsServed", "GET /app/echoplugin/echo HTTP/1.1\r\n\r\n", "HTTP/1.1 200",
                     false, ""},
        BadInputCase{"UnknownVersion", "GET /app/echoplugin/echo HTTP/2.7\r\nHost: x\r\n\r\n", "HTTP/1.1 505", true,
                     "2.7"},
        BadInputCase{"LongVersionNumber", "GET /app/echoplugin/echo HTTP/1.42\r\nHost: x\r\n\r\n", "HTTP/1.1 505",
                     true, "1.42"},
        BadInputCase{"NotAVersion", "GET /app/echoplugin/echo HTXP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400", true,
                     "HTXP"},
        BadInputCase{"MalformedRequestLine", "NOT-A-REQUEST-LINE\r\n\r\n", "HTTP/1.1 400", true, "NOT-A"},
        BadInputCase{"BinaryGarbage", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + "\r\n\r\n",
                     "HTTP/1.1 400", true, ""},
        BadInputCase{"RequestLineTooLong",
                     "GET /app/echoplugin/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414",
                     true, "aaaa"},
        BadInputCase{"HeadersTooLarge",
                     "GET /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17000, 'b') + "\r\n\r\n",
                     "HTTP/1.1 431", true, "bbbb"},
        // A line over 8 KiB in a head that is whole and small enough.
        BadInputCase{"FieldLineTooLong",
                     "GET /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9 * 1024, 'l') +
                         "\r\n\r\n",
                     "HTTP/1.1 431", true, "llll"},
        BadInputCase{"TwoHosts", "GET /app/echoplugin/echo HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400",
                     true, ""},
        // Framing read one way only: the body is never run as a second request.
        BadInputCase{"ChunkedThenIdentity", smuggling("Transfer-Encoding: chunked, identity\r\n"), "HTTP/1.1 400", true,
                     "smuggled"},
        BadInputCase{"XChunked", smuggling("Transfer-Encoding: xchunked\r\n"), "HTTP/1.1 400", true, "smuggled"},
        BadInputCase{"Identity", smuggling("Transfer-Encoding: identity\r\n"), "HTTP/1.1 400", true, "smuggled"},
        BadInputCase{"Gzip", smuggling("Transfer-Encoding: gzip\r\n"), "HTTP/1.1 400", true, "smuggled"},
        BadInputCase{"ChunkedTwice", smuggling("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
                     "HTTP/1.1 400", true, "smuggled"},
        BadInputCase{"ChunkedListedTwice", smuggling("Transfer-Encoding: chunked, chunked\r\n"), "HTTP/1.1 400", true,
                     "smuggled"},
        BadInputCase{"ChunkedAndLength", smuggling("Transfer-Encoding: chunked\r\nContent-Length: 4\r\n"),
                     "HTTP/1.1 400", true, "smuggled"},
        BadInputCase{"LengthAndChunked", smuggling("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"),
                     "HTTP/1.1 400", true, "smuggled"},
        BadInputCase{"ChunkedOnHttp10", smuggling("Transfer-Encoding: chunked\r\n", "1.0"), "HTTP/1.1 400", true,
                     "smuggled"},
        BadInputCase{"GzipUnderChunked", smuggling("Transfer-Encoding: gzip, chunked\r\n"), "HTTP/1.1 501", true,
                     "smuggled"}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Test
} // namespace Mavrin
