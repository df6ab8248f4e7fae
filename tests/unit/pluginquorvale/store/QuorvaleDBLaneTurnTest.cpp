// History rows written during a lane's turn share one commit, made by the
// store's writer once the turn ends: an answer held for the turn leaves only
// once every row of the turn is in the file, and a share written in the same
// turn neither waits for the turn's rows nor loses full durability. The
// writer also keeps the history within its bound.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "Eventually.h"
#include "Mavrin/System/LaneTurn.h"
#include "Mavrin/System/Settings.h"
#include "ShareStoreFixture.h"

using Mavrin::Quorvale::QuorvaleHistory;
using StoreTest::ShareStore;
namespace LaneTurn = Mavrin::System::LaneTurn;

namespace {

class HistoryInATurn : public ShareStore
{
protected:
    // An upload's row: the turn's answers wait for its commit.
    bool addRow(const std::string& location, bool upload = true)
    {
        QuorvaleHistory entry(1, location, 10, "2026-01-01 00:00:00", -1, "kim", upload);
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

// A download's row is a log line: the turn's answers leave without waiting
// for its commit, which still comes.
TEST_F(HistoryInATurn, DownloadRowsHoldNoAnswer)
{
    openOrFail();
    bool answered = false;
    LaneTurn::begin();
    ASSERT_TRUE(addRow("/download", false));
    LaneTurn::holdAnswer([&answered] { answered = true; });
    LaneTurn::end();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(Mavrin::Test::eventually([&] { return scalar("select count(*) from HISTORY;") == 1; }));
}

TEST_F(HistoryInATurn, HeldAnswerSeesEveryRowOfTheTurn)
{
    openOrFail();
    std::mutex seenMutex;
    std::atomic<bool> answered(false);
    std::vector<std::string> seenByAnswer;
    LaneTurn::begin();
    ASSERT_TRUE(addRow("/a"));
    LaneTurn::holdAnswer([&] {
        std::vector<std::string> seen = column("select SHARELOCATION from HISTORY order by HISTORYID;");
        std::lock_guard<std::mutex> lock(seenMutex);
        seenByAnswer.swap(seen);
        answered = true;
    });
    ASSERT_TRUE(addRow("/b"));
    EXPECT_FALSE(answered) << "the answer left before the turn ended";
    LaneTurn::end();
    EXPECT_FALSE(LaneTurn::active());
    // The lane goes on at once; the answer leaves once the writer committed.
    ASSERT_TRUE(Mavrin::Test::eventually([&] { return answered.load(); }));
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(std::vector<std::string>({"/a", "/b"}), seenByAnswer);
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
    EXPECT_TRUE(Mavrin::Test::eventually([&] { return scalar("select count(*) from HISTORY;") == 2; }));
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
    const std::vector<std::string> expected({"/kept", "/also"});
    EXPECT_TRUE(Mavrin::Test::eventually(
        [&] { return column("select SHARELOCATION from HISTORY order by HISTORYID;") == expected; }))
        << "rows: " << column("select SHARELOCATION from HISTORY order by HISTORYID;").size();
}

// The writer's commits never checkpoint themselves: the WAL must still be
// copied into the file on the side, or it would grow without end.
TEST_F(HistoryInATurn, ManyTurnsGetTheirWalCopiedIntoTheFile)
{
    openOrFail();
    const std::string file = store->path();
    const long long emptySize = static_cast<long long>(Poco::File(file).getSize());
    for (int turn = 0; turn < 400; ++turn)
    {
        std::atomic<bool> answered(false);
        LaneTurn::begin();
        for (int row = 0; row < 4; ++row)
            ASSERT_TRUE(addRow("/turn/" + std::to_string(turn) + "/" + std::to_string(row)));
        LaneTurn::holdAnswer([&answered] { answered = true; });
        LaneTurn::end();
        // One commit per turn, as under a steady load.
        ASSERT_TRUE(Mavrin::Test::eventually([&answered] { return answered.load(); }));
    }
    EXPECT_TRUE(Mavrin::Test::eventually([&] { return scalar("select count(*) from HISTORY;") == 1600; }));
    EXPECT_TRUE(Mavrin::Test::eventually(
        [&] { return static_cast<long long>(Poco::File(file).getSize()) > emptySize + 64 * 1024; }))
        << "the file stayed at " << Poco::File(file).getSize() << " bytes, the WAL is at "
        << Poco::File(file + "-wal").getSize();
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

// The history keeps at most HistoryMaxRows rows, trimmed by the writer after
// its commits.
class HistoryBound : public HistoryInATurn
{
protected:
    void TearDown() override
    {
        HistoryInATurn::TearDown();
        Mavrin::Settings().set("HistoryMaxRows", "200000");
    }

    void openWithBound(int rows)
    {
        Mavrin::Settings().set("HistoryMaxRows", std::to_string(rows));
        openOrFail();
    }

    std::vector<std::string> locations() { return column("select SHARELOCATION from HISTORY order by HISTORYID;"); }

    static std::vector<std::string> named(const std::string& prefix, int from, int to)
    {
        std::vector<std::string> names;
        for (int i = from; i < to; ++i)
            names.push_back(prefix + std::to_string(i));
        return names;
    }
};

TEST_F(HistoryBound, FiveThousandDownloadsLeaveTheNewestThousand)
{
    openWithBound(1000);
    // In turns of 50 downloads each, as the share page's lane writes them.
    for (int turn = 0; turn < 100; ++turn)
    {
        std::atomic<bool> answered(false);
        LaneTurn::begin();
        for (int row = 0; row < 50; ++row)
            ASSERT_TRUE(addRow("/d" + std::to_string(turn * 50 + row)));
        LaneTurn::holdAnswer([&answered] { answered = true; });
        LaneTurn::end();
        ASSERT_TRUE(Mavrin::Test::eventually([&answered] { return answered.load(); }));
    }
    const std::vector<std::string> newest = named("/d", 4000, 5000);
    EXPECT_TRUE(Mavrin::Test::eventually([&] { return locations() == newest; }))
        << scalar("select count(*) from HISTORY;") << " rows, the oldest " << locations().front();
    // The owner's history page counts and lists what is left.
    const std::string page = store->getHistoryXML(0, 1, -1, "");
    EXPECT_NE(std::string::npos, page.find("<totalrecords>1000</totalrecords>")) << page;
    EXPECT_NE(std::string::npos, page.find("<sharelocation>/d")) << page;
}

// Rows written outside a turn are trimmed too; rows that went another way
// (clearing the history) are counted again, so no new row is taken for an old one.
TEST_F(HistoryBound, ClearedHistoryIsCountedAfresh)
{
    openWithBound(5);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(addRow("/old" + std::to_string(i)));
    ASSERT_TRUE(Mavrin::Test::eventually([&] { return locations() == named("/old", 3, 8); })) << locations().size();
    ASSERT_TRUE(store->clearHistory());
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(addRow("/new" + std::to_string(i)));
    EXPECT_TRUE(Mavrin::Test::eventually([&] { return locations() == named("/new", 2, 7); })) << locations().size();
}

// A file that comes in beyond the bound is trimmed soon after opening.
TEST_F(HistoryBound, OpeningTrimsAnOversizedHistory)
{
    openWithBound(1000000);
    store.reset();
    raw("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
        "INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) "
        "SELECT 1, '/f' || i, '2026-01-01 00:00:00', 1, -1, '', 0 FROM n;");
    openWithBound(700);
    EXPECT_TRUE(Mavrin::Test::eventually([&] { return locations() == named("/f", 2300, 3000); }))
        << locations().size();
}

} // namespace
