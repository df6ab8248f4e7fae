// A second server on a port that is in use must fail to start, not share it.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "Mavrin/Net/HTTPFront.h"
#include "Mavrin/System/Settings.h"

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

} // namespace
} // namespace Test
} // namespace Mavrin
