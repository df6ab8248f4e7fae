// Opening, schema, upgrades, version row, configuration and legacy users of
// the share store.

#include <Poco/LogStream.h>

#include "Mavrin/System/Settings.h"
#include "store/OEMShareLoader.h"
#include "store/QuorvaleDB.h"
#include "store/StoreSql.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

using StoreSql::blanks;
using StoreSql::tabs;

namespace {

// SQLite keeps these texts as they are; files written by other versions of
// the plug-in carry the same ones, blanks and tabs included.
std::string createShareTable()
{
    return "CREATE TABLE SHARE" + blanks(34) + "(SHAREID INTEGER primary key AUTOINCREMENT," + blanks(34) +
           "SHARENAME TEXT," + blanks(34) + "SHARELOCATION TEXT," + blanks(1) + tabs(8) + blanks(1) +
           "VALIDITYPERIOD TEXT," + blanks(34) +
           "VIEWMODE TEXT, SHARESIZELIMIT INTEGER,VIEWSIZE INTEGER,THUMBSIZE INTEGER, ALLOWPUBLICACCESS INTEGER);";
}

std::string createPermissionTable()
{
    return "CREATE TABLE PERMISSION" + blanks(34) + "(ID INTEGER PRIMARY KEY AUTOINCREMENT," + blanks(34) +
           "SHAREID INTEGER," + blanks(34) + "USERID INTEGER, WRITEMODE INTEGER);";
}

std::string createHistoryTable()
{
    return "CREATE TABLE HISTORY" + blanks(34) + "(HISTORYID INTEGER primary key AUTOINCREMENT," + blanks(34) +
           "SHAREID INTEGER," + blanks(34) + "SHARELOCATION TEXT," + blanks(34) + "DATE TEXT," + blanks(35) +
           "FILESIZE INTEGER," + blanks(35) + "USERID INTEGER," + blanks(36) + "USERNAME TEXT, ISUPLOAD INTEGER );";
}

std::string createConfigTable()
{
    return "CREATE TABLE PLUGIN_CONFIG" + blanks(34) + "(KEY TEXT," + blanks(34) + "NAME TEXT," + blanks(34) +
           "VALUE TEXT," + blanks(34) + "PRIMARY KEY(KEY, NAME));";
}

std::string createVersionTable()
{
    return "CREATE TABLE VERSION" + blanks(34) + "(VERSIONID INTEGER PRIMARY KEY," + blanks(34) + "STATUS TEXT," +
           blanks(34) + "NOTES TEXT);";
}

// Indexes live beside the tables, so the tables' own CREATE texts stay as
// other versions expect them. They serve the history pages (newest first,
// per share, per direction) and the lookups by name, folder and share. None
// may change the order in which a query without ORDER BY gives its rows: a
// guest's share ids come in the order of their PERMISSION rows.
const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS HISTORY_BY_DATE ON HISTORY (DATE);",
    // The smallest index of the table: the history total counts through it.
    "CREATE INDEX IF NOT EXISTS HISTORY_BY_KIND ON HISTORY (ISUPLOAD);",
    "CREATE INDEX IF NOT EXISTS HISTORY_BY_SHARE_DATE ON HISTORY (SHAREID, DATE);",
    "CREATE INDEX IF NOT EXISTS HISTORY_BY_KIND_DATE ON HISTORY (ISUPLOAD, DATE);",
    "CREATE INDEX IF NOT EXISTS HISTORY_BY_SHARE_KIND_DATE ON HISTORY (SHAREID, ISUPLOAD, DATE);",
    "CREATE INDEX IF NOT EXISTS SHARE_BY_NAME ON SHARE (SHARENAME);",
    "CREATE INDEX IF NOT EXISTS SHARE_BY_LOCATION ON SHARE (SHARELOCATION);",
    "CREATE INDEX IF NOT EXISTS PERMISSION_BY_SHARE ON PERMISSION (SHAREID);",
};

} // namespace

QuorvaleDB::QuorvaleDB() : userTableFound(false)
{
    gosl.recreateShares();
    gosl.load();
    setWriterUpkeep([this](wxSQLite3Database& db) { return trimHistory(db); });
}

QuorvaleDB::~QuorvaleDB()
{
    // The writer stops before the members its upkeep uses go.
    closeDB();
    setWriterUpkeep(std::function<bool(wxSQLite3Database&)>());
}

