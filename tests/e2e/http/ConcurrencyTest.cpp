// Many clients at once: every request is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

class ConcurrencyTest : public HttpFrontFixture
{
};

TEST_F(ConcurrencyTest, AnswersTwoHundredConcurrentClientsOfMixedRequests)
{
    // A 64 KiB file gives the sendfile requests a body that cannot be sent in one small write.
    const std::string folder = freshFolder("many");
    writeFile(folder + "/f.bin", std::string(64 * 1024, 'm'));
    const int clients = 200;
    std::atomic<int> answered(0);
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
    {
        // i is copied into each thread, while the counters and the folder are shared by reference;
        // the counters are atomic because all 200 threads update them.
        threads.emplace_back([&, i] {
            try
            {
                HttpTestClient http(port());
                HttpReply reply;
                int expected = 200;
                // i % 4 spreads the four request kinds evenly: 50 clients each out of 200.
                switch (i % 4)
                {
                case 0: reply = http.get("/app/echoplugin/echo?n=" + std::to_string(i)); break;
                case 1: reply = http.get("/app/echoplugin/sendfile?path=" + folder + "/f.bin"); break;
                case 2:
                    reply = http.get("/app/echoplugin/silent");
                    // The plug-in's "silent" operation is expected to be answered with 500 rather
                    // than left without an answer.
                    expected = 500;
                    break;
                default: reply = http.post("/app/echoplugin/forward", "a=b", "application/x-www-form-urlencoded");
                }
                if (reply.status == expected)
                    ++answered;
                else
                    ++wrong;
            }
            catch (const std::exception&)
            {
                ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Both checks together require every client to get exactly its expected status.
    EXPECT_EQ(clients, answered.load());
    EXPECT_EQ(0, wrong.load());
}

} // namespace
} // namespace Test
} // namespace Mavrin
