/*
 * Wraps one raw SQLite connection: it opens the connection in serialized mode with extended result
 * codes, runs text or compiled statements, and keeps up to 32 compiled plain SELECT statements for
 * reuse. Every compiled statement that can write passes through compile, which first runs the
 * before-write hook; text run by ExecuteUpdate runs the hook every time. query hands statements
 * out as shared_ptrs. Their deleter rewinds a kept statement and marks it free, and finalizes any
 * other statement. Close drops the free kept statements, then closes with close_v2.
 */
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

#include <sqlite3.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "misc/SQLiteErrors.h"

using Mavrin::Misc::throwSQLiteError;
using Mavrin::Misc::throwWrapperError;

namespace {

// No SQLite allocation counts: they take one lock for the whole process on
// every allocation, which the threads of the stores then contend for. Set
// before the library starts, which is before main.
[[maybe_unused]] const int noAllocationCounts = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// The deleter finalizes the statement when its last user lets go; used for statements that are not
// kept.
std::shared_ptr<sqlite3_stmt> finalizedAtEnd(sqlite3_stmt* stmt)
{
    return std::shared_ptr<sqlite3_stmt>(stmt, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}

// Only plain SELECT texts are kept; anything else compiles each time as before.
bool keepable(const char* sql)
{
    // Leading whitespace is skipped, so "  SELECT ..." is still keepable.
    while (std::isspace(static_cast<unsigned char>(*sql)))
        ++sql;
    // The prefix test ignores case, and texts longer than 2048 bytes are never kept. query also
    // checks that the statement is read-only before keeping it.
    return sqlite3_strnicmp(sql, "select", 6) == 0 && std::strlen(sql) <= 2048;
}

} // namespace

// Held by shared_ptr so the deleters of handed-out statements can hold a weak_ptr and see when the
// database object is gone.
struct wxSQLite3Database::KeptQueries
{
    // Once 32 entries exist, the free entry used least recently is finalized to make room.
    static constexpr size_t limit = 32;
    struct Entry
    {
        std::string sql;
        sqlite3_stmt* stmt;
        // A busy entry is handed out: it is never given to a second user, never evicted and never
        // finalized by dropKeptQueries.
        bool busy;
        // The clock value at the last hand-out; the smallest used value among free entries marks
        // the eviction choice.
        unsigned long long used;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    unsigned long long clock = 0;
};

// ---------------------------------------------------------- statement buffer

wxSQLite3StatementBuffer::wxSQLite3StatementBuffer() : m_buffer(0) {}

wxSQLite3StatementBuffer::~wxSQLite3StatementBuffer()
{
    Clear();
}

// Frees the sqlite3_vmprintf text; after this GetBuffer has nothing to return.
void wxSQLite3StatementBuffer::Clear()
{
    if (m_buffer)
    {
        sqlite3_free(m_buffer);
        m_buffer = 0;
    }
}

// The SQLite printf accepts %q and %w for quoting. The earlier text is freed first, so the
// returned pointer stays valid until the next Format or Clear.
const char* wxSQLite3StatementBuffer::Format(const char* format, ...)
{
    Clear();
    va_list args;
    va_start(args, format);
    m_buffer = sqlite3_vmprintf(format, args);
    va_end(args);
    // sqlite3_vmprintf returns null only when it cannot allocate.
    if (!m_buffer)
        throw wxSQLite3Exception(SQLITE_NOMEM, "Cannot format the SQL statement");
    return m_buffer;
}

// ------------------------------------------------------------------ database

wxSQLite3Database::wxSQLite3Database() : m_db(0), m_kept(std::make_shared<KeptQueries>()) {}

wxSQLite3Database::~wxSQLite3Database()
{
    Close();
}

void wxSQLite3Database::Open(const std::string& fileName, const std::string& key)
{
    if (!key.empty())
        throwWrapperError("Cannot open " + fileName +
                          ": encryption keys are not supported (this build has no encrypted SQLite)");
    // Closing first drops the old handle's free kept statements before the new handle replaces it.
    Close();
    sqlite3* db = 0;
    // Serialized mode: the stores share one handle between delivery threads and workers.
    const int rc = sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, 0);
    if (rc != SQLITE_OK)
    {
        // sqlite3_open_v2 may hand back a handle even on failure; its message is read before that
        // handle is closed.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw wxSQLite3Exception(rc, "Cannot open " + fileName + ": " + message);
    }
    // Errors now carry extended codes, e.g. SQLITE_IOERR_WRITE rather than SQLITE_IOERR; comparing
    // with a primary code needs code & 0xff.
    sqlite3_extended_result_codes(db, 1);
    m_db = db;
}

bool wxSQLite3Database::IsOpen() const
{
    return m_db != 0;
}

void wxSQLite3Database::Close()
{
    // The free kept statements are finalized while m_db is still valid.
    dropKeptQueries();
    if (m_db)
    {
        // close_v2 defers the close until statements still held elsewhere are finalized.
        sqlite3_close_v2(m_db);
        m_db = 0;
    }
}

void wxSQLite3Database::checkDB() const
{
    if (!m_db)
        throwWrapperError("Database is not open");
}

// A prepare failure throws with the connection's message. For a statement that can write, the
// before-write hook runs before the statement is returned.
sqlite3_stmt* wxSQLite3Database::compile(const char* sql)
{
    checkDB();
    if (!sql)
        throwWrapperError("Empty SQL statement");
    sqlite3_stmt* stmt = 0;
    const int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, 0);
    if (rc != SQLITE_OK)
        throwSQLiteError(m_db, rc);
    // Text holding only whitespace or a comment prepares without error but yields no statement.
    if (!stmt)
        throwWrapperError("Empty SQL statement");
    // If the hook throws, the compiled statement is finalized so that it does not leak.
    if (m_beforeWrite && !sqlite3_stmt_readonly(stmt))
    {
        try
        {
            beforeWrite();
        }
        catch (...)
        {
            sqlite3_finalize(stmt);
            throw;
        }
    }
    return stmt;
}

