#include "Mavrin/Misc/SqliteDB.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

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

void bindTexts(wxSQLite3Statement& statement, const std::vector<std::string>& texts)
{
    for (std::size_t text = 0; text < texts.size(); ++text)
        statement.Bind(static_cast<int>(text + 1), texts[text]);
}

} // namespace

// The relaxed writes of lane turns: a second handle of the file, written by
// a thread of its own, so that a lane hands its turn's rows over and goes on.
// The rows of a turn are one transaction; the turn's answers leave once it is
// committed, so an answered row survives a killed process. Shared with the
// turns' end work, which may outlive the store.
struct SqliteDB::Group
{
    struct Row
    {
        std::string statement;
        std::vector<std::string> texts;
    };
    struct Batch
    {
        std::vector<Row> rows;
        std::function<void()> done; // lets the turn's answers go
    };

    std::mutex mutex;
    std::string path; // empty while the store is closed
    wxSQLite3Database db; // the writer's; opened by the first lane that needs it
    // The writer's statements, compiled once per text.
    std::map<std::string, wxSQLite3Statement> statements;
    // WAL frames after the writer's last commit; it checkpoints once its
    // answers are gone rather than inside the commit.
    int walFrames = 0;
    int nextCheckpoint = 1000; // the WAL size that asks the checkpointer next
    // Rows of turns under way, by lane thread.
    std::map<std::thread::id, std::vector<Row>> pending;
    std::deque<Batch> queue;
    // The store's upkeep, run by the writer after its commits (see setWriterUpkeep).
    std::function<bool(wxSQLite3Database&)> upkeep;
    bool upkeepDue = false;
    bool writing = false;
    bool stopping = false;
    std::condition_variable work;
    std::condition_variable drained;
    std::thread writer;
    // The WAL checkpoint, on a thread and handle of its own: copying the WAL
    // into the file and its syncs would hold up the next turns' commits.
    wxSQLite3Database checkpointDb;
    bool checkpointDue = false;
    std::condition_variable checkpointWork;
    std::thread checkpointer;

    ~Group()
    {
        stopThreads();
    }

