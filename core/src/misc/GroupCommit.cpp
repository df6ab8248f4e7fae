#include "GroupCommit.h"

#include "Mavrin/System/LaneTurn.h"

namespace Mavrin {
namespace Misc {

Poco::Logger& sqliteLogger()
{
    return Poco::Logger::get("SqliteDB");
}

void GroupCommit::bindTexts(wxSQLite3Statement& statement, const std::vector<std::string>& texts)
{
    for (std::size_t text = 0; text < texts.size(); ++text)
        statement.Bind(static_cast<int>(text + 1), texts[text]);
}

GroupCommit::~GroupCommit()
{
    stopThreads();
}

void GroupCommit::setPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
}

void GroupCommit::setUpkeep(std::function<bool(wxSQLite3Database&)> upkeep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upkeep = std::move(upkeep);
}

bool GroupCommit::addToTurn(const std::string& statement, std::vector<std::string>& texts, bool holdsAnswers)
{
    std::shared_ptr<GroupCommit> group = shared_from_this();
    std::unique_lock<std::mutex> lock(m_mutex);
    open();
    if (!m_db.IsOpen())
        return false;
    Pending& pending = m_pending[std::this_thread::get_id()];
    if (pending.rows.empty())
        Mavrin::System::LaneTurn::atEnd([group] {
            std::unique_lock<std::mutex> end(group->m_mutex);
            std::map<std::thread::id, Pending>::const_iterator own = group->m_pending.find(std::this_thread::get_id());
            const bool holds = own != group->m_pending.end() && own->second.holdsAnswers;
            group->submit(end, holds ? Mavrin::System::LaneTurn::holdAnswersUntilDone() : std::function<void(int)>());
        });
    pending.rows.push_back(Row{statement, std::move(texts)});
    pending.holdsAnswers = pending.holdsAnswers || holdsAnswers;
    return true;
}

void GroupCommit::requestUpkeep()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    requestUpkeepLocked();
}

// Without the mutex: ends the writer once it wrote what is queued, then
// the checkpointer; m_stopping stays set, so neither starts again.
void GroupCommit::stopThreads()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        ending.swap(m_writer);
    }
    m_work.notify_one();
    if (ending.joinable())
        ending.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ending.swap(m_checkpointer);
    }
    m_checkpointWork.notify_one();
    if (ending.joinable())
        ending.join();
}

// Under the mutex: the calling lane's rows go to the writer.
void GroupCommit::submit(std::unique_lock<std::mutex>& lock, std::function<void(int)> done)
{
    Batch batch;
    std::map<std::thread::id, Pending>::iterator own = m_pending.find(std::this_thread::get_id());
    if (own != m_pending.end())
    {
        batch.rows.swap(own->second.rows);
        m_pending.erase(own);
    }
    if (batch.rows.empty())
    {
        lock.unlock();
        if (done)
            done(0);
        lock.lock();
        return;
    }
    batch.done = std::move(done);
    m_queue.push_back(std::move(batch));
    if (!m_writer.joinable())
        m_writer = std::thread([this] { run(); });
    m_work.notify_one();
}

// Under the mutex: waits until every handed-over row is committed.
void GroupCommit::waitDrained(std::unique_lock<std::mutex>& lock)
{
    m_drained.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

void GroupCommit::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_writer.get_id() == std::this_thread::get_id())
        return;
    submit(lock, std::function<void(int)>());
    waitDrained(lock);
}

// Under the mutex.
void GroupCommit::requestUpkeepLocked()
{
    if (!m_upkeep || m_stopping)
        return;
    open();
    if (!m_db.IsOpen())
        return;
    m_upkeepDue = true;
    if (!m_writer.joinable())
        m_writer = std::thread([this] { run(); });
    m_work.notify_one();
}

// The writer: what turns handed over meanwhile shares one transaction,
// in the order the turns ended. Once no rows wait, one step of the upkeep.
void GroupCommit::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_work.wait(lock, [this] { return m_stopping || !m_queue.empty() || m_upkeepDue; });
        m_writing = true;
        bool more = false;
        if (!m_queue.empty())
        {
            std::deque<Batch> batches;
            batches.swap(m_queue);
            lock.unlock();
            const int failure = write(batches);
            for (Batch& batch : batches)
                if (batch.done)
                    batch.done(failure);
            checkpoint();
            lock.lock();
            more = static_cast<bool>(m_upkeep);
        }
        else if (m_stopping)
        {
            m_writing = false;
            return;
        }
        else
        {
            m_upkeepDue = false;
            std::function<bool(wxSQLite3Database&)> step = m_upkeep;
            lock.unlock();
            more = step && m_db.IsOpen() && step(m_db);
            checkpoint();
            lock.lock();
        }
        m_upkeepDue = m_upkeepDue || more;
        m_writing = false;
        if (m_queue.empty())
            m_drained.notify_all();
    }
}