void wxSQLite3Database::SetBeforeWrite(std::function<void()> beforeWrite)
{
    m_beforeWrite = std::move(beforeWrite);
}

void wxSQLite3Database::beforeWrite()
{
    if (m_beforeWrite)
        m_beforeWrite();
}

int wxSQLite3Database::ExecuteUpdate(const std::string& sql)
{
    return ExecuteUpdate(sql.c_str());
}

int wxSQLite3Database::ExecuteUpdate(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteUpdate(sql.GetBuffer());
}

// The hook runs here for any text, reads included, because the text is never compiled in this
// method to learn what it does.
int wxSQLite3Database::ExecuteUpdate(const char* sql)
{
    checkDB();
    if (!sql)
        throwWrapperError("Empty SQL statement");
    beforeWrite();
    char* error = 0;
    // sqlite3_exec runs every statement of the text, as scripts like "DELETE ...; VACUUM;" expect.
    const int rc = sqlite3_exec(m_db, sql, 0, 0, &error);
    if (rc != SQLITE_OK)
    {
        // The message from sqlite3_exec is preferred and freed before the throw; the result is the
        // change count of the last completed statement.
        const std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw wxSQLite3Exception(rc, message);
    }
    return sqlite3_changes(m_db);
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const std::string& sql)
{
    return ExecuteQuery(sql.c_str());
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteQuery(sql.GetBuffer());
}

// The first step happens here, so the result set starts on its first row or already at its end;
// NextRow's m_first flag accounts for this.
wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const char* sql)
{
    std::shared_ptr<sqlite3_stmt> stmt = query(sql);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE)
        return wxSQLite3ResultSet(m_db, stmt, true);
    if (rc == SQLITE_ROW)
        return wxSQLite3ResultSet(m_db, stmt, false);
    // On failure, stmt is released as the exception leaves, so a kept statement goes back rewound
    // through giveBack.
    const std::string message = sqlite3_errmsg(m_db);
    throw wxSQLite3Exception(rc, message);
}

