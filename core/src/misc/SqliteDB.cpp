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

void SqliteDB::closeDB()
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_db.Close();
}

bool SqliteDB::isOpen() const
{
    return m_db.IsOpen();
}

} // namespace Misc
} // namespace Mavrin