namespace {

// The status answers fail with when their rows are not written.
int failureStatus(const wxSQLite3Exception& e)
{
    return (e.GetErrorCode() & 0xff) == SQLITE_FULL ? 507 : 500;
}

// A row refused for the file's sake (full, read-only, I/O, locked), not for
// its own (a constraint, a type): the turn's rows are not all written.
bool fileFailure(const wxSQLite3Exception& e)
{
    switch (e.GetErrorCode() & 0xff)
    {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

} // namespace

int GroupCommit::write(const std::deque<Batch>& batches)
{
    try
    {
        m_db.ExecuteUpdate("BEGIN IMMEDIATE;");
    }
    catch (const wxSQLite3Exception& e)
    {
        sqliteLogger().error("Rows of a lane turn not written: " + e.GetMessage());
        return failureStatus(e);
    }
    int failure = 0;
    for (std::deque<Batch>::const_iterator batch = batches.begin(); batch != batches.end() && !failure; ++batch)
        for (std::vector<Row>::const_iterator row = batch->rows.begin(); row != batch->rows.end() && !failure; ++row)
        {
            // A statement failing for its own sake undoes only itself; the other rows stay.
            try
            {
                std::map<std::string, wxSQLite3Statement>::iterator statement = m_statements.find(row->statement);
                if (statement == m_statements.end())
                    statement = m_statements.emplace(row->statement, m_db.PrepareStatement(row->statement)).first;
                bindTexts(statement->second, row->texts);
                statement->second.ExecuteUpdate();
            }
            catch (const wxSQLite3Exception& e)
            {
                sqliteLogger().error("Row of a lane turn refused: " + e.GetMessage());
                if (fileFailure(e))
                    failure = failureStatus(e);
            }
        }
    try
    {
        // Failing for the file's sake, none of the turns' rows is kept (SQLite may have undone them already).
        if (!failure)
            m_db.ExecuteUpdate("COMMIT;");
    }
    catch (const wxSQLite3Exception& e)
    {
        sqliteLogger().error("Rows of a lane turn not committed: " + e.GetMessage());
        failure = failureStatus(e);
    }
    if (failure)
    {
        try
        {
            m_db.ExecuteUpdate("ROLLBACK;");
        }
        catch (const wxSQLite3Exception&)
        {
        }
    }
    return failure;
}

int GroupCommit::countFrames(void* group, sqlite3*, const char*, int frames)
{
    static_cast<GroupCommit*>(group)->m_walFrames = frames;
    return SQLITE_OK;
}

// After a commit's answers have left: every 1,000 new WAL pages (where
// SQLite would checkpoint inside the commit) the checkpointer copies the
// WAL into the file on the side. While commits keep coming that never
// completes, and only a complete checkpoint lets the WAL start again: at
// 4,000 pages the writer finishes one itself, which leaves it little to copy.
void GroupCommit::checkpoint()
{
    const int frames = m_walFrames;
    if (frames < m_nextCheckpoint - 1000)
        m_nextCheckpoint = 1000; // the WAL started again since the last one
    if (frames >= 4000)
    {
        sqlite3_wal_checkpoint_v2(m_db.GetDatabaseHandle(), 0, SQLITE_CHECKPOINT_PASSIVE, 0, 0);
        m_nextCheckpoint = 1000;
        return;
    }
    if (frames < m_nextCheckpoint)
        return;
    m_nextCheckpoint = frames + 1000;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_checkpointDue = true;
        if (!m_checkpointer.joinable())
            m_checkpointer = std::thread([this] { runCheckpoints(); });
    }
    m_checkpointWork.notify_one();
}

void GroupCommit::runCheckpoints()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_checkpointWork.wait(lock, [this] { return m_stopping || m_checkpointDue; });
        if (!m_checkpointDue)
            return;
        m_checkpointDue = false;
        const std::string file = m_path;
        lock.unlock();
        try
        {
            if (!m_checkpointDb.IsOpen() && !file.empty())
            {
                m_checkpointDb.Open(file);
                // A handle finds the file's WAL on its first read; before, a checkpoint does nothing.
                m_checkpointDb.ExecuteScalar("SELECT count(*) FROM sqlite_master;");
            }
        }
        catch (const wxSQLite3Exception& e)
        {
            sqliteLogger().error("No checkpoint of " + file + ": " + e.GetMessage());
        }
        // PASSIVE: it copies what no reader still needs and never waits for one.
        if (m_checkpointDb.IsOpen())
            sqlite3_wal_checkpoint_v2(m_checkpointDb.GetDatabaseHandle(), 0, SQLITE_CHECKPOINT_PASSIVE, 0, 0);
        lock.lock();
    }
}

// Under the mutex: opens the writer's handle on first use.
void GroupCommit::open()
{
    if (m_path.empty() || m_db.IsOpen())
        return;
    try
    {
        m_db.Open(m_path);
        m_db.SetBusyTimeout(BUSY_TIMEOUT_MS);
        // The file is in WAL already: a commit survives a killed process without a sync.
        m_db.ExecuteUpdate("PRAGMA synchronous=NORMAL;");
        sqlite3_wal_hook(m_db.GetDatabaseHandle(), &GroupCommit::countFrames, this);
    }
    catch (const wxSQLite3Exception& e)
    {
        sqliteLogger().error(e.GetMessage());
        m_db.Close();
    }
}

void GroupCommit::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Turns still under way lose no rows: they are written now.
    for (std::pair<const std::thread::id, Pending>& rows : m_pending)
        if (!rows.second.rows.empty())
            m_queue.push_back(Batch{std::move(rows.second.rows), std::function<void(int)>()});
    m_pending.clear();
    if (!m_queue.empty() && !m_writer.joinable())
        m_writer = std::thread([this] { run(); });
    lock.unlock();
    stopThreads();
    lock.lock();
    m_stopping = false;
    m_upkeepDue = false;
    m_checkpointDue = false;
    m_checkpointDb.Close();
    m_statements.clear();
    m_walFrames = 0;
    m_nextCheckpoint = 1000;
    m_db.Close();
    m_path.clear();
}

} // namespace Misc
} // namespace Mavrin
