/*
 * Tests the public base URL, taken from a setting or built from the bind address and port, and the
 * private IP lookup, with each test holding its own settings scope.
 */
#include <string>

#include <Poco/Net/IPAddress.h>

#include <gtest/gtest.h>

#include "Mavrin/Util/Util.h"
#include "SettingsScope.h"

namespace {

TEST(AddressesTest, PublicBaseUrlComesFromTheSettingWithoutTrailingSlash)
{
    Mavrin::Test::SettingsScope settings;
    settings.set("PublicBaseURL", "https://cloud.example.com/");
    // Only the trailing slash is removed; the scheme and host are kept as written.
    EXPECT_EQ("https://cloud.example.com", Mavrin::Util::getPublicBaseURL());
}

TEST(AddressesTest, PublicBaseUrlDefaultsToTheBindAddress)
{
    Mavrin::Test::SettingsScope settings;
    settings.set("PublicBaseURL", "");
    settings.set("HTTPBindAddress", "127.0.0.1");
    settings.set("HttpPort", "8081");
    EXPECT_EQ("http://127.0.0.1:8081", Mavrin::Util::getPublicBaseURL());
    settings.set("HTTPBindAddress", "::1");
    // An IPv6 address is placed in brackets so the port separator stays unambiguous.
    EXPECT_EQ("http://[::1]:8081", Mavrin::Util::getPublicBaseURL());
    settings.set("HTTPBindAddress", "0.0.0.0");
    // The wildcard address is not used as a host in the URL.
    EXPECT_EQ(std::string::npos, Mavrin::Util::getPublicBaseURL().find("0.0.0.0"));
}

TEST(AddressesTest, PrivateAddressIsSiteLocalOrNone)
{
    std::string address = "untouched";
    // The answer depends on the host, so both branches are written. On failure the out-parameter
    // keeps its value, and the string overload returns "".
    if (Mavrin::Util::getPrivateIPAddress(address))
    {
        EXPECT_TRUE(Poco::Net::IPAddress(address).isSiteLocal()) << address;
        EXPECT_EQ(address, Mavrin::Util::getPrivateIPAddress());
    }
    else
    {
        EXPECT_EQ("untouched", address);
        EXPECT_EQ("", Mavrin::Util::getPrivateIPAddress());
    }
}

} // namespace
