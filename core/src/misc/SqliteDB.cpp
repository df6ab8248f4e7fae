#include "Mavrin/Misc/SqliteDB.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/String.h>

#include "GroupCommit.h"
#include "Mavrin/System/LaneTurn.h"

namespace Mavrin {
namespace Misc {

SqliteDB::SqliteDB() : m_group(std::make_shared<GroupCommit>())
{
    std::shared_ptr<GroupCommit> group = m_group;
    m_db.SetBeforeWrite([group] { group->flush(); });
}

SqliteDB::~SqliteDB()
{
    closeDB();
}

void SqliteDB::closeGroup()
{
    m_group->close();
}

void SqliteDB::executeRelaxed(const std::string& statement, std::vector<std::string> texts, bool holdsAnswers)
{
    if (Mavrin::System::LaneTurn::active() && m_wal && m_group->addToTurn(statement, texts, holdsAnswers))
        return;
    {
        RelaxedSync relaxed(*this);
        wxSQLite3Statement prepared = m_db.PrepareStatement(statement);
        GroupCommit::bindTexts(prepared, texts);
        prepared.ExecuteUpdate();
    }
    if (m_wal)
        m_group->requestUpkeep();
}

void SqliteDB::setWriterUpkeep(std::function<bool(wxSQLite3Database&)> upkeep)
{
    m_group->setUpkeep(std::move(upkeep));
}

bool SqliteDB::openDB(const std::string& path, const std::string& key)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!key.empty())
    {
        // The key itself is never logged.
        sqliteLogger().error("Cannot open " + path + ": encryption keys are not supported (this build has no encrypted SQLite)");
        return false;
    }
    closeGroup();
    try
    {
        m_db.Open(path);
        m_db.SetBusyTimeout(GroupCommit::BUSY_TIMEOUT_MS);
        std::string mode;
        {
            wxSQLite3ResultSet result = m_db.ExecuteQuery("PRAGMA journal_mode=WAL;");
            if (result.NextRow())
                mode = Poco::toLower(result.GetStdString(0));
        }
        // An in-memory database answers "memory"; a file that cannot take WAL keeps working in its own mode.
        if (mode != "wal" && mode != "memory")
            sqliteLogger().warning("SQLite file " + path + " stays in journal mode " + mode);
        m_wal = mode == "wal";
        m_db.ExecuteUpdate("PRAGMA synchronous=FULL;");
    }
    catch (const wxSQLite3Exception& e)
    {
        sqliteLogger().error(e.GetMessage());
        m_db.Close();
        return false;
    }
    m_path = path;
    m_group->setPath(path);

    bool initialised = false;
    try
    {
        initialised = initDB();
    }
    catch (const wxSQLite3Exception& e)
    {
        sqliteLogger().error(e.GetMessage());
    }
    // The handle stays open: a store whose schema step failed still serves
    // what its file holds, and its own calls report their errors.
    if (!initialised)
        sqliteLogger().error("Initialisation of " + path + " failed");
    else if (m_wal)
    {
        // A file may come in beyond what the upkeep keeps.
        m_group->requestUpkeep();
    }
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
        sqliteLogger().error(e.GetMessage());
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
        sqliteLogger().error(e.GetMessage());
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
