/*
 * Result sets and prepared statements that hold a sqlite3_stmt through shared_ptr, together with
 * the binding and reading calls on them. Copying either type moves the statement out of the source
 * and leaves the source empty, so one object steps and closes it. An owned statement is finalized
 * when its last shared_ptr goes. For a result set that does not own its statement, Finalize only
 * rewinds it, so the prepared statement or kept query it came from can run again. Reads go through
 * IsNull, which requires a current row and a valid column index, so every getter throws at the end
 * of the rows.
 */
#include <cstring>

#include <sqlite3.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "misc/SQLiteErrors.h"

using Mavrin::Misc::throwSQLiteError;
using Mavrin::Misc::throwWrapperError;

namespace {

// The deleter finalizes the statement when the last shared_ptr releases it.
std::shared_ptr<sqlite3_stmt> ownedStatement(sqlite3_stmt* stmt)
{
    return std::shared_ptr<sqlite3_stmt>(stmt, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}

// A statement that somebody else finalizes.
std::shared_ptr<sqlite3_stmt> borrowedStatement(sqlite3_stmt* stmt)
{
    // The deleter does nothing; the statement's finalization is left to whoever else holds it.
    return std::shared_ptr<sqlite3_stmt>(stmt, [](sqlite3_stmt*) {});
}

} // namespace

// ---------------------------------------------------------------- result set

wxSQLite3ResultSet::wxSQLite3ResultSet() : m_db(0), m_eof(true), m_first(true), m_ownStmt(false) {}

// ownStatement picks the deleter: true finalizes on release, false only rewinds in Finalize.
wxSQLite3ResultSet::wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownStatement)
    : m_db(db), m_stmt(stmt ? (ownStatement ? ownedStatement(stmt) : borrowedStatement(stmt)) : nullptr),
      m_eof(eof), m_first(true), m_ownStmt(ownStatement)
{
}

// Shares the caller's statement with m_ownStmt false. Finalize rewinds it, and whichever holder
// releases it last runs the shared_ptr's own deleter.
wxSQLite3ResultSet::wxSQLite3ResultSet(sqlite3* db, const std::shared_ptr<sqlite3_stmt>& stmt, bool eof)
    : m_db(db), m_stmt(stmt), m_eof(eof), m_first(true), m_ownStmt(false)
{
}

// The copy takes the statement away from its source, so
// that exactly one result set steps and closes it.
wxSQLite3ResultSet::wxSQLite3ResultSet(const wxSQLite3ResultSet& other)
    : m_db(other.m_db), m_stmt(std::move(other.m_stmt)), m_eof(other.m_eof), m_first(other.m_first),
      m_ownStmt(other.m_ownStmt)
{
    // The source is emptied, so its destructor neither rewinds nor finalizes the statement that
    // now belongs to the copy.
    other.m_stmt.reset();
    other.m_ownStmt = false;
}

wxSQLite3ResultSet& wxSQLite3ResultSet::operator=(const wxSQLite3ResultSet& other)
{
    if (this != &other)
    {
        try
        {
            // The statement held until now is released first; errors are swallowed so the transfer
            // still happens.
            Finalize();
        }
        catch (...)
        {
        }
        m_db = other.m_db;
        m_stmt = std::move(other.m_stmt);
        other.m_stmt.reset();
        m_eof = other.m_eof;
        m_first = other.m_first;
        m_ownStmt = other.m_ownStmt;
        other.m_ownStmt = false;
    }
    return *this;
}

wxSQLite3ResultSet::~wxSQLite3ResultSet()
{
    try
    {
        // Errors are swallowed because destructors must not throw.
        Finalize();
    }
    catch (...)
    {
    }
}

void wxSQLite3ResultSet::checkStmt() const
{
    if (!m_stmt)
        throwWrapperError("Result set has no statement");
}

void wxSQLite3ResultSet::checkRow() const
{
    checkStmt();
    if (m_eof)
        throwWrapperError("Result set has no current row");
}

int wxSQLite3ResultSet::GetColumnCount() const
{
    checkStmt();
    return sqlite3_column_count(m_stmt.get());
}

// Two passes: an exact match wins, then a case-blind one. For example, "Id" finds column "ID" only
// if no column is named exactly "Id". Returns -1 when nothing matches.
int wxSQLite3ResultSet::FindColumnIndex(const std::string& columnName) const
{
    checkStmt();
    const int count = sqlite3_column_count(m_stmt.get());
    for (int column = 0; column < count; ++column)
    {
        const char* name = sqlite3_column_name(m_stmt.get(), column);
        if (name && columnName == name)
            return column;
    }
    // SQL names are case-blind; an exact match above wins over these.
    for (int column = 0; column < count; ++column)
    {
        const char* name = sqlite3_column_name(m_stmt.get(), column);
        if (name && sqlite3_stricmp(columnName.c_str(), name) == 0)
            return column;
    }
    return -1;
}

