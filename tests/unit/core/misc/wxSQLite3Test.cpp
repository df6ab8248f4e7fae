/*
 * Tests for the SQLite wrapper classes, each against a fresh ITEM table in its own temp file. They
 * cover formatted SQL with %q quoting and 64-bit numbers, bound parameters including blobs, and
 * getters that give defaults for NULL. They also cover exceptions carrying SQLite's message, table
 * lookup by schema, and how result sets hand over their statements when copied, assigned or held
 * past a Close. Several tests run the same SQL text more than once, so a reused compiled query
 * must still see current rows and schema and must not be shared by two open result sets.
 */
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "TempFolder.h"

namespace {

class wxSQLite3Test : public ::testing::Test
{
protected:
    // Every test starts from a new file, so AUTOINCREMENT ids start at 1; the blob test's
    // last-row-id check relies on this.
    void SetUp() override
    {
        db.Open(folder / "test.db");
        db.ExecuteUpdate("CREATE TABLE ITEM (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, SIZE INTEGER, DATA BLOB);");
    }

    Mavrin::Test::TempFolder folder;
    wxSQLite3Database db;
};

TEST_F(wxSQLite3Test, QuotedTextKeepsSingleQuotesIntact)
{
    // The name holds quotes and a statement-ending tail. %q doubles the quotes, so the whole
    // string is stored as text, as reading it back unchanged and the table still existing show.
    const std::string name = "Bob's 'quoted' name'; DROP TABLE ITEM; --";
    wxSQLite3StatementBuffer sql;
    sql.Format("INSERT INTO ITEM (NAME, SIZE) VALUES ('%q', %d);", name.c_str(), 7);
    EXPECT_EQ(1, db.ExecuteUpdate(sql));

    sql.Format("SELECT * FROM ITEM WHERE NAME='%q';", name.c_str());
    wxSQLite3ResultSet result = db.ExecuteQuery(sql);
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(name, result.GetStdString("NAME"));
    EXPECT_EQ(7, result.GetInt("SIZE"));
    EXPECT_FALSE(result.NextRow());
    EXPECT_TRUE(db.TableExists("ITEM", ""));
}

TEST_F(wxSQLite3Test, FormatsSixtyFourBitNumbersAndPlainText)
{
    wxSQLite3StatementBuffer sql;
    // The number is formatted inside quotes, so SQLite receives text. The INTEGER column's
    // affinity stores it as an integer, above the 32-bit range, which GetInt64 reads back.
    sql.Format("INSERT INTO ITEM (NAME, SIZE) VALUES ('%q', '%lld');", "big", 6000000000LL);
    db.ExecuteUpdate(sql);
    sql.Format("SELECT SIZE FROM ITEM %s;", "WHERE NAME='big'");
    wxSQLite3ResultSet result = db.ExecuteQuery(sql);
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(6000000000LL, result.GetInt64(0));
}

TEST_F(wxSQLite3Test, NullColumnsGiveTheDefaults)
{
    // Only NAME is given and set to NULL, so SIZE and DATA are NULL too.
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES (NULL);");
    wxSQLite3ResultSet result = db.ExecuteQuery("SELECT * FROM ITEM;");
    ASSERT_TRUE(result.NextRow());
    EXPECT_TRUE(result.IsNull("SIZE"));
    EXPECT_EQ(0, result.GetInt("SIZE"));
    EXPECT_EQ(-5, result.GetInt("SIZE", -5));
    EXPECT_EQ(42LL, result.GetInt64("SIZE", 42));
    EXPECT_EQ("", result.GetStdString("NAME"));
    EXPECT_EQ("none", result.GetStdString("NAME", "none"));
    int length = -1;
    // A NULL blob yields a null pointer and overwrites the -1 start value of length with 0.
    EXPECT_EQ(nullptr, result.GetBlob("DATA", length));
    EXPECT_EQ(0, length);
}

TEST_F(wxSQLite3Test, SqlErrorCarriesSQLiteMessage)
{
    try
    {
        db.ExecuteUpdate("INSERT INTO NOSUCHTABLE VALUES (1);");
        FAIL() << "no exception";
    }
    catch (const wxSQLite3Exception& e)
    {
        // The exception text must contain SQLite's own error message.
        EXPECT_NE(std::string::npos, e.GetMessage().find("no such table: NOSUCHTABLE")) << e.GetMessage();
    }
    // Bad SQL fails at preparation too, whether through ExecuteQuery or PrepareStatement.
    EXPECT_THROW(db.ExecuteQuery("SELEC nothing;"), wxSQLite3Exception);
    EXPECT_THROW(db.PrepareStatement("SELECT * FROM NOSUCHTABLE;"), wxSQLite3Exception);
}

TEST_F(wxSQLite3Test, UnknownColumnNameThrows)
{
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES ('a');");
    wxSQLite3ResultSet result = db.ExecuteQuery("SELECT * FROM ITEM;");
    ASSERT_TRUE(result.NextRow());
    // An unknown column name throws rather than answering a default.
    EXPECT_THROW(result.GetInt("NOSUCHCOLUMN"), wxSQLite3Exception);
    EXPECT_EQ("a", result.GetStdString("name")); // SQL names are case-blind
}

TEST_F(wxSQLite3Test, BlobRoundTripsByteForByte)
{
    // About four passes of 0 to 255, so zero bytes appear inside the data and the length must
    // travel with it.
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>(i % 256)); // includes NUL bytes
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO ITEM (NAME, SIZE, DATA) VALUES (?, ?, ?);");
    insert.Bind(1, std::string("blob"));
    // The value is above the 32-bit range, so this checks the 64-bit bind.
    insert.Bind(2, 5000000000LL);
    insert.Bind(3, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    EXPECT_EQ(1, insert.ExecuteUpdate());
    // The first row of a fresh AUTOINCREMENT table gets id 1.
    EXPECT_EQ(1, db.GetLastRowId());

    wxSQLite3ResultSet result = db.ExecuteQuery("SELECT * FROM ITEM;");
    ASSERT_TRUE(result.NextRow());
    int length = 0;
    const unsigned char* blob = result.GetBlob("DATA", length);
    ASSERT_EQ(static_cast<int>(bytes.size()), length);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(blob), length));
    EXPECT_EQ(5000000000LL, result.GetInt64("SIZE"));
}

