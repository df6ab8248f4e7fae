// Exchange tokens: what plug-ins parse back, and never the same twice; and
// when a waiting thread learns the answer a lane gave.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <Poco/UUID.h>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/LaneTurn.h"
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

// An answer given during a lane's turn reaches the waiting thread only after
// the turn's end work (the commit of its writes), as answers for the loops do.
TEST(ExchangeTable, AWaiterWakesAfterTheTurnThatAnsweredItHasEnded)
{
    namespace LaneTurn = Mavrin::System::LaneTurn;
    ExchangeTable table;
    std::shared_ptr<Exchange> exchange = table.open();
    std::atomic<bool> endWorkRan(false);
    std::atomic<bool> endWorkSeenByWaiter(false);
    Exchange::Outcome waited = Exchange::PENDING;
    std::thread waiter([&] {
        boost::shared_ptr<Mavrin::Data::Message> answer;
        waited = exchange->wait(10000, answer);
        endWorkSeenByWaiter = endWorkRan.load();
    });

    boost::shared_ptr<Mavrin::Data::Message> answer(new Mavrin::Data::Message("front", "SYNC"));
    (*answer)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(exchange->token());
    LaneTurn::begin();
    LaneTurn::atEnd([&endWorkRan] { endWorkRan = true; });
    ASSERT_TRUE(table.answer(answer));
    boost::shared_ptr<Mavrin::Data::Message> sofar;
    EXPECT_EQ(Exchange::PENDING, exchange->outcome(sofar));
    LaneTurn::end();
    waiter.join();

    EXPECT_EQ(Exchange::ANSWERED, waited);
    EXPECT_TRUE(endWorkSeenByWaiter);
}

// Off a lane the waiter learns it at once.
TEST(ExchangeTable, AnAnswerOffALaneIsThereAtOnce)
{
    ExchangeTable table;
    std::shared_ptr<Exchange> exchange = table.open();
    boost::shared_ptr<Mavrin::Data::Message> answer(new Mavrin::Data::Message("front", "SYNC"));
    (*answer)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(exchange->token());
    ASSERT_TRUE(table.answer(answer));
    boost::shared_ptr<Mavrin::Data::Message> got;
    EXPECT_EQ(Exchange::ANSWERED, exchange->outcome(got));
    EXPECT_EQ(answer, got);
}

// When the writes a turn's answers waited for fail, the answers leave as the
// failure (a file send, a read, leaves as it is).
TEST(ExchangeTable, AnswersOfATurnWhoseWritesFailedLeaveAsTheFailure)
{
    namespace LaneTurn = Mavrin::System::LaneTurn;
    struct Case
    {
        int failure;
        bool fileSend;
        int status; // of the answer the front sees
    };
    for (const Case& c : {Case{0, false, 201}, Case{500, false, 500}, Case{507, false, 507}, Case{500, true, 201}})
    {
        SCOPED_TRACE(std::to_string(c.failure) + (c.fileSend ? " file send" : ""));
        ExchangeTable table;
        std::atomic<bool> notified(false);
        std::shared_ptr<Exchange> exchange = table.open([&notified] { notified = true; });
        boost::shared_ptr<Mavrin::Data::Message> answer(new Mavrin::Data::Message("front", "SYNC"));
        (*answer)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(exchange->token());
        (*answer)["HTTPResponse"]["Status"] = Mavrin::Data::VariantField(201);
        if (c.fileSend)
            (*answer)["HTTPResponse"]["SEND_FILE"] = Mavrin::Data::VariantField(std::string("/f"));
        std::function<void(int)> written;
        LaneTurn::begin();
        LaneTurn::atEnd([&written] { written = LaneTurn::holdAnswersUntilDone(); });
        ASSERT_TRUE(table.answer(answer));
        LaneTurn::end();
        EXPECT_FALSE(notified);
        written(c.failure);
        ASSERT_TRUE(notified);
        boost::shared_ptr<Mavrin::Data::Message> got;
        ASSERT_EQ(Exchange::ANSWERED, exchange->outcome(got));
        ASSERT_TRUE(got);
        EXPECT_EQ(c.status, (*got)["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ(exchange->token(), ExchangeTable::tokenOf(*got));
    }
}

} // namespace
} // namespace Test
} // namespace Mavrin