int wxSQLite3ResultSet::columnIndexOrThrow(const std::string& columnName) const
{
    const int column = FindColumnIndex(columnName);
    if (column < 0)
        throwWrapperError("Invalid column name: " + columnName);
    return column;
}

std::string wxSQLite3ResultSet::GetColumnName(int column) const
{
    checkStmt();
    // The index is checked against the column count, so an out-of-range column throws instead of
    // reaching SQLite.
    if (column < 0 || column >= sqlite3_column_count(m_stmt.get()))
        throwWrapperError("Invalid column index");
    const char* name = sqlite3_column_name(m_stmt.get(), column);
    return name ? name : "";
}

bool wxSQLite3ResultSet::IsNull(int column) const
{
    // Needs a current row, so each getter built on IsNull throws once the rows are exhausted.
    checkRow();
    if (column < 0 || column >= sqlite3_column_count(m_stmt.get()))
        throwWrapperError("Invalid column index");
    return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
}

bool wxSQLite3ResultSet::IsNull(const std::string& columnName) const
{
    return IsNull(columnIndexOrThrow(columnName));
}

int wxSQLite3ResultSet::GetInt(int column, int nullValue) const
{
    // A NULL gives nullValue; any other value goes through SQLite's own conversion, so the text
    // "12" reads as 12.
    return IsNull(column) ? nullValue : sqlite3_column_int(m_stmt.get(), column);
}

int wxSQLite3ResultSet::GetInt(const std::string& columnName, int nullValue) const
{
    return GetInt(columnIndexOrThrow(columnName), nullValue);
}

long long wxSQLite3ResultSet::GetInt64(int column, long long nullValue) const
{
    return IsNull(column) ? nullValue : sqlite3_column_int64(m_stmt.get(), column);
}

long long wxSQLite3ResultSet::GetInt64(const std::string& columnName, long long nullValue) const
{
    return GetInt64(columnIndexOrThrow(columnName), nullValue);
}

double wxSQLite3ResultSet::GetDouble(int column, double nullValue) const
{
    return IsNull(column) ? nullValue : sqlite3_column_double(m_stmt.get(), column);
}

double wxSQLite3ResultSet::GetDouble(const std::string& columnName, double nullValue) const
{
    return GetDouble(columnIndexOrThrow(columnName), nullValue);
}

std::string wxSQLite3ResultSet::GetStdString(int column, const std::string& nullValue) const
{
    if (IsNull(column))
        return nullValue;
    // The text is fetched before the byte count so that the count matches the text form; the
    // explicit length keeps embedded NUL bytes.
    const unsigned char* text = sqlite3_column_text(m_stmt.get(), column);
    const int length = sqlite3_column_bytes(m_stmt.get(), column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
}

std::string wxSQLite3ResultSet::GetStdString(const std::string& columnName, const std::string& nullValue) const
{
    return GetStdString(columnIndexOrThrow(columnName), nullValue);
}

const unsigned char* wxSQLite3ResultSet::GetBlob(int column, int& len) const
{
    // For NULL, len is 0 and the pointer is null. The returned pointer stays valid only until the
    // next step, reset or finalize.
    len = 0;
    if (IsNull(column))
        return 0;
    const void* blob = sqlite3_column_blob(m_stmt.get(), column);
    len = sqlite3_column_bytes(m_stmt.get(), column);
    return static_cast<const unsigned char*>(blob);
}

const unsigned char* wxSQLite3ResultSet::GetBlob(const std::string& columnName, int& len) const
{
    return GetBlob(columnIndexOrThrow(columnName), len);
}

bool wxSQLite3ResultSet::Eof() const
{
    // A result set with no statement counts as ended.
    return !m_stmt || m_eof;
}

bool wxSQLite3ResultSet::NextRow()
{
    if (!m_stmt)
        return false;
    // The query already stepped onto the first row when it ran.
    if (m_first)
    {
        m_first = false;
        // The first call only reports the row that the query already stepped onto.
        return !m_eof;
    }
    if (m_eof)
        return false;
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    // Any result other than a row ends the rows, so later calls return false without stepping.
    m_eof = true;
    if (rc == SQLITE_DONE)
        return false;
    // Read the message before the reset in Finalize can replace it.
    const std::string message = sqlite3_errmsg(m_db);
    // After an error the statement is released before the throw, so the result set keeps nothing
    // that failed.
    Finalize();
    throw wxSQLite3Exception(rc, message);
}

void wxSQLite3ResultSet::Finalize()
{
    if (!m_stmt)
        return;
    std::shared_ptr<sqlite3_stmt> stmt;
    // The statement is swapped out first, so m_stmt is empty whatever happens below; the local
    // copy releases this holder's reference on return.
    stmt.swap(m_stmt);
    // A borrowed statement is only rewound so that its owner may run it again.
    if (!m_ownStmt)
        sqlite3_reset(stmt.get());
    m_eof = true;
}

// ----------------------------------------------------------------- statement

wxSQLite3Statement::wxSQLite3Statement() : m_db(0) {}

// Takes ownership of the compiled statement, which is finalized when its last holder lets go.
wxSQLite3Statement::wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt)
    : m_db(db), m_stmt(stmt ? ownedStatement(stmt) : nullptr)
{
}