// A kept statement goes back to the kept ones, rewound, when its last user
// lets go; one whose handle was closed meanwhile, or never kept, is finalized.
std::shared_ptr<sqlite3_stmt> wxSQLite3Database::query(const char* sql)
{
    checkDB();
    if (!sql)
        throwWrapperError("Empty SQL statement");
    const bool keep = keepable(sql);
    std::weak_ptr<KeptQueries> kept = m_kept;
    auto giveBack = [kept](sqlite3_stmt* stmt) {
        // Rewinding before the statement is reused or finalized ends its run, so an idle kept
        // statement holds no read transaction open.
        sqlite3_reset(stmt);
        if (std::shared_ptr<KeptQueries> queries = kept.lock())
        {
            std::lock_guard<std::mutex> lock(queries->mutex);
            // No entry is found when Close dropped the list while this statement was busy, so it
            // is finalized here instead.
            for (KeptQueries::Entry& entry : queries->entries)
                if (entry.stmt == stmt)
                {
                    entry.busy = false;
                    return;
                }
        }
        sqlite3_finalize(stmt);
    };
    if (keep)
    {
        std::lock_guard<std::mutex> lock(m_kept->mutex);
        // Busy entries are skipped: if two threads run the same text at once, the second one
        // compiles a fresh statement.
        for (KeptQueries::Entry& entry : m_kept->entries)
            if (!entry.busy && entry.sql == sql)
            {
                entry.busy = true;
                entry.used = ++m_kept->clock;
                return std::shared_ptr<sqlite3_stmt>(entry.stmt, giveBack);
            }
    }
    sqlite3_stmt* stmt = compile(sql);
    if (!keep || !sqlite3_stmt_readonly(stmt))
        return finalizedAtEnd(stmt);
    std::lock_guard<std::mutex> lock(m_kept->mutex);
    std::vector<KeptQueries::Entry>& entries = m_kept->entries;
    // Example: with 32 entries, the free entry with the smallest used value is finalized and
    // erased. If all 32 are busy, the new statement is handed out unkept.
    if (entries.size() >= KeptQueries::limit)
    {
        auto oldest = entries.end();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            if (!entry->busy && (oldest == entries.end() || entry->used < oldest->used))
                oldest = entry;
        if (oldest == entries.end())
            return finalizedAtEnd(stmt);
        sqlite3_finalize(oldest->stmt);
        entries.erase(oldest);
    }
    // A new entry starts busy because it goes straight to the caller.
    entries.push_back(KeptQueries::Entry{sql, stmt, true, ++m_kept->clock});
    return std::shared_ptr<sqlite3_stmt>(stmt, giveBack);
}

// Statements still in use are left to their users, who finalize them.
void wxSQLite3Database::dropKeptQueries()
{
    // Busy entries leave the list unfinalized; their giveBack later finds no entry and finalizes
    // them.
    std::lock_guard<std::mutex> lock(m_kept->mutex);
    for (KeptQueries::Entry& entry : m_kept->entries)
        if (!entry.busy)
            sqlite3_finalize(entry.stmt);
    m_kept->entries.clear();
}

int wxSQLite3Database::ExecuteScalar(const std::string& sql)
{
    return ExecuteScalar(sql.c_str());
}

int wxSQLite3Database::ExecuteScalar(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteScalar(sql.GetBuffer());
}

int wxSQLite3Database::ExecuteScalar(const char* sql)
{
    wxSQLite3ResultSet result = ExecuteQuery(sql);
    // Returns 0 when there is no row or no column, and GetInt's null value also turns NULL into 0.
    if (result.Eof() || result.GetColumnCount() < 1)
        return 0;
    return result.GetInt(0, 0);
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const std::string& sql)
{
    return PrepareStatement(sql.c_str());
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const wxSQLite3StatementBuffer& sql)
{
    return PrepareStatement(sql.GetBuffer());
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const char* sql)
{
    return wxSQLite3Statement(m_db, compile(sql));
}

bool wxSQLite3Database::TableExists(const std::string& tableName, const std::string& databaseName)
{
    wxSQLite3StatementBuffer sql;
    // Table names are case-blind in SQLite; "=" avoids LIKE's wildcards in names such as PLUGIN_CONFIG.
    if (databaseName.empty())
        sql.Format("SELECT count(*) FROM main.sqlite_master WHERE type='table' AND name='%q' COLLATE NOCASE;",
                   tableName.c_str());
    else
        sql.Format("SELECT count(*) FROM \"%w\".sqlite_master WHERE type='table' AND name='%q' COLLATE NOCASE;",
                   databaseName.c_str(), tableName.c_str());
    return ExecuteScalar(sql) > 0;
}

long long wxSQLite3Database::GetLastRowId() const
{
    checkDB();
    return sqlite3_last_insert_rowid(m_db);
}

int wxSQLite3Database::GetChanges() const
{
    checkDB();
    return sqlite3_changes(m_db);
}

void wxSQLite3Database::Begin()
{
    // Begin, Commit and Rollback go through ExecuteUpdate, so each of them also runs the
    // before-write hook.
    ExecuteUpdate("BEGIN TRANSACTION;");
}

void wxSQLite3Database::Commit()
{
    ExecuteUpdate("COMMIT TRANSACTION;");
}

void wxSQLite3Database::Rollback()
{
    ExecuteUpdate("ROLLBACK TRANSACTION;");
}

void wxSQLite3Database::SetBusyTimeout(int milliseconds)
{
    checkDB();
    // After this, a locked file is retried for up to the given time before SQLITE_BUSY is
    // returned.
    sqlite3_busy_timeout(m_db, milliseconds);
}