TEST_F(wxSQLite3Test, EmptyBlobIsNotNull)
{
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO ITEM (DATA) VALUES (?);");
    // A zero-length blob bound from a non-null pointer is stored as an empty blob, not as NULL.
    insert.Bind(1, reinterpret_cast<const unsigned char*>(""), 0);
    insert.ExecuteUpdate();
    EXPECT_EQ(1, db.ExecuteScalar("SELECT count(*) FROM ITEM WHERE DATA IS NOT NULL;"));
}

TEST_F(wxSQLite3Test, StatementRunsAgainWithNewBindings)
{
    // One prepared statement is rebound and run three times; three rows show that each run after
    // rebinding inserts again.
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO ITEM (NAME) VALUES (?);");
    for (const char* name : {"a", "b", "c"})
    {
        insert.Bind(1, name);
        insert.ExecuteUpdate();
    }
    EXPECT_EQ(3, db.ExecuteScalar("SELECT count(*) FROM ITEM;"));
}

TEST_F(wxSQLite3Test, UpdateReportsChangedRows)
{
    // ExecuteUpdate runs both statements in the string, so two rows named 'a' exist.
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES ('a'); INSERT INTO ITEM (NAME) VALUES ('a');");
    // The answer is the number of rows changed: 2 for the matches, 0 when nothing matches.
    EXPECT_EQ(2, db.ExecuteUpdate("UPDATE ITEM SET SIZE=1 WHERE NAME='a';"));
    EXPECT_EQ(0, db.ExecuteUpdate("UPDATE ITEM SET SIZE=1 WHERE NAME='zzz';"));
    wxSQLite3Statement update = db.PrepareStatement("UPDATE ITEM SET SIZE=? WHERE NAME=?;");
    update.Bind(1, 3);
    update.Bind(2, "a");
    EXPECT_EQ(2, update.ExecuteUpdate());
}

TEST_F(wxSQLite3Test, ScalarOfNoRowIsZero)
{
    // A query with no row gives 0 instead of throwing.
    EXPECT_EQ(0, db.ExecuteScalar("SELECT SIZE FROM ITEM;"));
    db.ExecuteUpdate("INSERT INTO ITEM (SIZE) VALUES (9);");
    EXPECT_EQ(9, db.ExecuteScalar("SELECT SIZE FROM ITEM;"));
}

TEST_F(wxSQLite3Test, TableExistsAnswersForTheMainDatabase)
{
    EXPECT_TRUE(db.TableExists("ITEM", ""));
    // The lookup ignores case but is otherwise exact.
    EXPECT_TRUE(db.TableExists("item", ""));
    EXPECT_FALSE(db.TableExists("ITEMS", ""));
    EXPECT_FALSE(db.TableExists("IT_M", "")); // "_" is no wildcard
    db.ExecuteUpdate("CREATE TEMP TABLE SCRATCH (X);");
    // An empty schema name looks only in the main database; a temp table is found only under
    // "temp".
    EXPECT_FALSE(db.TableExists("SCRATCH", ""));
    EXPECT_TRUE(db.TableExists("SCRATCH", "temp"));
}

TEST_F(wxSQLite3Test, CopiedResultSetTakesOverTheStatement)
{
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES ('a'); INSERT INTO ITEM (NAME) VALUES ('b');");
    wxSQLite3ResultSet first = db.ExecuteQuery("SELECT NAME FROM ITEM ORDER BY NAME;");
    // Copying hands the statement over: the source is left at its end and cannot step, while the
    // copy starts at the first row.
    wxSQLite3ResultSet second(first);
    EXPECT_TRUE(first.Eof());
    EXPECT_FALSE(first.NextRow());
    ASSERT_TRUE(second.NextRow());
    EXPECT_EQ("a", second.GetStdString(0));
    wxSQLite3ResultSet third;
    // Assignment hands it over again, so third continues with the second row.
    third = second;
    ASSERT_TRUE(third.NextRow());
    EXPECT_EQ("b", third.GetStdString(0));
    // Finalizing a set that already gave its statement away, and finalizing the same set twice,
    // must not throw.
    second.Finalize();
    third.Finalize();
    third.Finalize();
}