wxSQLite3Statement::wxSQLite3Statement(const wxSQLite3Statement& other)
    : m_db(other.m_db), m_stmt(std::move(other.m_stmt))
{
    // As with result sets, the copy takes the statement and the source is left unprepared.
    other.m_stmt.reset();
}

wxSQLite3Statement& wxSQLite3Statement::operator=(const wxSQLite3Statement& other)
{
    if (this != &other)
    {
        m_db = other.m_db;
        m_stmt = std::move(other.m_stmt);
        other.m_stmt.reset();
    }
    return *this;
}

wxSQLite3Statement::~wxSQLite3Statement()
{
    Finalize();
}

void wxSQLite3Statement::checkStmt() const
{
    if (!m_stmt)
        throwWrapperError("Statement is not prepared");
}

namespace {

void checkBind(sqlite3* db, int rc)
{
    if (rc != SQLITE_OK)
        throwSQLiteError(db, rc);
}

} // namespace

void wxSQLite3Statement::Bind(int param, const std::string& value)
{
    checkStmt();
    // The explicit length keeps embedded NUL bytes, and SQLITE_TRANSIENT makes SQLite copy the
    // text, so value may go away after the call.
    checkBind(m_db, sqlite3_bind_text64(m_stmt.get(), param, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

void wxSQLite3Statement::Bind(int param, const char* value)
{
    // A null pointer binds SQL NULL rather than an empty text.
    if (!value)
    {
        BindNull(param);
        return;
    }
    checkStmt();
    checkBind(m_db, sqlite3_bind_text(m_stmt.get(), param, value, -1, SQLITE_TRANSIENT));
}

void wxSQLite3Statement::Bind(int param, int value)
{
    checkStmt();
    checkBind(m_db, sqlite3_bind_int(m_stmt.get(), param, value));
}

void wxSQLite3Statement::Bind(int param, long long value)
{
    checkStmt();
    checkBind(m_db, sqlite3_bind_int64(m_stmt.get(), param, value));
}

void wxSQLite3Statement::Bind(int param, double value)
{
    checkStmt();
    checkBind(m_db, sqlite3_bind_double(m_stmt.get(), param, value));
}

void wxSQLite3Statement::Bind(int param, const unsigned char* blob, int len)
{
    checkStmt();
    if (len < 0)
        throwWrapperError("Negative blob length");
    // A zero-length blob is still a blob, never NULL.
    if (!blob || len == 0)
        checkBind(m_db, sqlite3_bind_zeroblob(m_stmt.get(), param, 0));
    else
        checkBind(m_db, sqlite3_bind_blob(m_stmt.get(), param, blob, len, SQLITE_TRANSIENT));
}

void wxSQLite3Statement::BindNull(int param)
{
    checkStmt();
    checkBind(m_db, sqlite3_bind_null(m_stmt.get(), param));
}

void wxSQLite3Statement::ClearBindings()
{
    checkStmt();
    // Every parameter goes back to NULL; Reset alone leaves bindings in place.
    checkBind(m_db, sqlite3_clear_bindings(m_stmt.get()));
}

void wxSQLite3Statement::Reset()
{
    if (m_stmt)
        sqlite3_reset(m_stmt.get());
}

int wxSQLite3Statement::ExecuteUpdate()
{
    checkStmt();
    // Rewinding first lets the same statement run again. Bindings survive, so only the changed
    // parameters need binding again.
    sqlite3_reset(m_stmt.get());
    const int rc = sqlite3_step(m_stmt.get());
    // SQLITE_ROW counts as success: a statement that returns rows has run its first step, and the
    // reset below stops it there.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
    {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_reset(m_stmt.get());
        throw wxSQLite3Exception(rc, message);
    }
    // The count comes from the connection, read before the reset.
    const int changes = sqlite3_changes(m_db);
    sqlite3_reset(m_stmt.get());
    return changes;
}

wxSQLite3ResultSet wxSQLite3Statement::ExecuteQuery()
{
    checkStmt();
    sqlite3_reset(m_stmt.get());
    const int rc = sqlite3_step(m_stmt.get());
    // The result set shares m_stmt without owning it, so its Finalize only rewinds. Calling
    // ExecuteQuery or ExecuteUpdate again resets the statement under any result set still open on
    // it.
    if (rc == SQLITE_DONE)
        return wxSQLite3ResultSet(m_db, m_stmt, true);
    if (rc == SQLITE_ROW)
        return wxSQLite3ResultSet(m_db, m_stmt, false);
    const std::string message = sqlite3_errmsg(m_db);
    sqlite3_reset(m_stmt.get());
    throw wxSQLite3Exception(rc, message);
}

void wxSQLite3Statement::Finalize()
{
    // The statement is finalized only if no result set still shares it.
    m_stmt.reset();
}
