/*
 * Tests for the SqliteDB base class through NotesDB, a subclass whose initDB creates one table and
 * can be made to fail. A successful openDB leaves the file in WAL journaling with FULL sync and
 * calls initDB once. A non-empty key is refused before any file is created. A failed init still
 * leaves the handle open, and a forked writer killed mid-transaction checks that only committed
 * rows remain.
 */
#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Mavrin/Misc/SqliteDB.h"
#include "TempFolder.h"

namespace {

class NotesDB : public Mavrin::Misc::SqliteDB
{
public:
    bool failInit = false;
    int initCalls = 0;

    // Exposes the protected handle so the tests can query it directly.
    wxSQLite3Database& db() { return m_db; }

protected:
    // Counts its calls and creates the table when it is absent before answering. So with failInit
    // set, openDB answers false while the table still exists.
    bool initDB() override
    {
        ++initCalls;
        if (!m_db.TableExists("NOTE", ""))
            m_db.ExecuteUpdate("CREATE TABLE NOTE (ID INTEGER PRIMARY KEY, TEXT TEXT);");
        return !failInit;
    }
};

class SqliteDBTest : public ::testing::Test
{
protected:
    Mavrin::Test::TempFolder folder;
};

TEST_F(SqliteDBTest, OpenCreatesFileInWalModeWithFullSync)
{
    NotesDB store;
    ASSERT_TRUE(store.openDB(folder / "notes.db", ""));
    EXPECT_TRUE(store.isOpen());
    EXPECT_EQ(1, store.initCalls);
    EXPECT_TRUE(Poco::File(folder / "notes.db").exists());
    wxSQLite3ResultSet mode = store.db().ExecuteQuery("PRAGMA journal_mode;");
    ASSERT_TRUE(mode.NextRow());
    EXPECT_EQ("wal", mode.GetStdString(0));
    EXPECT_EQ(2, store.db().ExecuteScalar("PRAGMA synchronous;")); // FULL
    EXPECT_TRUE(store.db().TableExists("NOTE", ""));
}

TEST_F(SqliteDBTest, NonEmptyKeyIsRefusedAndNothingIsCreated)
{
    NotesDB store;
    // A key is refused before the file is created and before initDB runs.
    EXPECT_FALSE(store.openDB(folder / "secret.db", "key"));
    EXPECT_FALSE(store.isOpen());
    EXPECT_EQ(0, store.initCalls);
    EXPECT_FALSE(Poco::File(folder / "secret.db").exists());
}

TEST_F(SqliteDBTest, UnopenableFileAnswersFalse)
{
    NotesDB store;
    EXPECT_FALSE(store.openDB(folder / "missing-folder/notes.db", ""));
    EXPECT_FALSE(store.isOpen());
}

TEST_F(SqliteDBTest, FailedInitAnswersFalseButKeepsTheFileUsable)
{
    NotesDB store;
    store.failInit = true;
    EXPECT_FALSE(store.openDB(folder / "notes.db", ""));
    EXPECT_TRUE(store.isOpen());
    // ExecuteUpdate returns the changed row count; 0 on the empty table shows that the table
    // exists and the handle still works.
    EXPECT_EQ(0, store.db().ExecuteUpdate("DELETE FROM NOTE;"));
}

// Every row committed before the process dies is there when the file is reopened.
TEST_F(SqliteDBTest, CommittedRowsSurviveAKilledWriter)
{
    const std::string path = folder / "notes.db";
    const int rows = 50;
    // The child leaves only through _exit or a signal, never returning into the test framework, so
    // no test runs twice.
    pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        // An _exit code of 3 marks a failed open, and the parent's WIFSIGNALED check then fails
        // and prints it.
        NotesDB store;
        if (!store.openDB(path, ""))
            ::_exit(3);
        for (int i = 0; i < rows; ++i)
        {
            wxSQLite3StatementBuffer sql;
            sql.Format("INSERT INTO NOTE (ID, TEXT) VALUES (%d, '%q');", i, "row");
            store.db().ExecuteUpdate(sql);
        }
        // An open transaction that never commits must leave no trace.
        store.db().Begin();
        // This row sits in the open transaction. The SIGKILL that follows ends the child with no
        // cleanup, as a crash would, and _exit(4) runs only if kill fails.
        store.db().ExecuteUpdate("INSERT INTO NOTE (ID, TEXT) VALUES (1000, 'uncommitted');");
        ::kill(::getpid(), SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(SIGKILL, WTERMSIG(status));

    NotesDB reopened;
    ASSERT_TRUE(reopened.openDB(path, ""));
    EXPECT_EQ(rows, reopened.db().ExecuteScalar("SELECT count(*) FROM NOTE;"));
    EXPECT_EQ(0, reopened.db().ExecuteScalar("SELECT count(*) FROM NOTE WHERE ID=1000;"));
    // With IDs 0 to 49 committed, max(ID) is 49, so no trace of row 1000 is left.
    EXPECT_EQ(rows - 1, reopened.db().ExecuteScalar("SELECT max(ID) FROM NOTE;"));
}

} // namespace
