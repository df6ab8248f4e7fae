/*
 * Checks Message basics: a message built from two names has no body, setRawData copies the
 * caller's bytes, indexing a missing row creates it empty, and an AuthKey's parts are read back
 * through the getters.
 */
#include <gtest/gtest.h>

#include "Mavrin/Data/Message.h"

namespace {

using Mavrin::Data::AuthKey;
using Mavrin::Data::Message;

TEST(MessageTest, MessageWithoutBodyHasNoBytes)
{
    Message message("explorer", "createfolder");
    EXPECT_EQ(nullptr, message.getRawData());
    EXPECT_EQ(0u, message.getRawDataLen());
}

TEST(MessageTest, SetRawDataCopiesTheBytes)
{
    // The buffer holds an embedded NUL and is changed after the call, so a length of 3 and an
    // unchanged 'a' show the bytes were copied by size, not by string length.
    char bytes[] = {'a', '\0', 'b'};
    Message message;
    message.setRawData(bytes, sizeof(bytes));
    bytes[0] = 'x';
    ASSERT_EQ(3u, message.getRawDataLen());
    EXPECT_EQ('a', message.getRawData()[0]);
    EXPECT_EQ('b', message.getRawData()[2]);
}

TEST(MessageTest, IndexingAMissingRowCreatesItEmpty)
{
    Message message;
    EXPECT_FALSE(message.hasRow("GUESTACCESS"));
    EXPECT_TRUE(message["GUESTACCESS"].fields().empty());
    EXPECT_TRUE(message.hasRow("GUESTACCESS"));
}

TEST(MessageTest, AuthKeyIsCopiedIntoTheMessage)
{
    Message message;
    message.setAuthKey(AuthKey(100, 100, 100, ""));
    EXPECT_EQ(100, message.getAuthSource());
    EXPECT_EQ(100, message.getAuthRole());
    EXPECT_EQ(100, message.getAuthLocation());
    EXPECT_EQ("", message.getAuthUser());
}

} // namespace
