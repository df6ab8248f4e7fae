#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShareStoreFixture.h"

using StoreTest::ShareStore;

namespace {

// SQLite keeps each table's CREATE statement as it was written, so these runs of blanks must match
// the store's statements character for character; one blank too many or too few fails the whole
// comparison.
std::string blanks(int n)
{
    return std::string(n, ' ');
}

// Used once, in the SHARE text, where eight tabs sit between two single blanks before
// VALIDITYPERIOD.
std::string tabs(int n)
{
    return std::string(n, '\t');
}

// The stored texts of the five tables, by table name (no legacy USER table).
std::vector<std::string> currentCreateTexts()
{
    // The order follows the ORDER BY name of kTableTexts, so HISTORY comes first and VERSION last;
    // comparing the whole vector also fails on any extra table, such as a USER table on a fresh
    // file.
    return {
        "CREATE TABLE HISTORY" + blanks(34) + "(HISTORYID INTEGER primary key AUTOINCREMENT," + blanks(34) +
            "SHAREID INTEGER," + blanks(34) + "SHARELOCATION TEXT," + blanks(34) + "DATE TEXT," + blanks(35) +
            "FILESIZE INTEGER," + blanks(35) + "USERID INTEGER," + blanks(36) + "USERNAME TEXT, ISUPLOAD INTEGER )",
        "CREATE TABLE PERMISSION" + blanks(34) + "(ID INTEGER PRIMARY KEY AUTOINCREMENT," + blanks(34) +
            "SHAREID INTEGER," + blanks(34) + "USERID INTEGER, WRITEMODE INTEGER)",
        "CREATE TABLE PLUGIN_CONFIG" + blanks(34) + "(KEY TEXT," + blanks(34) + "NAME TEXT," + blanks(34) +
            "VALUE TEXT," + blanks(34) + "PRIMARY KEY(KEY, NAME))",
        "CREATE TABLE SHARE" + blanks(34) + "(SHAREID INTEGER primary key AUTOINCREMENT," + blanks(34) +
            "SHARENAME TEXT," + blanks(34) + "SHARELOCATION TEXT," + " " + tabs(8) + " " + "VALIDITYPERIOD TEXT," +
            blanks(34) + "VIEWMODE TEXT, SHARESIZELIMIT INTEGER,VIEWSIZE INTEGER,THUMBSIZE INTEGER, ALLOWPUBLICACCESS INTEGER)",
        "CREATE TABLE VERSION" + blanks(34) + "(VERSIONID INTEGER PRIMARY KEY," + blanks(34) + "STATUS TEXT," +
            blanks(34) + "NOTES TEXT)",
    };
}

// The NOT LIKE filter leaves out SQLite's own tables, such as sqlite_sequence, which AUTOINCREMENT
// creates, so only the store's tables are compared.
const char* const kTableTexts =
    "select sql from sqlite_master where type='table' and name not like 'sqlite_%' order by name;";

// The schema of a file written by an older version at the given schema
// version, with one share, one guest permission and one history row.
std::vector<std::string> olderSchema(int version)
{
    // Version 1 is the base set, which includes the legacy USER table; each later version appends
    // the ALTER TABLE steps up to it, so version 3 has WRITEMODE, ISUPLOAD and SHARESIZELIMIT but
    // neither THUMBSIZE nor VIEWSIZE. No version here adds ALLOWPUBLICACCESS, so after an upgrade
    // that column can only come from the store's own steps.
    std::vector<std::string> statements = {
        "CREATE TABLE SHARE (SHAREID INTEGER primary key AUTOINCREMENT, SHARENAME TEXT, SHARELOCATION TEXT, "
        "VALIDITYPERIOD TEXT, VIEWMODE TEXT);",
        "CREATE TABLE PERMISSION (ID INTEGER PRIMARY KEY AUTOINCREMENT, SHAREID INTEGER, USERID INTEGER);",
        "CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, USERPASSWORD TEXT);",
        "CREATE TABLE HISTORY (HISTORYID INTEGER primary key AUTOINCREMENT, SHAREID INTEGER, SHARELOCATION TEXT, "
        "DATE TEXT, FILESIZE INTEGER, USERID INTEGER, USERNAME TEXT);",
        "CREATE TABLE PLUGIN_CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));",
        "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);",
    };
    if (version >= 2)
    {
        statements.push_back("ALTER TABLE PERMISSION ADD WRITEMODE INTEGER DEFAULT 0;");
        statements.push_back("ALTER TABLE HISTORY ADD ISUPLOAD INTEGER DEFAULT 0;");
    }
    if (version >= 3)
        statements.push_back("ALTER TABLE SHARE ADD SHARESIZELIMIT INTEGER DEFAULT 0;");
    if (version >= 4)
    {
        statements.push_back("ALTER TABLE SHARE ADD THUMBSIZE INTEGER DEFAULT 1;");
        statements.push_back("ALTER TABLE SHARE ADD VIEWSIZE INTEGER DEFAULT 0;");
    }
    // The inserts name only columns that a version-1 file already has, so at every start version
    // the added columns of these rows hold their defaults or nothing.
    statements.push_back("INSERT INTO SHARE (SHARENAME, SHARELOCATION, VALIDITYPERIOD, VIEWMODE) "
                         "VALUES ('Old', '/data/old', '', 'gallery');");
    statements.push_back("INSERT INTO PERMISSION (SHAREID, USERID) VALUES (1, 3);");
    statements.push_back("INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME) "
                         "VALUES (1, '/data/old/a.jpg', '2012-01-01 10:00:00', 10, 3, 'ann');");
    // The notes start empty; the upgrade test expects the store to write 'Updated' there after the
    // last step.
    statements.push_back("INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', '');");
    return statements;
}

} // namespace