    // Without the mutex: ends the writer once it wrote what is queued, then
    // the checkpointer; stopping stays set, so neither starts again.
    void stopThreads()
    {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            ending.swap(writer);
        }
        work.notify_one();
        if (ending.joinable())
            ending.join();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending.swap(checkpointer);
        }
        checkpointWork.notify_one();
        if (ending.joinable())
            ending.join();
    }

    // Under mutex: the calling lane's rows go to the writer.
    void submit(std::unique_lock<std::mutex>& lock, std::function<void()> done)
    {
        Batch batch;
        std::map<std::thread::id, std::vector<Row>>::iterator own = pending.find(std::this_thread::get_id());
        if (own != pending.end())
        {
            batch.rows.swap(own->second);
            pending.erase(own);
        }
        if (batch.rows.empty())
        {
            lock.unlock();
            if (done)
                done();
            lock.lock();
            return;
        }
        batch.done = std::move(done);
        queue.push_back(std::move(batch));
        if (!writer.joinable())
            writer = std::thread([this] { run(); });
        work.notify_one();
    }

    // Under mutex: waits until every handed-over row is committed.
    void waitDrained(std::unique_lock<std::mutex>& lock)
    {
        drained.wait(lock, [this] { return queue.empty() && !writing; });
    }

    // Before a write on the store's own handle, on any thread: the rows
    // handed over so far (and the calling lane's own) are committed first,
    // so that the write comes after them, as it does in the calling order.
    void flush()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (writer.get_id() == std::this_thread::get_id())
            return;
        submit(lock, std::function<void()>());
        waitDrained(lock);
    }

    // Under mutex: the writer runs the upkeep soon.
    void requestUpkeep()
    {
        if (!upkeep || stopping)
            return;
        open();
        if (!db.IsOpen())
            return;
        upkeepDue = true;
        if (!writer.joinable())
            writer = std::thread([this] { run(); });
        work.notify_one();
    }

    // The writer: what turns handed over meanwhile shares one transaction,
    // in the order the turns ended. Once no rows wait, one step of the upkeep.
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            work.wait(lock, [this] { return stopping || !queue.empty() || upkeepDue; });
            writing = true;
            bool more = false;
            if (!queue.empty())
            {
                std::deque<Batch> batches;
                batches.swap(queue);
                lock.unlock();
                write(batches);
                for (Batch& batch : batches)
                    if (batch.done)
                        batch.done();
                checkpoint();
                lock.lock();
                more = static_cast<bool>(upkeep);
            }
            else if (stopping)
            {
                writing = false;
                return;
            }
            else
            {
                upkeepDue = false;
                std::function<bool(wxSQLite3Database&)> step = upkeep;
                lock.unlock();
                more = step && db.IsOpen() && step(db);
                checkpoint();
                lock.lock();
            }
            upkeepDue = upkeepDue || more;
            writing = false;
            if (queue.empty())
                drained.notify_all();
        }
    }

    void write(const std::deque<Batch>& batches)
    {
        try
        {
            db.ExecuteUpdate("BEGIN IMMEDIATE;");
        }
        catch (const wxSQLite3Exception& e)
        {
            logger().error("Rows of a lane turn not written: " + e.GetMessage());
            return;
        }
        for (const Batch& batch : batches)
            for (const Row& row : batch.rows)
            {
                // A failing statement undoes only itself; the other rows stay.
                try
                {
                    std::map<std::string, wxSQLite3Statement>::iterator statement = statements.find(row.statement);
                    if (statement == statements.end())
                        statement = statements.emplace(row.statement, db.PrepareStatement(row.statement)).first;
                    bindTexts(statement->second, row.texts);
                    statement->second.ExecuteUpdate();
                }
                catch (const wxSQLite3Exception& e)
                {
                    logger().error("Row of a lane turn refused: " + e.GetMessage());
                }
            }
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

    static int countFrames(void* group, sqlite3*, const char*, int frames)
    {
        static_cast<Group*>(group)->walFrames = frames;
        return SQLITE_OK;
    }

    // After a commit's answers have left: every 1,000 new WAL pages (where
    // SQLite would checkpoint inside the commit) the checkpointer copies the
    // WAL into the file on the side. While commits keep coming that never
    // completes, and only a complete checkpoint lets the WAL start again: at
    // 4,000 pages the writer finishes one itself, which leaves it little to copy.
    void checkpoint()
    {
        const int frames = walFrames;
        if (frames < nextCheckpoint - 1000)
            nextCheckpoint = 1000; // the WAL started again since the last one
        if (frames >= 4000)
        {
            sqlite3_wal_checkpoint_v2(db.GetDatabaseHandle(), 0, SQLITE_CHECKPOINT_PASSIVE, 0, 0);
            nextCheckpoint = 1000;
            return;
        }
        if (frames < nextCheckpoint)
            return;
        nextCheckpoint = frames + 1000;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            checkpointDue = true;
            if (!checkpointer.joinable())
                checkpointer = std::thread([this] { runCheckpoints(); });
        }
        checkpointWork.notify_one();
    }

    void runCheckpoints()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            checkpointWork.wait(lock, [this] { return stopping || checkpointDue; });
            if (!checkpointDue)
                return;
            checkpointDue = false;
            const std::string file = path;
            lock.unlock();
            try
            {
                if (!checkpointDb.IsOpen() && !file.empty())
                {
                    checkpointDb.Open(file);
                    // A handle finds the file's WAL on its first read; before, a checkpoint does nothing.
                    checkpointDb.ExecuteScalar("SELECT count(*) FROM sqlite_master;");
                }
            }
            catch (const wxSQLite3Exception& e)
            {
                logger().error("No checkpoint of " + file + ": " + e.GetMessage());
            }
            // PASSIVE: it copies what no reader still needs and never waits for one.
            if (checkpointDb.IsOpen())
                sqlite3_wal_checkpoint_v2(checkpointDb.GetDatabaseHandle(), 0, SQLITE_CHECKPOINT_PASSIVE, 0, 0);
            lock.lock();
        }
    }

    // Under mutex: opens the writer's handle on first use.
    void open()
    {
        if (path.empty() || db.IsOpen())
            return;
        try
        {
            db.Open(path);
            db.SetBusyTimeout(BUSY_TIMEOUT_MS);
            // The file is in WAL already: a commit survives a killed process without a sync.
            db.ExecuteUpdate("PRAGMA synchronous=NORMAL;");
            sqlite3_wal_hook(db.GetDatabaseHandle(), &Group::countFrames, this);
        }
        catch (const wxSQLite3Exception& e)
        {
            logger().error(e.GetMessage());
            db.Close();
        }
    }

    // Writes what is left, ends the writer (the upkeep waits for the next
    // opening) and closes the handle.
    void close()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Turns still under way lose no rows: they are written now.
        for (std::pair<const std::thread::id, std::vector<Row>>& rows : pending)
            if (!rows.second.empty())
                queue.push_back(Batch{std::move(rows.second), std::function<void()>()});
        pending.clear();
        if (!queue.empty() && !writer.joinable())
            writer = std::thread([this] { run(); });
        lock.unlock();
        stopThreads();
        lock.lock();
        stopping = false;
        upkeepDue = false;
        checkpointDue = false;
        checkpointDb.Close();
        statements.clear();
        walFrames = 0;
        nextCheckpoint = 1000;
        db.Close();
        path.clear();
    }
};

SqliteDB::SqliteDB() : m_group(std::make_shared<Group>())
{
    std::shared_ptr<Group> group = m_group;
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

void SqliteDB::executeRelaxed(const std::string& statement, std::vector<std::string> texts)
{
    if (Mavrin::System::LaneTurn::active() && m_wal)
    {
        std::shared_ptr<Group> group = m_group;
        std::unique_lock<std::mutex> lock(group->mutex);
        group->open();
        if (group->db.IsOpen())
        {
            std::vector<Group::Row>& rows = group->pending[std::this_thread::get_id()];
            if (rows.empty())
                Mavrin::System::LaneTurn::atEnd([group] {
                    std::unique_lock<std::mutex> end(group->mutex);
                    group->submit(end, Mavrin::System::LaneTurn::holdAnswersUntil());
                });
            rows.push_back(Group::Row{statement, std::move(texts)});
            return;
        }
    }
    {
        RelaxedSync relaxed(*this);
        wxSQLite3Statement prepared = m_db.PrepareStatement(statement);
        bindTexts(prepared, texts);
        prepared.ExecuteUpdate();
    }
    if (m_wal)
    {
        std::lock_guard<std::mutex> lock(m_group->mutex);
        m_group->requestUpkeep();
    }
}

void SqliteDB::setWriterUpkeep(std::function<bool(wxSQLite3Database&)> upkeep)
{
    std::lock_guard<std::mutex> lock(m_group->mutex);
    m_group->upkeep = std::move(upkeep);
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
    else if (m_wal)
    {
        // A file may come in beyond what the upkeep keeps.
        std::lock_guard<std::mutex> group(m_group->mutex);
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
