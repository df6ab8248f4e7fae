// The runtime stopped and started again while exchanges are still with the
// plug-in's lane: an answer that a lane holds to the end of its turn arrives
// after the server went, and touches nothing of it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// Starts and stops the front itself, round by round.
class FrontStop : public HttpFrontFixture
{
public:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() { stopFront(); }
};

std::string ask(int port, const std::string& uri)
{
    return HttpTestClient(port).raw("GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5000);
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The plug-in's lane sleeps in a first request while a quick one and a slow
// one queue behind it; both then go in one turn: the quick one's answer is
// held until the slow one ends, which is after the front stopped. The pauses
// only order the requests; the case holds whatever the timing.
TEST_F(FrontStop, AnswersHeldByALanePastTheStopTouchNothingOfTheServer)
{
    for (int round = 0; round < 3; ++round)
    {
        startFront();
        const int at = port();
        ASSERT_EQ(200, HttpTestClient(at).get("/app/echoplugin/echo?round=" + std::to_string(round)).status);
        std::string first;
        std::thread slowFirst([&] { first = ask(at, "/app/echoplugin/delay?ms=150"); });
        pause(30);
        std::thread quick([at] { ask(at, "/app/echoplugin/echo?held=1"); });
        pause(30);
        std::thread slowLast([at] { ask(at, "/app/echoplugin/delay?ms=400"); });
        slowFirst.join();
        EXPECT_EQ(0u, first.find("HTTP/1.1 200")) << first;
        pause(40);
        stopFront();
        quick.join();
        slowLast.join();
    }
    // After the last stop the front starts once more and serves.
    startFront();
    EXPECT_EQ(200, HttpTestClient(port()).get("/app/echoplugin/echo?again=1").status);
}

} // namespace
} // namespace Test
} // namespace Mavrin