class ShareDBSchema : public ShareStore
{
protected:
    // Must run before openOrFail, so that the store opens a file that already holds the older
    // schema instead of creating a new one.
    void writeOlderFile(int version)
    {
        for (const std::string& statement : olderSchema(version))
            raw(statement);
    }

    // Each row reads as 'name=default', with 'none' when no default is declared. The match takes
    // the name plus '=', so a column whose name only begins with columnName is not taken. '<no
    // column>' comes back when the table has no such column; no expected value in these tests
    // equals it.
    std::string columnDefault(const std::string& table, const std::string& columnName)
    {
        for (const std::string& row : column("select name || '=' || ifnull(dflt_value, 'none') from pragma_table_info('" +
                                             table + "');"))
            if (row.compare(0, columnName.size() + 1, columnName + "=") == 0)
                return row.substr(columnName.size() + 1);
        return "<no column>";
    }

    // Returns the stored version number and fills status and notes from the VERSION row.
    int version(std::string& status, std::string& notes) { return store->getVersionInfo(status, notes); }
};

// A fresh file gets the current schema at once: version 5 with empty notes, no step line in either
// spelling, and THUMBSIZE with no declared default, unlike an upgraded file, where it defaults to
// 1.
TEST_F(ShareDBSchema, NewFileGetsTheFiveTablesWithTheirExactTexts)
{
    openOrFail();
    EXPECT_EQ(currentCreateTexts(), column(kTableTexts));
    // Both outputs start as 'x', so the checks below prove that getVersionInfo overwrote them.
    std::string status = "x";
    std::string notes = "x";
    EXPECT_EQ(5, version(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("", notes);
    EXPECT_EQ(1, scalar("select count(*) from VERSION;"));
    EXPECT_FALSE(store->userTableFound);
    EXPECT_TRUE(log.has("Quorvale DB Version is at 5", Poco::Message::PRIO_INFORMATION));
    EXPECT_FALSE(log.contains("Updaing"));
    EXPECT_FALSE(log.contains("Updating"));
    EXPECT_EQ("none", columnDefault("SHARE", "THUMBSIZE"));
}

TEST_F(ShareDBSchema, IndexesLeaveTheTableTextsUnchanged)
{
    openOrFail();
    // Closing and reopening runs the open path on a file that already holds the tables and
    // indexes, which must neither rewrite the table texts nor add a sixth HISTORY_BY_ index.
    store.reset();
    openOrFail();
    EXPECT_EQ(currentCreateTexts(), column(kTableTexts));
    const std::vector<std::string> indexes =
        column("select name from sqlite_master where type='index' and name like 'HISTORY_BY_%' order by name;");
    EXPECT_EQ(5u, indexes.size());
}

// One upgrade row: the start version, and the exact lines beginning with 'Quorvale' expected in
// the log, in order.
struct UpgradeCase
{
    int from;
    std::vector<std::string> lines;
};

// Lets gtest name a failing row by its start version instead of printing the raw bytes of the
// struct.
void PrintTo(const UpgradeCase& row, std::ostream* out)
{
    *out << "from version " << row.from;
}

class ShareDBUpgrade : public ShareDBSchema, public ::testing::WithParamInterface<UpgradeCase>
{
};

// Each start version must reach 5 with status OK and notes 'Updated', must report the legacy USER
// table as found, and must leave the old share, permission and history rows readable, with the
// added columns at their defaults.
TEST_P(ShareDBUpgrade, ReachesVersionFiveWithColumnDefaults)
{
    const UpgradeCase& c = GetParam();
    writeOlderFile(c.from);
    openOrFail();

    std::string status;
    std::string notes;
    EXPECT_EQ(5, version(status, notes));
    EXPECT_EQ("OK", status);
    EXPECT_EQ("Updated", notes);
    EXPECT_TRUE(store->userTableFound);

    // Only lines that begin with 'Quorvale' are kept, each one required at information priority,
    // so any extra, missing or reordered step line fails the comparison below.
    std::vector<std::string> upgradeLines;
    for (const StoreTest::LogLine& line : log.lines())
        if (line.text.compare(0, 8, "Quorvale") == 0)
        {
            EXPECT_EQ(Poco::Message::PRIO_INFORMATION, line.priority) << line.text;
            upgradeLines.push_back(line.text);
        }
    EXPECT_EQ(c.lines, upgradeLines);

    // These are the declared defaults after the upgrade; THUMBSIZE is 1 here, while a fresh file
    // declares none.
    EXPECT_EQ("0", columnDefault("PERMISSION", "WRITEMODE"));
    EXPECT_EQ("0", columnDefault("HISTORY", "ISUPLOAD"));
    EXPECT_EQ("0", columnDefault("SHARE", "SHARESIZELIMIT"));
    EXPECT_EQ("1", columnDefault("SHARE", "THUMBSIZE"));
    EXPECT_EQ("0", columnDefault("SHARE", "VIEWSIZE"));
    EXPECT_EQ("0", columnDefault("SHARE", "ALLOWPUBLICACCESS"));

    boost::shared_ptr<Mavrin::Quorvale::Quorvale> old = store->getShareByName("Old");
    ASSERT_TRUE(old);
    EXPECT_EQ(1, old->thumbsize);
    EXPECT_EQ(0, old->viewsize);
    EXPECT_EQ(0, old->sharesizelimit);
    EXPECT_EQ(0, old->allowpublicaccess);
    EXPECT_EQ("gallery", old->viewmode);
    // The old guest permission row takes WRITEMODE 0 from the added default, so user 3 has no
    // write right on share 1.
    EXPECT_FALSE(store->hasWriteAccessForShare(3, 1));
    // The single history row written by the old file must still be counted after the upgrade.
    EXPECT_NE(std::string::npos, store->getHistoryXML(0, 10, -1, "DL").find("<totalrecords>1</totalrecords>"));
}

// Each row lists the version line and then one line per step, in the two spellings the store
// writes: 'Updating' for step 4 and 'Updaing' for the others. The line for step 2 carries no
// number, so a file from version 2 or later has no line without a number.
INSTANTIATE_TEST_SUITE_P(
    Versions, ShareDBUpgrade,
    ::testing::Values(UpgradeCase{1,
                                  {"Quorvale DB Version is at 1", "Quorvale Updaing DB Version...",
                                   "Quorvale Updaing DB Version...3", "Quorvale Updating DB Version...4",
                                   "Quorvale Updaing DB Version...5"}},
                      UpgradeCase{2,
                                  {"Quorvale DB Version is at 2", "Quorvale Updaing DB Version...3",
                                   "Quorvale Updating DB Version...4", "Quorvale Updaing DB Version...5"}},
                      UpgradeCase{3,
                                  {"Quorvale DB Version is at 3", "Quorvale Updating DB Version...4",
                                   "Quorvale Updaing DB Version...5"}},
                      UpgradeCase{4, {"Quorvale DB Version is at 4", "Quorvale Updaing DB Version...5"}}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return "From" + std::to_string(info.param.from); });

// A step whose column is already present logs 'Exception updating to version 3...' at information
// priority, the later steps still run to 5, and the column keeps the declared default of 7 it
// already had.
TEST_F(ShareDBSchema, ColumnAlreadyThereIsLoggedAndUpgradeGoesOn)
{
    writeOlderFile(2);
    // Adding SHARESIZELIMIT here makes step 3's ALTER TABLE fail with a duplicate column.
    raw("ALTER TABLE SHARE ADD SHARESIZELIMIT INTEGER DEFAULT 7;");
    openOrFail();
    EXPECT_TRUE(log.has("Quorvale Exception updating to version 3...", Poco::Message::PRIO_INFORMATION));
    EXPECT_TRUE(log.has("Quorvale Updaing DB Version...5"));
    std::string status;
    std::string notes;
    EXPECT_EQ(5, version(status, notes));
    EXPECT_EQ("7", columnDefault("SHARE", "SHARESIZELIMIT"));
}

// A file that has every current column but no VERSION table is stamped 5 with empty notes, and no
// step runs.
TEST_F(ShareDBSchema, FileWithoutVersionTableIsStampedFive)
{
    writeOlderFile(4);
    raw("ALTER TABLE SHARE ADD ALLOWPUBLICACCESS INTEGER DEFAULT 0;");
    raw("DROP TABLE VERSION;");
    openOrFail();
    std::string status;
    std::string notes;
    EXPECT_EQ(5, version(status, notes));
    EXPECT_EQ("", notes);
    EXPECT_FALSE(log.contains("Updaing"));
}

// A VERSION table without rows reads as version -1. The open then fails without running any step
// and without writing a version row.
TEST_F(ShareDBSchema, EmptyVersionTableRefusesTheFile)
{
    writeOlderFile(3);
    raw("DELETE FROM VERSION;");
    EXPECT_FALSE(open());
    EXPECT_TRUE(log.has("Quorvale DB Version is at -1"));
    EXPECT_FALSE(log.contains("Updaing"));
    EXPECT_EQ(0, scalar("select count(*) from VERSION;"));
}

TEST_F(ShareDBSchema, VersionAboveFiveRunsNoStep)
{
    openOrFail();
    ASSERT_TRUE(store->setVersionInfo(6, "OK", ""));
    // Cleared so that only the lines of the direct doVersionUpdates call below are checked.
    log.clear();
    // A version above 5 comes back unchanged and runs no step; initDB then returns false on that
    // file.
    EXPECT_EQ(6, store->doVersionUpdates());
    EXPECT_FALSE(log.contains("Updaing"));
    EXPECT_FALSE(store->initDB());
}

// Opening a version-4 file drops both picture tables, even one that holds a row, while the SHARE
// row stays.
TEST_F(ShareDBSchema, OldPictureTablesAreDropped)
{
    writeOlderFile(4);
    raw("CREATE TABLE THUMBNAILCACHE (FILENAME TEXT primary key, SIZE INTEGER, SHAREID INTEGER, THUMBNAIL BLOB);");
    raw("CREATE TABLE VIEWIMAGECACHE (FILENAME TEXT primary key, SIZE INTEGER, SHAREID INTEGER, VIEWIMAGE BLOB);");
    raw("INSERT INTO THUMBNAILCACHE VALUES ('k', 1, 1, x'00ff');");
    openOrFail();
    EXPECT_EQ(0, scalar("select count(*) from sqlite_master where name in ('THUMBNAILCACHE', 'VIEWIMAGECACHE');"));
    EXPECT_EQ(1, scalar("select count(*) from SHARE;"));
}

TEST_F(ShareDBSchema, NoStartMakesALegacyUserTable)
{
    // Two opens in a row, with store.reset between them, must never create USER; the second open
    // meets the file the first one made.
    for (int start = 1; start <= 2; ++start)
    {
        openOrFail();
        EXPECT_FALSE(store->userTableFound) << "start " << start;
        EXPECT_EQ(0, scalar("select count(*) from sqlite_master where name='USER';")) << "start " << start;
        store.reset();
    }
}

// The legacy table goes; the file is compacted only when users moved out of it.
TEST_F(ShareDBSchema, LegacyUserTableIsDroppedAndCompactedOnlyWithUsers)
{
    // Each case has its own file, so the free pages of one case never carry over into the other.
    const struct
    {
        const char* name;
        bool withUser;
        bool compacted;
        const char* file;
    } cases[] = {{"empty", false, false, "empty.db"}, {"with a user", true, true, "user.db"}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        store.reset();
        dbPath = temp / row.file;
        openOrFail();
        raw("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, USERPASSWORD TEXT);");
        if (row.withUser)
            raw("INSERT INTO USER (USERNAME, USERPASSWORD) VALUES ('ann', 'a-pass');");
        // Free pages only a compaction gives back.
        raw("CREATE TABLE FILLER (DATA BLOB);");
        raw("INSERT INTO FILLER VALUES (zeroblob(200000));");
        raw("DROP TABLE FILLER;");
        // The 200000-byte blob spans many pages, and DROP TABLE puts them on the freelist; a
        // freelist count of 0 later therefore shows that a compaction ran.
        ASSERT_GT(scalar("PRAGMA freelist_count;"), 0);
        // Reopened so that the store finds USER while opening and sets userTableFound.
        store.reset();
        openOrFail();
        ASSERT_TRUE(store->userTableFound);
        store->dropUserTable();
        EXPECT_FALSE(store->userTableFound);
        EXPECT_EQ(0, scalar("select count(*) from sqlite_master where name='USER';"));
        // Only the case with a user row expects a freelist of 0; the empty USER table is dropped
        // and the free pages stay.
        EXPECT_EQ(row.compacted, scalar("PRAGMA freelist_count;") == 0);
    }
}

TEST_F(ShareDBSchema, FailedVersionWriteKeepsTheOldRow)
{
    openOrFail();
    // The trigger aborts every insert into VERSION, so setVersionInfo must fail and log the
    // trigger's message at error priority.
    raw("CREATE TRIGGER NO_VERSION BEFORE INSERT ON VERSION BEGIN SELECT RAISE(ABORT, 'version write refused'); END;");
    EXPECT_FALSE(store->setVersionInfo(6, "OK", "x"));
    EXPECT_TRUE(log.has("version write refused", Poco::Message::PRIO_ERROR));
    std::string status;
    std::string notes;
    // The version still reads 5, so the old row survived the refused write.
    EXPECT_EQ(5, store->getVersionInfo(status, notes));
    raw("DROP TRIGGER NO_VERSION;");
    // Notes holding a quote and a percent sign come back unchanged once the trigger is gone.
    EXPECT_TRUE(store->setVersionInfo(5, "OK", "it's 100%"));
    EXPECT_EQ(5, store->getVersionInfo(status, notes));
    EXPECT_EQ("it's 100%", notes);
}

TEST_F(ShareDBSchema, ConfigValueDefaultsInsertsAndUpdates)
{
    openOrFail();
    // getConfigValue gives the passed default without creating a row. setConfigValue inserts on
    // its first use and updates afterwards, so two writes to one key and name leave one row.
    EXPECT_EQ("1", store->getConfigValue("quorvale", "showgs", "1"));
    EXPECT_FALSE(store->doesConfigExist("quorvale", "showgs"));
    store->setConfigValue("quorvale", "showgs", "0");
    EXPECT_TRUE(store->doesConfigExist("quorvale", "showgs"));
    EXPECT_EQ("0", store->getConfigValue("quorvale", "showgs", "1"));
    store->setConfigValue("quorvale", "showgs", "1");
    EXPECT_EQ("1", store->getConfigValue("quorvale", "showgs", "0"));
    EXPECT_EQ(1, scalar("select count(*) from PLUGIN_CONFIG;"));
    // A key and name that were never written give the default exactly as passed.
    EXPECT_EQ("DEFAULT_IMAGE", store->getConfigValue("CUSTOMHEADER", "ENABLED", "DEFAULT_IMAGE"));
}

TEST_F(ShareDBSchema, ConfigTextsAreKeptIntact)
{
    openOrFail();
    // Quotes, markup, a percent sign, control and high bytes and a 10000-character tail must all
    // come back whole, and the quoted key must not match the plain key 'k'.
    const std::string value = "it's <b>100%</b> & \"more\"\x01\xff" + std::string(10000, 'v');
    const std::string key = "k'%s<";
    store->setConfigValue(key, "n'", value);
    EXPECT_EQ(value, store->getConfigValue(key, "n'", ""));
    EXPECT_EQ("", store->getConfigValue("k", "n'", ""));
}

TEST_F(ShareDBSchema, ConfigTextWithNulIsRefused)
{
    openOrFail();
    // A value holding a NUL byte is refused with an error log and nothing is stored; reading with
    // a key that holds a NUL gives the default.
    store->setConfigValue("k", "n", std::string("a\0b", 3));
    EXPECT_FALSE(store->doesConfigExist("k", "n"));
    EXPECT_TRUE(log.has("Refused a text holding a NUL byte", Poco::Message::PRIO_ERROR));
    EXPECT_EQ("d", store->getConfigValue(std::string("k\0x", 3), "n", "d"));
}

// userCollectionGet appends legacy rows after the entries already in the vector, ordered by the
// bytes of USERNAME, so a name beginning with an upper-case letter comes before lower-case ones.
// The ids follow the order of insertion, so the second insert has id 2.
TEST_F(ShareDBSchema, LegacyUsersComeInByteOrderOfNames)
{
    openOrFail();
    raw("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, USERPASSWORD TEXT);");
    raw("INSERT INTO USER (USERNAME, USERPASSWORD) VALUES ('bob', 'b-pass');");
    raw("INSERT INTO USER (USERNAME, USERPASSWORD) VALUES ('Zed', 'z-pass');");
    raw("INSERT INTO USER (USERNAME, USERPASSWORD) VALUES ('ann', 'a-pass');");
    std::vector<boost::shared_ptr<Mavrin::Quorvale::QuorvaleUser> > users;
    users.push_back(boost::shared_ptr<Mavrin::Quorvale::QuorvaleUser>(new Mavrin::Quorvale::QuorvaleUser("kept", "")));
    store->userCollectionGet(users);
    ASSERT_EQ(4u, users.size());
    EXPECT_EQ("kept", users[0]->username);
    EXPECT_EQ("Zed", users[1]->username);
    EXPECT_EQ(2, users[1]->userid);
    EXPECT_EQ("z-pass", users[1]->password);
    EXPECT_EQ("ann", users[2]->username);
    EXPECT_EQ("bob", users[3]->username);
}

TEST_F(ShareDBSchema, LegacyIdsMoveToCoreIds)
{
    openOrFail();
    ASSERT_TRUE(store->addUserToShare(1, 4, 1));
    ASSERT_TRUE(store->addUserToShare(2, 5, 0));
    Mavrin::Quorvale::QuorvaleHistory entry(1, "/a", 1, "2020-01-01 00:00:00", 4, "ann");
    ASSERT_TRUE(store->addHistory(entry));
    // updateUserIdsFromCore(old, new) rewrites USERID in PERMISSION and HISTORY. A new id of 0 or
    // an old id of -1 changes nothing; only the call from 4 to 40 moves the rows, in both tables,
    // and the row of user 5 is left alone.
    store->updateUserIdsFromCore(4, 0);
    store->updateUserIdsFromCore(-1, 9);
    EXPECT_EQ(std::vector<std::string>({"4", "5"}), column("select USERID from PERMISSION order by ID;"));
    store->updateUserIdsFromCore(4, 40);
    EXPECT_EQ(std::vector<std::string>({"40", "5"}), column("select USERID from PERMISSION order by ID;"));
    EXPECT_EQ(std::vector<std::string>({"40"}), column("select USERID from HISTORY;"));
}
