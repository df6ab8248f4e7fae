#ifndef MAVRIN_MISC_WXSQLITE3_H
#define MAVRIN_MISC_WXSQLITE3_H

#include <functional>
#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A thin statement API on the SQLite C library in the style of wxSQLite3.
// Every failure throws wxSQLite3Exception carrying SQLite's message.

class wxSQLite3Exception
{
public:
    wxSQLite3Exception(int errorCode, const std::string& message) : m_code(errorCode), m_message(message) {}
    int GetErrorCode() const { return m_code; }
    const std::string& GetMessage() const { return m_message; }

private:
    int m_code;
    std::string m_message;
};

// SQL text built with SQLite's own printf: "%q" quotes a text, "%Q" quotes or
// writes NULL, "%d", "%lld" and "%s" as in C.
class wxSQLite3StatementBuffer
{
public:
    wxSQLite3StatementBuffer();
    ~wxSQLite3StatementBuffer();
    wxSQLite3StatementBuffer(const wxSQLite3StatementBuffer&) = delete;
    wxSQLite3StatementBuffer& operator=(const wxSQLite3StatementBuffer&) = delete;

    const char* Format(const char* format, ...);
    operator const char*() const { return m_buffer; }
    const char* GetBuffer() const { return m_buffer; }
    void Clear();

private:
    char* m_buffer;
};

class wxSQLite3ResultSet
{
public:
    wxSQLite3ResultSet();
    wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownStatement = true);
    wxSQLite3ResultSet(const wxSQLite3ResultSet& other); // takes over the statement
    wxSQLite3ResultSet& operator=(const wxSQLite3ResultSet& other);
    ~wxSQLite3ResultSet();

    int GetColumnCount() const;
    int FindColumnIndex(const std::string& columnName) const;
    std::string GetColumnName(int column) const;
    bool IsNull(int column) const;
    bool IsNull(const std::string& columnName) const;

    int GetInt(int column, int nullValue = 0) const;
    int GetInt(const std::string& columnName, int nullValue = 0) const;
    long long GetInt64(int column, long long nullValue = 0) const;
    long long GetInt64(const std::string& columnName, long long nullValue = 0) const;
    double GetDouble(int column, double nullValue = 0.0) const;
    double GetDouble(const std::string& columnName, double nullValue = 0.0) const;
    std::string GetStdString(int column, const std::string& nullValue = "") const;
    std::string GetStdString(const std::string& columnName, const std::string& nullValue = "") const;
    // Pointer into the current row, valid until the next NextRow/Finalize; len receives the size.
    const unsigned char* GetBlob(int column, int& len) const;
    const unsigned char* GetBlob(const std::string& columnName, int& len) const;

    bool Eof() const;
    // Advances to the next row; the first call gives the first row. False at the end.
    bool NextRow();
    void Finalize();

private:
    friend class wxSQLite3Statement;
    friend class wxSQLite3Database;
    // A result set of a prepared statement shares the statement, so that
    // either may go first; on Finalize it only resets it.
    wxSQLite3ResultSet(sqlite3* db, const std::shared_ptr<sqlite3_stmt>& stmt, bool eof);
    void checkStmt() const;
    void checkRow() const;
    int columnIndexOrThrow(const std::string& columnName) const;

    sqlite3* m_db;
    mutable std::shared_ptr<sqlite3_stmt> m_stmt;
    bool m_eof;
    bool m_first;
    mutable bool m_ownStmt;
};

class wxSQLite3Statement
{
public:
    wxSQLite3Statement();
    wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    wxSQLite3Statement(const wxSQLite3Statement& other); // takes over the statement
    wxSQLite3Statement& operator=(const wxSQLite3Statement& other);
    ~wxSQLite3Statement();

    // Parameters are numbered from 1.
    void Bind(int param, const std::string& value);
    void Bind(int param, const char* value);
    void Bind(int param, int value);
    void Bind(int param, long long value);
    void Bind(int param, double value);
    void Bind(int param, const unsigned char* blob, int len);
    void BindNull(int param);
    void ClearBindings();
    void Reset();

    int ExecuteUpdate();
    wxSQLite3ResultSet ExecuteQuery();
    void Finalize();

private:
    void checkStmt() const;
    sqlite3* m_db;
    mutable std::shared_ptr<sqlite3_stmt> m_stmt;
};

class wxSQLite3Database
{
public:
    wxSQLite3Database();
    ~wxSQLite3Database();
    wxSQLite3Database(const wxSQLite3Database&) = delete;
    wxSQLite3Database& operator=(const wxSQLite3Database&) = delete;

    // Opens or creates the file; a non-empty key is refused (no encryption here).
    void Open(const std::string& fileName, const std::string& key = "");
    bool IsOpen() const;
    void Close();

    int ExecuteUpdate(const std::string& sql);
    int ExecuteUpdate(const char* sql);
    int ExecuteUpdate(const wxSQLite3StatementBuffer& sql);
    wxSQLite3ResultSet ExecuteQuery(const std::string& sql);
    wxSQLite3ResultSet ExecuteQuery(const char* sql);
    wxSQLite3ResultSet ExecuteQuery(const wxSQLite3StatementBuffer& sql);
    // The first column of the first row as an int (0 when there is no row).
    int ExecuteScalar(const std::string& sql);
    int ExecuteScalar(const char* sql);
    int ExecuteScalar(const wxSQLite3StatementBuffer& sql);
    wxSQLite3Statement PrepareStatement(const std::string& sql);
    wxSQLite3Statement PrepareStatement(const char* sql);
    wxSQLite3Statement PrepareStatement(const wxSQLite3StatementBuffer& sql);

    // databaseName "" means the main database.
    bool TableExists(const std::string& tableName, const std::string& databaseName = "");
    long long GetLastRowId() const;
    int GetChanges() const;

    void Begin();
    void Commit();
    void Rollback();

    void SetBusyTimeout(int milliseconds);
    sqlite3* GetDatabaseHandle() const { return m_db; }

    // Runs before every statement of this handle that may write (so that
    // writes held open on another handle of the same file are committed
    // first); empty for none.
    void SetBeforeWrite(std::function<void()> beforeWrite);

private:
    struct KeptQueries;

    void checkDB() const;
    sqlite3_stmt* compile(const char* sql);
    std::shared_ptr<sqlite3_stmt> query(const char* sql);
    void dropKeptQueries();
    void beforeWrite();

    sqlite3* m_db;
    std::function<void()> m_beforeWrite;
    // SELECT statements kept compiled by their exact text, so that a query
    // that runs again skips SQLite's parser.
    std::shared_ptr<KeptQueries> m_kept;
};

#endif
