#include "Mavrin/Misc/SqliteDB.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

namespace Mavrin {
namespace Misc {

namespace {

// Long enough for a picture-cache write on a slow card, short enough that a
// stuck writer shows up as an error rather than a hung request.
const int BUSY_TIMEOUT_MS = 10000;

Poco::Logger& logger()
{
    return Poco::Logger::get("SqliteDB");
}

} // namespace

SqliteDB::SqliteDB() {}

SqliteDB::~SqliteDB()
{
    closeDB();
}

bool SqliteDB::openDB(const std::string& path, const std::string& key)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!key.empty())
    {
        // The key itself is never logged.
        logger().error("Cannot open " + path + ": encryption keys are not supported (this build has no encrypted SQLite)");
        return false;
    }
    try
    {
        m_db.Open(path);
        m_db.SetBusyTimeout(BUSY_TIMEOUT_MS);
        std::string mode;
        {
            wxSQLite3ResultSet result = m_db.ExecuteQuery("PRAGMA journal_mode=WAL;");
            if (result.NextRow())
                mode = Poco::toLower(result.GetStdString(0));
        }
        // An in-memory database answers "memory"; a file that cannot take WAL keeps working in its own mode.
        if (mode != "wal" && mode != "memory")
            logger().warning("SQLite file " + path + " stays in journal mode " + mode);
        m_wal = mode == "wal";
        m_db.ExecuteUpdate("PRAGMA synchronous=FULL;");
    }
    catch (const wxSQLite3Exception& e)
    {
        logger().error(e.GetMessage());
        m_db.Close();
        return false;
    }
    m_path = path;

    bool initialised = false;
    try
    {
        initialised = initDB();
    }
    catch (const wxSQLite3Exception& e)
    {
        logger().error(e.GetMessage());
    }
    // The handle stays open: a store whose schema step failed still serves
    // what its file holds, and its own calls report their errors.
    if (!initialised)
        logger().error("Initialisation of " + path + " failed");
    return initialised;
}

SqliteDB::RelaxedSync::RelaxedSync(SqliteDB& store) : m_store(store), m_lock(store.m_mutex), m_relaxed(false)
{
    // Outside WAL a relaxed commit could corrupt the file at a power cut.
    if (!m_store.m_wal || !m_store.m_db.IsOpen())
        return;
    try
    {
        m_store.m_db.ExecuteUpdate("PRAGMA synchronous=NORMAL;");
        m_relaxed = true;
    }
    catch (const wxSQLite3Exception& e)
    {
        logger().error(e.GetMessage());
    }
}

SqliteDB::RelaxedSync::~RelaxedSync()
{
    if (!m_relaxed)
        return;
    try
    {
        m_store.m_db.ExecuteUpdate("PRAGMA synchronous=FULL;");
    }
    catch (const wxSQLite3Exception& e)
    {
        logger().error(e.GetMessage());
    }
}

int SqliteDB::synchronousLevel()
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        return m_db.ExecuteScalar("PRAGMA synchronous;");
    }
    catch (const wxSQLite3Exception&)
    {
        return -1;
    }
}

void SqliteDB::closeDB()
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_db.Close();
    m_wal = false;
}

bool SqliteDB::isOpen() const
{
    return m_db.IsOpen();
}

} // namespace Misc
} // namespace Mavrin
