// A second server on a port that is in use must fail to start, not share it.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "HttpFrontFixture.h"
#include "Mavrin/Net/HTTPFront.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Test {
namespace {

TEST(PortBindTest, RefusesAPortThatAnotherListenerHolds)
{
    Poco::Net::ServerSocket holder(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
    const std::string previousPort = Mavrin::Settings().getString("HttpPort", "8080");
    const std::string previousAddress = Mavrin::Settings().getString("HTTPBindAddress", "127.0.0.1");
    Mavrin::Settings().set("HttpPort", std::to_string(holder.address().port()));
    Mavrin::Settings().set("HTTPBindAddress", "127.0.0.1");

    Mavrin::Net::HTTPFront front;
    std::string error;
    const bool started = front.start(error);
    if (started)
        front.stop();
    Mavrin::Settings().set("HttpPort", previousPort);
    Mavrin::Settings().set("HTTPBindAddress", previousAddress);

    EXPECT_FALSE(started);
    EXPECT_NE(std::string::npos, error.find("Cannot listen"));
}

// The suite's server is started on port 0: the addresses it hands out name the port it got.
class PublicAddressTest : public HttpFrontFixture
{
};

TEST_F(PublicAddressTest, NamesTheBoundPort)
{
    ASSERT_NE(0, port());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(port()), Mavrin::Util::getPublicBaseURL());
}

} // namespace
} // namespace Test
} // namespace Mavrin