bool QuorvaleDB::initDB()
{
    // The file may hold other shares than the memory does.
    forgetShares();
    try
    {
        // The history total walks an index of a few bytes per row; SQLite's
        // default page cache of 2 MiB cannot hold it for a large history.
        m_db.ExecuteUpdate("PRAGMA cache_size=-16384;");
        {
            // The writer counts the history of the file afresh.
            const int historyMaxRows = Mavrin::Settings().getInt("HistoryMaxRows", 200000);
            std::lock_guard<std::mutex> lock(m_historyMutex);
            m_historyMaxRows = historyMaxRows > 0 ? historyMaxRows : 200000;
            m_historyTally = HistoryTally();
        }
        if (!m_db.TableExists("SHARE", ""))
            m_db.ExecuteUpdate(createShareTable());
        if (!m_db.TableExists("PERMISSION", ""))
            m_db.ExecuteUpdate(createPermissionTable());
        // Only older versions kept users here; none is made, so there is nothing to move at the next start.
        userTableFound = m_db.TableExists("USER", "");
        if (!m_db.TableExists("HISTORY", ""))
            m_db.ExecuteUpdate(createHistoryTable());
        // The picture tables of older versions moved to the image cache file.
        if (m_db.TableExists("THUMBNAILCACHE", ""))
        {
            m_db.ExecuteUpdate("DROP TABLE THUMBNAILCACHE;");
            m_db.ExecuteUpdate("VACUUM;");
        }
        if (m_db.TableExists("VIEWIMAGECACHE", ""))
        {
            m_db.ExecuteUpdate("DROP TABLE VIEWIMAGECACHE");
            m_db.ExecuteUpdate("VACUUM;");
        }
        if (!m_db.TableExists("PLUGIN_CONFIG", ""))
            m_db.ExecuteUpdate(createConfigTable());
        if (!m_db.TableExists("VERSION", ""))
        {
            m_db.ExecuteUpdate(createVersionTable());
            setVersionInfo(5, "OK", "");
        }
        if (doVersionUpdates() != 5)
            return false;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
    // Only on a current schema: the history indexes name columns that the upgrades add.
    createIndexes();
    forgetShares();
    return true;
}

void QuorvaleDB::createIndexes()
{
    try
    {
        for (const char* statement : kIndexes)
            m_db.ExecuteUpdate(statement);
    }
    catch (wxSQLite3Exception& e)
    {
        // Without an index the store is slower, not wrong.
        StoreSql::logError(e);
    }
}

void QuorvaleDB::runUpgradeStep(const std::vector<std::string>& statements, int targetVersion)
{
    try
    {
        for (const std::string& statement : statements)
            m_db.ExecuteUpdate(statement);
    }
    catch (...)
    {
        Poco::LogStream log(Mavrin::Quorvale::logger());
        log.information() << "Quorvale Exception updating to version " << targetVersion << "..." << std::endl;
    }
}

int QuorvaleDB::doVersionUpdates()
{
    Poco::LogStream log(Mavrin::Quorvale::logger());
    std::string status;
    std::string notes;
    const int version = getVersionInfo(status, notes);
    log.information() << "Quorvale DB Version is at " << version << std::endl;
    if (version == 1)
    {
        log.information() << "Quorvale Updaing DB Version..." << std::endl;
        runUpgradeStep({"Alter table PERMISSION ADD WRITEMODE INTEGER DEFAULT 0;",
                        "ALTER TABLE HISTORY ADD ISUPLOAD INTEGER DEFAULT 0;"},
                       2);
        setVersionInfo(2, "OK", "Updated");
    }
    if (getVersionInfo(status, notes) == 2)
    {
        log.information() << "Quorvale Updaing DB Version...3" << std::endl;
        runUpgradeStep({"Alter table SHARE ADD SHARESIZELIMIT INTEGER DEFAULT 0;"}, 3);
        setVersionInfo(3, "OK", "Updated");
    }
    if (getVersionInfo(status, notes) == 3)
    {
        log.information() << "Quorvale Updating DB Version...4" << std::endl;
        runUpgradeStep({"Alter table SHARE ADD THUMBSIZE INTEGER DEFAULT 1;",
                        "Alter table SHARE ADD VIEWSIZE INTEGER DEFAULT 0;"},
                       4);
        setVersionInfo(4, "OK", "Updated");
    }
    if (getVersionInfo(status, notes) == 4)
    {
        log.information() << "Quorvale Updaing DB Version...5" << std::endl;
        runUpgradeStep({"Alter table SHARE ADD ALLOWPUBLICACCESS INTEGER DEFAULT 0;"}, 5);
        setVersionInfo(5, "OK", "Updated");
    }
    return getVersionInfo(status, notes);
}

int QuorvaleDB::getVersionInfo(std::string& status, std::string& notes)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    int version = -1;
    try
    {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("select * from VERSION;");
        if (rows.NextRow())
        {
            version = rows.GetInt("VERSIONID", 0);
            status = rows.GetStdString("STATUS");
            notes = rows.GetStdString("NOTES");
        }
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
    return version;
}

bool QuorvaleDB::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        // One unit: a failed insert must not leave the file without a version
        // row, which would refuse every later opening.
        m_db.ExecuteUpdate("SAVEPOINT SETVERSIONINFO;");
        try
        {
            m_db.ExecuteUpdate("DELETE FROM VERSION;");
            wxSQLite3StatementBuffer sql;
            StoreSql::format(sql, "INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');", version,
                             status, notes);
            m_db.ExecuteUpdate(sql);
        }
        catch (wxSQLite3Exception& e)
        {
            const wxSQLite3Exception failure = e;
            try
            {
                m_db.ExecuteUpdate("ROLLBACK TO SETVERSIONINFO;");
                m_db.ExecuteUpdate("RELEASE SETVERSIONINFO;");
            }
            catch (wxSQLite3Exception&)
            {
            }
            throw failure;
        }
        m_db.ExecuteUpdate("RELEASE SETVERSIONINFO;");
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

std::string QuorvaleDB::getConfigValue(const std::string& key, const std::string& name,
                                       const std::string& defaultValue)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    std::string value = defaultValue;
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "select * from PLUGIN_CONFIG where KEY='%q' and NAME='%q';", key, name);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        if (rows.NextRow())
            value = rows.GetStdString("VALUE");
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
    return value;
}