TEST_F(wxSQLite3Test, ResultSetOutlivesItsStatement)
{
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES ('a');");
    wxSQLite3ResultSet result;
    {
        wxSQLite3Statement select = db.PrepareStatement("SELECT NAME FROM ITEM WHERE NAME=?;");
        select.Bind(1, "a");
        result = select.ExecuteQuery();
        // The statement is copied, the copy finalized and both destroyed, yet the result set taken
        // earlier must still step through its row.
        wxSQLite3Statement moved(select);
        moved.Finalize();
    }
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ("a", result.GetStdString(0));
    EXPECT_FALSE(result.NextRow());
}

// A query that runs again reuses its compiled statement: it must still see
// every change since, run beside itself, and survive its handle's close.
TEST_F(wxSQLite3Test, QueryRunAgainSeesTheDataAndSchemaOfNow)
{
    // The same SQL text is run three times, so a cached compiled query gets reused.
    const char* const everything = "SELECT * FROM ITEM ORDER BY ID;";
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES ('a');");
    {
        wxSQLite3ResultSet first = db.ExecuteQuery(everything);
        ASSERT_TRUE(first.NextRow());
        EXPECT_EQ("a", first.GetStdString("NAME"));
    }
    // The added column appears after the first run; a reused SELECT * must now return KIND with
    // its default.
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES ('b'); ALTER TABLE ITEM ADD COLUMN KIND TEXT DEFAULT 'k';");
    wxSQLite3ResultSet outer = db.ExecuteQuery(everything);
    // Two result sets of the same text are open at once and step side by side, so they cannot
    // share one compiled statement.
    wxSQLite3ResultSet inner = db.ExecuteQuery(everything);
    int rows = 0;
    while (outer.NextRow())
    {
        ASSERT_TRUE(inner.NextRow());
        EXPECT_EQ(outer.GetStdString("NAME"), inner.GetStdString("NAME"));
        EXPECT_EQ("k", outer.GetStdString("KIND"));
        ++rows;
    }
    EXPECT_EQ(2, rows);
    EXPECT_FALSE(inner.NextRow());
}

TEST_F(wxSQLite3Test, ManyDistinctQueriesAllAnswerRight)
{
    db.ExecuteUpdate("INSERT INTO ITEM (NAME, SIZE) VALUES ('a', 1);");
    // 80 distinct texts per round, three rounds. The only row has SIZE 1, so every bound from 1
    // upward counts it and bound 0 does not.
    for (int round = 0; round < 3; ++round)
        for (int size = 0; size < 80; ++size)
        {
            wxSQLite3StatementBuffer sql;
            sql.Format("SELECT count(*) FROM ITEM WHERE SIZE <= %d;", size);
            EXPECT_EQ(size >= 1 ? 1 : 0, db.ExecuteScalar(sql)) << size;
        }
}

TEST_F(wxSQLite3Test, ResultSetHeldOverCloseAndReopen)
{
    db.ExecuteUpdate("INSERT INTO ITEM (NAME) VALUES ('a'); INSERT INTO ITEM (NAME) VALUES ('b');");
    const char* const names = "SELECT NAME FROM ITEM ORDER BY NAME;";
    // This result set stays open across Close and a reopen of the same file.
    wxSQLite3ResultSet held = db.ExecuteQuery(names);
    ASSERT_TRUE(held.NextRow());
    db.Close();
    db.Open(folder / "test.db");
    wxSQLite3ResultSet fresh = db.ExecuteQuery(names);
    ASSERT_TRUE(fresh.NextRow());
    EXPECT_EQ("a", fresh.GetStdString(0));
    held.Finalize();
    fresh.Finalize();
    // After both sets are finalized, a write on the reopened handle must go through and leave one
    // row.
    db.ExecuteUpdate("DELETE FROM ITEM WHERE NAME='a';");
    EXPECT_EQ(1, db.ExecuteScalar("SELECT count(*) FROM ITEM;"));
}

TEST_F(wxSQLite3Test, ReadingPastTheEndThrows)
{
    wxSQLite3ResultSet result = db.ExecuteQuery("SELECT * FROM ITEM;");
    EXPECT_FALSE(result.NextRow());
    // Once NextRow has answered false, reading a column throws.
    EXPECT_THROW(result.GetInt(0), wxSQLite3Exception);
}

TEST_F(wxSQLite3Test, EncryptionKeyIsRefused)
{
    wxSQLite3Database other;
    // A key is refused with an exception, the handle stays closed, and using a closed handle
    // throws too.
    EXPECT_THROW(other.Open(folder / "other.db", "secret"), wxSQLite3Exception);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_THROW(other.ExecuteUpdate("SELECT 1;"), wxSQLite3Exception);
}

} // namespace
