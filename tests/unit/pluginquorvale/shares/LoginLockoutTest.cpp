// Bad share logins lock the uploads of the address they came from, not
// those of every other visitor.

#include <string>

#include <gtest/gtest.h>

#include "../fixtures/GuestWriteFixture.h"

namespace GuestWriteTest {
namespace {

class AddressLockoutOfUploads : public PluginTable
{
protected:
    void SetUp() override
    {
        PluginTable::SetUp();
        const int share = addShare("docs", folder + "/docs");
        guestId = addGuest(guest);
        plugin->shareStore().addUserToShare(share, guestId, 1);
    }

    // An upload check from the address, with the guest's password or a wrong one.
    std::string allowFrom(const std::string& address, bool rightPassword, const char* addressField = "HTTPClientIP")
    {
        MessagePtr message = request("START_UPLOAD", "sharename=docs&dirname=docs");
        credentials(message, guest + (rightPassword ? ":guest-pass-1" : ":wrong"));
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][addressField] = Mavrin::Data::VariantField(address);
        dispatcher.posted.clear();
        plugin->processOperation(message);
        if (dispatcher.posted.empty())
            return "<no answer>";
        return field(dispatcher.posted.back(), "HTTPResponse", "ALLOW");
    }

    std::string guest;
    int guestId = -1;
};

TEST_F(AddressLockoutOfUploads, FiveBadLoginsFromOneAddressLockThatAddressOnly)
{
    ASSERT_EQ("1", allowFrom("127.0.0.2", true));
    for (int i = 0; i < 5; ++i)
        allowFrom("127.0.0.1", false);
    EXPECT_EQ("0", allowFrom("127.0.0.1", true)) << "the address that failed goes on uploading";
    EXPECT_EQ("1", allowFrom("127.0.0.2", true)) << "a second address was locked by the first one's failures";
    EXPECT_EQ("1", allowFrom("2001:db8::7", true));
}

TEST_F(AddressLockoutOfUploads, TheHostAddressCountsWhenTheClientAddressIsMissing)
{
    for (int i = 0; i < 5; ++i)
        allowFrom("192.0.2.9", false, "HTTPHostIP");
    EXPECT_EQ("0", allowFrom("192.0.2.9", true, "HTTPHostIP"));
    EXPECT_EQ("1", allowFrom("192.0.2.10", true, "HTTPHostIP"));
}

TEST_F(AddressLockoutOfUploads, EachAddressIsCountedOnItsOwn)
{
    for (int i = 0; i < 20; ++i)
        allowFrom("198.51.100." + std::to_string(i % 4), false);
    // Four addresses with five failures each: every one of them is locked, nobody else.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ("0", allowFrom("198.51.100." + std::to_string(i), true));
    EXPECT_EQ("1", allowFrom("198.51.100.4", true));
}

} // namespace
} // namespace GuestWriteTest
