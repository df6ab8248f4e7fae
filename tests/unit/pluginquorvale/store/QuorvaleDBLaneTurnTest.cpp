// History rows written during a lane's turn share one commit: an answer held
// for the turn leaves only once every row of the turn is in the file, and a
// share written in the same turn neither waits for the turn's own lock nor
// loses full durability.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Mavrin/System/LaneTurn.h"
#include "ShareStoreFixture.h"

using Mavrin::Quorvale::QuorvaleHistory;
using StoreTest::ShareStore;
namespace LaneTurn = Mavrin::System::LaneTurn;

namespace {

class HistoryInATurn : public ShareStore
{
protected:
    bool addRow(const std::string& location)
    {
        QuorvaleHistory entry(1, location, 10, "2026-01-01 00:00:00", -1, "kim", false);
        return store->addHistory(entry);
    }

    void TearDown() override
    {
        // A failed assertion must not leave the thread inside a turn.
        if (LaneTurn::active())
            LaneTurn::end();
        ShareStore::TearDown();
    }
};

TEST_F(HistoryInATurn, HeldAnswerSeesEveryRowOfTheTurn)
{
    openOrFail();
    std::vector<std::string> seenByAnswer;
    LaneTurn::begin();
    ASSERT_TRUE(addRow("/a"));
    LaneTurn::holdAnswer([&] { seenByAnswer = column("select SHARELOCATION from HISTORY order by HISTORYID;"); });
    ASSERT_TRUE(addRow("/b"));
    EXPECT_TRUE(seenByAnswer.empty()) << "the answer left before the turn ended";
    LaneTurn::end();
    EXPECT_EQ(std::vector<std::string>({"/a", "/b"}), seenByAnswer);
    EXPECT_FALSE(LaneTurn::active());
}

TEST_F(HistoryInATurn, ShareWrittenInTheSameTurnIsNotHeldBack)
{
    openOrFail();
    LaneTurn::begin();
    ASSERT_TRUE(addRow("/before"));
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const int id = addShare("Turn", temp.path() + "/turn");
    // Waiting for its own thread's lock would take the whole busy timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_GT(id, 0);
    // The share is in the file before the turn ends, and the earlier row with it.
    EXPECT_EQ(std::vector<std::string>({std::to_string(id)}), column("select SHAREID from SHARE;"));
    EXPECT_EQ(std::vector<std::string>({"/before"}), column("select SHARELOCATION from HISTORY;"));
    ASSERT_TRUE(addRow("/after"));
    LaneTurn::end();
    EXPECT_EQ(2, scalar("select count(*) from HISTORY;"));
    EXPECT_EQ(2, store->synchronousLevel()); // FULL
}

TEST_F(HistoryInATurn, RefusedRowLeavesTheTurnsOtherRows)
{
    openOrFail();
    LaneTurn::begin();
    ASSERT_TRUE(addRow("/kept"));
    EXPECT_FALSE(addRow(std::string("/a\0/b", 5)));
    ASSERT_TRUE(addRow("/also"));
    LaneTurn::end();
    EXPECT_EQ(std::vector<std::string>({"/kept", "/also"}), column("select SHARELOCATION from HISTORY order by HISTORYID;"));
}

TEST_F(HistoryInATurn, ClosedStoreCommitsItsOpenRows)
{
    openOrFail();
    LaneTurn::begin();
    ASSERT_TRUE(addRow("/x"));
    store->closeDB();
    EXPECT_EQ(1, scalar("select count(*) from HISTORY;"));
    store.reset();
    // The turn's end work outlives the store without harm.
    LaneTurn::end();
    EXPECT_EQ(1, scalar("select count(*) from HISTORY;"));
}

} // namespace
