// The group commit of a lane turn's rows: the answers the turn held leave
// once the rows are committed, and fail (500, or 507 on a full disk) when
// they are not; a row that is a log line holds no answer at all.
#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "Mavrin/System/LaneTurn.h"
#include "TempFolder.h"
#include "misc/GroupCommit.h"

namespace {

namespace LaneTurn = Mavrin::System::LaneTurn;
using Mavrin::Misc::GroupCommit;

struct CommitCase
{
    const char* name;
    // Run once on the writer's own handle before the turn.
    std::function<void(wxSQLite3Database&)> prepare;
    std::size_t rowBytes;
    int failure; // what the held answer sees
    int rowsAfter;
};

// Listed by the row's name, the same in every build.
void PrintTo(const CommitCase& row, std::ostream* out)
{
    *out << row.name;
}

class GroupCommitTest : public ::testing::TestWithParam<CommitCase>
{
protected:
    void SetUp() override
    {
        wxSQLite3Database db;
        db.Open(file());
        db.ExecuteUpdate("PRAGMA journal_mode=WAL;");
        // A reference checked only at COMMIT, once the writer's handle checks references.
        db.ExecuteUpdate("CREATE TABLE PARENT (ID TEXT PRIMARY KEY);");
        db.ExecuteUpdate("CREATE TABLE NOTE (TEXT TEXT REFERENCES PARENT(ID) DEFERRABLE INITIALLY DEFERRED);");
    }

    void TearDown() override
    {
        if (LaneTurn::active())
            LaneTurn::end();
        group->close();
    }

    std::string file() { return folder / "notes.db"; }

    int rows()
    {
        wxSQLite3Database db;
        db.Open(file());
        return db.ExecuteScalar("SELECT count(*) FROM NOTE;");
    }

    // The upkeep is the one way in to the writer's handle.
    void onWritersHandle(std::function<void(wxSQLite3Database&)> work)
    {
        std::atomic<bool> ran(false);
        group->setUpkeep([&ran, work](wxSQLite3Database& db) {
            if (!ran)
                work(db);
            ran = true;
            return false;
        });
        group->setPath(file());
        group->requestUpkeep();
        ASSERT_TRUE(Mavrin::Test::eventually([&ran] { return ran.load(); }));
        group->setUpkeep(std::function<bool(wxSQLite3Database&)>());
    }

    Mavrin::Test::TempFolder folder;
    std::shared_ptr<GroupCommit> group = std::make_shared<GroupCommit>();
};

TEST_P(GroupCommitTest, HeldAnswerLearnsWhetherTheTurnsRowsWereWritten)
{
    const CommitCase& c = GetParam();
    onWritersHandle(c.prepare);
    std::atomic<bool> answered(false);
    std::atomic<int> failure(-1);
    LaneTurn::begin();
    std::vector<std::string> texts{std::string(c.rowBytes, 'x')};
    ASSERT_TRUE(group->addToTurn("INSERT INTO NOTE (TEXT) VALUES (?1);", texts));
    LaneTurn::holdAnswer([&] {
        failure = LaneTurn::heldAnswerFailure();
        answered = true;
    });
    LaneTurn::end();
    ASSERT_TRUE(Mavrin::Test::eventually([&answered] { return answered.load(); }));
    EXPECT_EQ(c.failure, failure.load());
    EXPECT_EQ(c.rowsAfter, rows());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, GroupCommitTest,
    ::testing::Values(CommitCase{"Written", [](wxSQLite3Database&) {}, 10, 0, 1},
                      // The row goes in; the COMMIT finds it refers to nothing.
                      CommitCase{"CommitFails",
                                 [](wxSQLite3Database& db) { db.ExecuteUpdate("PRAGMA foreign_keys=ON;"); }, 10,
                                 500, 0},
                      // The file may not grow: the row does not fit, as on a full disk.
                      CommitCase{"DiskFull",
                                 [](wxSQLite3Database& db) { db.ExecuteUpdate("PRAGMA max_page_count=1;"); },
                                 200000, 507, 0}),
    [](const ::testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.name); });

// A log line's row is committed after its turn's answers left.
TEST(GroupCommitLogLines, TurnOfLogLinesHoldsNoAnswer)
{
    Mavrin::Test::TempFolder folder;
    const std::string file = folder / "notes.db";
    wxSQLite3Database other;
    other.Open(file);
    other.ExecuteUpdate("PRAGMA journal_mode=WAL;");
    other.ExecuteUpdate("CREATE TABLE NOTE (TEXT TEXT);");
    std::shared_ptr<GroupCommit> group = std::make_shared<GroupCommit>();
    group->setPath(file);
    // Another writer holds the file: nothing of the turn can be committed yet.
    other.ExecuteUpdate("BEGIN IMMEDIATE;");

    bool logAnswered = false;
    LaneTurn::begin();
    std::vector<std::string> line{"download"};
    ASSERT_TRUE(group->addToTurn("INSERT INTO NOTE (TEXT) VALUES (?1);", line, false));
    LaneTurn::holdAnswer([&logAnswered] { logAnswered = true; });
    LaneTurn::end();
    EXPECT_TRUE(logAnswered) << "a log line's turn waited for its commit";

    std::atomic<bool> answered(false);
    LaneTurn::begin();
    std::vector<std::string> upload{"upload"};
    std::vector<std::string> more{"download"};
    ASSERT_TRUE(group->addToTurn("INSERT INTO NOTE (TEXT) VALUES (?1);", more, false));
    ASSERT_TRUE(group->addToTurn("INSERT INTO NOTE (TEXT) VALUES (?1);", upload));
    LaneTurn::holdAnswer([&answered] { answered = true; });
    LaneTurn::end();
    EXPECT_FALSE(answered) << "an upload's answer left before its row was committed";

    other.ExecuteUpdate("COMMIT;");
    ASSERT_TRUE(Mavrin::Test::eventually([&answered] { return answered.load(); }));
    EXPECT_EQ(3, other.ExecuteScalar("SELECT count(*) FROM NOTE;"));
    group->close();
}

} // namespace