bool QuorvaleDB::doesConfigExist(const std::string& key, const std::string& name)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        static const std::string text = "select * from PLUGIN_CONFIG where KEY='%q'" + blanks(48) + "and NAME='%q';";
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, text.c_str(), key, name);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        const bool found = rows.NextRow();
        rows.Finalize();
        return found;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

void QuorvaleDB::setConfigValue(const std::string& key, const std::string& name, const std::string& value)
{
    // Held across the test and the write so that no other locked caller comes between them.
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        static const std::string update = "update PLUGIN_CONFIG set VALUE='%q'" + blanks(25) +
                                          "where KEY='%q' and NAME='%q';";
        static const std::string insert = "insert into PLUGIN_CONFIG (KEY, NAME," + blanks(28) +
                                          "VALUE) values ('%q', '%q', '%q');";
        wxSQLite3StatementBuffer sql;
        if (doesConfigExist(key, name))
            StoreSql::format(sql, update.c_str(), value, key, name);
        else
            StoreSql::format(sql, insert.c_str(), key, name, value);
        m_db.ExecuteUpdate(sql);
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
}

void QuorvaleDB::userCollectionGet(std::vector<boost::shared_ptr<QuorvaleUser> >& users)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        wxSQLite3ResultSet rows = m_db.ExecuteQuery("select * FROM USER ORDER BY USERNAME ASC;");
        while (rows.NextRow())
        {
            users.push_back(boost::shared_ptr<QuorvaleUser>(new QuorvaleUser(
                rows.GetInt("USERID", 0), rows.GetStdString("USERNAME"), rows.GetStdString("USERPASSWORD"))));
        }
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
}

void QuorvaleDB::updateUserIdsFromCore(int oldId, int newId)
{
    if (oldId <= 0 || newId <= 0)
        return;
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "UPDATE PERMISSION SET UserId = '%d' WHERE UserId='%d';", newId, oldId);
        m_db.ExecuteUpdate(sql);
        StoreSql::format(sql, "UPDATE HISTORY SET UserId = '%d' WHERE UserId='%d';", newId, oldId);
        m_db.ExecuteUpdate(sql);
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
    forgetShares();
}

void QuorvaleDB::dropUserTable()
{
    try
    {
        // Compacting rewrites the whole file (history included): only worth it when users moved out.
        const bool hadUsers = m_db.ExecuteScalar("SELECT count(*) FROM USER;") > 0;
        m_db.ExecuteUpdate("DROP TABLE USER;");
        if (hadUsers)
            m_db.ExecuteUpdate("VACUUM;");
        userTableFound = false;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
}

} // namespace Quorvale
} // namespace Mavrin
