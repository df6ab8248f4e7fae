/*
 * Keeps WebDAV dead properties in an SQLite table keyed by path, namespace and name, behind one
 * instance for the process. Every public method takes m_mutex and then asks database() for the
 * handle. That handle is opened lazily, reopened when the configured data folder changes, and left
 * null after a failure so the next call tries again. Paths go through trimmed() before they become
 * keys. The tree operations rewrite or delete the rows at a path and below it with one SQL
 * statement, each run in its own transaction.
 */
#include "net/DavProperties.h"

#include <sqlite3.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "Mavrin/System/Settings.h"
#include "api/PrivateFile.h"

namespace Mavrin {
namespace Net {

namespace {

// Joined to Settings().coreDataDir() in database(); in WAL mode SQLite adds -wal and -shm files
// next to it.
const char* const FILE_NAME = "webdav-properties.db";

// The primary key holds one value per path, namespace and name, so INSERT OR REPLACE in apply()
// and copyTree() overwrites an existing value instead of failing.
const char* const SCHEMA = "CREATE TABLE IF NOT EXISTS properties ("
                           " path TEXT NOT NULL, namespace TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
                           " PRIMARY KEY (path, namespace, name));";

// Rows of the path itself or below it: "path/" <= row < "path0" ("0" follows "/").
const char* const TREE = "(path = ?1 OR (path >= ?1 || '/' AND path < ?1 || '0'))";

// Store errors are logged here; callers see only the false or fallback result.
Poco::Logger& logger()
{
    return Poco::Logger::get("WebDAV");
}

// Drops trailing slashes but never the first character: "/a/b//" becomes "/a/b", "//" becomes "/",
// "/" stays "/" and "" stays "". A folder then has one key whether or not its href ended in a
// slash.
std::string trimmed(const std::string& path)
{
    std::string::size_type end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

// Owns one prepared statement for the length of a scope; the destructor finalizes it on every way
// out, including when step() throws.
class Statement
{
public:
    Statement(sqlite3* db, const std::string& sql) : m_db(db)
    {
        // A statement that fails to compile throws, and the callers' catch blocks turn that into a
        // log line and a false or fallback result.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK)
            throw Poco::DataException(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    void bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so temporaries such as the result of
        // trimmed() may end before step() runs.
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // True while a row is ready, false once the statement is done; any other result code throws
    // with the connection's message.
    bool step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw Poco::DataException(sqlite3_errmsg(m_db));
        return false;
    }
    std::string text(int column) const
    {
        // A NULL column yields an empty string; the length comes from sqlite3_column_bytes, so the
        // text is not cut at an embedded zero byte.
        const unsigned char* value = sqlite3_column_text(m_statement, column);
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                     : std::string();
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// Runs SQL that returns no rows; the error text SQLite allocates is copied and freed before the
// exception is thrown.
void execute(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
    {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw Poco::DataException(text);
    }
}

} // namespace

// A function-local static, built on the first call and then shared for the rest of the process.
DavProperties& DavProperties::instance()
{
    static DavProperties properties;
    return properties;
}

DavProperties::~DavProperties()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

// Callers hold m_mutex. The path is recomputed on every call, so a changed data folder closes the
// old handle and opens the file at the new place.
sqlite3* DavProperties::database()
{
    const std::string path = Mavrin::Settings().coreDataDir() + "/" + FILE_NAME;
    if (m_db && path == m_path)
        return m_db;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    try
    {
        // An error from this call is logged and nothing is opened; m_db stays null, so the next
        // request retries.
        API::PrivateFile::coreDir();
    }
    catch (const Poco::Exception& e)
    {
        logger().error(e.displayText());
        return nullptr;
    }
    sqlite3* db = nullptr;
    // FULLMUTEX also serializes use of the connection inside SQLite; CREATE makes the file on
    // first use.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
    {
        // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed here
        // too; a null handle means SQLite could not allocate one.
        logger().error("Cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close_v2(db);
        return nullptr;
    }
    try
    {
        API::PrivateFile::restrict(path);
        // Waits up to 5000 ms for a lock held by another connection before a statement fails as
        // busy.
        sqlite3_busy_timeout(db, 5000);
        execute(db, "PRAGMA journal_mode=WAL;");
        execute(db, SCHEMA);
        // The WAL side files exist only once SQLite has made them, so only the ones present are
        // restricted.
        for (const char* suffix : {"-wal", "-shm"})
            if (::access((path + suffix).c_str(), F_OK) == 0)
                API::PrivateFile::restrict(path + suffix);
    }
    catch (const Poco::Exception& e)
    {
        logger().error("Cannot prepare " + path + ": " + e.displayText());
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Only a fully prepared connection is kept; any failure above leaves m_db null.
    m_db = db;
    m_path = path;
    return m_db;
}

bool DavProperties::read(const std::string& path, Values& values)
{
    // Cleared before anything can fail, so a false return leaves values empty.
    values.clear();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    sqlite3* db = database();
    if (!db)
        return false;
    try
    {
        Statement select(db, "SELECT namespace, name, value FROM properties WHERE path = ?1;");
        select.bind(1, trimmed(path));
        while (select.step())
            values[DavXml::PropName{select.text(0), select.text(1)}] = select.text(2);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger().error("Cannot read properties of " + path + ": " + e.displayText());
        return false;
    }
}

// Counts only rows strictly below folder, not the folder's own. When the store cannot answer, the
// result is true, so a caller that skips reads on false still reads each member.
bool DavProperties::anyBelow(const std::string& folder)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    sqlite3* db = database();
    if (!db)
        return true;
    try
    {
        Statement select(db, "SELECT 1 FROM properties WHERE path >= ?1 || '/' AND path < ?1 || '0' LIMIT 1;");
        select.bind(1, trimmed(folder));
        return select.step();
    }
    catch (const Poco::Exception& e)
    {
        logger().error("Cannot read properties below " + folder + ": " + e.displayText());
        return true;
    }
}

bool DavProperties::apply(const std::string& path, const std::vector<DavXml::PropPatchStep>& steps)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    sqlite3* db = database();
    if (!db)
        return false;
    const std::string key = trimmed(path);
    try
    {
        // IMMEDIATE takes the write lock at once, so any busy wait happens here rather than
        // partway through the steps.
        execute(db, "BEGIN IMMEDIATE;");
        try
        {
            // Steps run in the order given, and a later step on the same name overrides an earlier
            // one: a set followed by a remove of one name leaves no row.
            for (const DavXml::PropPatchStep& step : steps)
            {
                Statement change(db, step.set ? "INSERT OR REPLACE INTO properties (path, namespace, name, value)"
                                                " VALUES (?1, ?2, ?3, ?4);"
                                              : "DELETE FROM properties WHERE path = ?1 AND namespace = ?2 AND"
                                                " name = ?3;");
                change.bind(1, key);
                change.bind(2, step.name.ns);
                change.bind(3, step.name.name);
                if (step.set)
                    change.bind(4, step.value);
                change.step();
            }
            execute(db, "COMMIT;");
        }
        catch (...)
        {
            // Any exception, of any type, undoes the steps already made before it is rethrown to
            // the logging catch. A false return therefore means nothing changed.
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            throw;
        }
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger().error("Cannot change properties of " + path + ": " + e.displayText());
        return false;
    }
}

// Values bind as ?1, ?2 and so on, in order, to a single statement run in its own transaction. A
// failure is logged; copyTree, moveTree and removeTree ignore the result.
bool DavProperties::run(const std::string& sql, const std::vector<std::string>& values)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    sqlite3* db = database();
    if (!db)
        return false;
    try
    {
        execute(db, "BEGIN IMMEDIATE;");
        try
        {
            Statement statement(db, sql);
            for (std::size_t i = 0; i < values.size(); ++i)
                statement.bind(static_cast<int>(i + 1), values[i]);
            statement.step();
            execute(db, "COMMIT;");
        }
        catch (...)
        {
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            throw;
        }
        return true;
    }
    catch (const Poco::Exception& e)
    {
        logger().error("Property store: " + e.displayText());
        return false;
    }
}

// The target's old rows are removed first, in their own transaction. Paths are rewritten by
// prefix: with from "/a" and to "/b", the row "/a/x" becomes "/b" plus substr("/a/x", 3), which is
// "/b/x".
void DavProperties::copyTree(const std::string& from, const std::string& to, bool withMembers)
{
    removeTree(to);
    run(std::string("INSERT OR REPLACE INTO properties (path, namespace, name, value)"
                    " SELECT ?2 || substr(path, length(?1) + 1), namespace, name, value FROM properties WHERE ") +
            (withMembers ? TREE : "path = ?1") + ";",
        {trimmed(from), trimmed(to)});
}

void DavProperties::moveTree(const std::string& from, const std::string& to)
{
    // UPDATE OR REPLACE lets a moved row displace a row already at its new key instead of aborting
    // the statement.
    removeTree(to);
    run(std::string("UPDATE OR REPLACE properties SET path = ?2 || substr(path, length(?1) + 1) WHERE ") + TREE + ";",
        {trimmed(from), trimmed(to)});
}

void DavProperties::removeTree(const std::string& path)
{
    // Deletes the path's own rows and the rows below it, as the TREE condition selects them.
    run(std::string("DELETE FROM properties WHERE ") + TREE + ";", {trimmed(path)});
}

} // namespace Net
} // namespace Mavrin
