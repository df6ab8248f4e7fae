// Exchange tokens: what plug-ins parse back, and never the same twice.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <Poco/UUID.h>

#include "net/ExchangeTable.h"

namespace Mavrin {
namespace Test {
namespace {

using Mavrin::Net::Exchange;
using Mavrin::Net::ExchangeTable;

TEST(ExchangeTable, TokensAreDistinctRandomUuids)
{
    ExchangeTable table;
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
    {
        std::shared_ptr<Exchange> exchange = table.open([] {});
        const std::string token = exchange->token();
        ASSERT_EQ(36u, token.size()) << token;
        Poco::UUID parsed;
        ASSERT_TRUE(parsed.tryParse(token)) << token;
        EXPECT_EQ(Poco::UUID::UUID_RANDOM, parsed.version()) << token;
        EXPECT_EQ(token, parsed.toString());
        EXPECT_EQ(2, parsed.variant()) << token;
        EXPECT_TRUE(seen.insert(token).second) << token;
        table.close(exchange);
    }
}

} // namespace
} // namespace Test
} // namespace Mavrin
