#include "Mavrin/Misc/SqliteDB.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <Poco/Logger.h>
#include <Poco/String.h>

#include "Mavrin/System/LaneTurn.h"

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

// The relaxed writes of one lane turn: a second handle of the file with a
// transaction open until the turn ends. Shared with the turn's end work, which
// may outlive the store.
struct SqliteDB::Group
{
    std::mutex mutex;
    std::string path; // empty while the store is closed
    wxSQLite3Database db;
    bool open = false; // a transaction holds rows
    // The lane thread whose turn holds the open transaction.
    std::atomic<std::thread::id> owner{std::thread::id()};

    // Under mutex.
    void commit()
    {
        if (!open)
            return;
        open = false;
        owner = std::thread::id();
        try
        {
            db.ExecuteUpdate("COMMIT;");
        }
        catch (const wxSQLite3Exception& e)
        {
            logger().error("Rows of a lane turn not committed: " + e.GetMessage());
            try
            {
                db.ExecuteUpdate("ROLLBACK;");
            }
            catch (const wxSQLite3Exception&)
            {
            }
        }
    }

    // Before a write on the store's own handle: the calling thread's open
    // rows go first, or that write would wait for this very thread's lock.
    // Other threads' writes wait for the turn's end as for any writer.
    void commitOwn()
    {
        if (owner.load() != std::this_thread::get_id())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        commit();
    }
};

SqliteDB::SqliteDB() : m_group(std::make_shared<Group>())
{
    std::shared_ptr<Group> group = m_group;
    m_db.SetBeforeWrite([group] { group->commitOwn(); });
}

SqliteDB::~SqliteDB()
{
    closeDB();
}

void SqliteDB::closeGroup()
{
    std::lock_guard<std::mutex> lock(m_group->mutex);
    m_group->commit();
    m_group->db.Close();
    m_group->path.clear();
}

void SqliteDB::executeRelaxed(const char* sql)
{
    if (Mavrin::System::LaneTurn::active() && m_wal)
    {
        std::shared_ptr<Group> group = m_group;
        std::unique_lock<std::mutex> lock(group->mutex);
        if (!group->path.empty() && !group->db.IsOpen())
        {
            try
            {
                group->db.Open(group->path);
                group->db.SetBusyTimeout(BUSY_TIMEOUT_MS);
                // The file is in WAL already: a commit survives a killed process without a sync.
                group->db.ExecuteUpdate("PRAGMA synchronous=NORMAL;");
            }
            catch (const wxSQLite3Exception& e)
            {
                logger().error(e.GetMessage());
                group->db.Close();
            }
        }
        if (group->db.IsOpen())
        {
            if (!group->open)
            {
                group->db.ExecuteUpdate("BEGIN IMMEDIATE;");
                group->open = true;
                group->owner = std::this_thread::get_id();
                Mavrin::System::LaneTurn::atEnd([group] {
                    std::lock_guard<std::mutex> end(group->mutex);
                    group->commit();
                });
            }
            // A failing statement undoes only itself; the turn's other rows stay.
            group->db.ExecuteQuery(sql).Finalize();
            return;
        }
    }
    RelaxedSync relaxed(*this);
    m_db.ExecuteQuery(sql).Finalize();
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
    closeGroup();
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
    {
        std::lock_guard<std::mutex> group(m_group->mutex);
        m_group->path = path;
    }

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
    closeGroup();
    m_db.Close();
    m_wal = false;
}

bool SqliteDB::isOpen() const
{
    return m_db.IsOpen();
}

} // namespace Misc
} // namespace Mavrin
