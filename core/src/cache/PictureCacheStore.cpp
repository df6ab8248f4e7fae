/*
 * Keeps cached picture bytes in one SQLite file, keyed by folder, kind and picture key, with a
 * byte budget kept on each add by evicting the oldest rows. The constructor opens the file,
 * recreating it once if it is corrupt, prepares every statement up front and sums the stored sizes
 * into m_totalBytes. Lookups and changes then reuse those statements under m_mutex, each wrapped
 * in a StatementUse that resets it afterwards. m_totalBytes follows the table after each committed
 * add or delete and is recomputed from the table when an add is rolled back.
 */
#include "cache/PictureCacheStore.h"

#include <sqlite3.h>

#include <Poco/File.h>
#include <Poco/Logger.h>

#include "Mavrin/Exception.h"

namespace Mavrin {
namespace System {

namespace {

// AUTOINCREMENT ids only grow and are never reused, and eviction in add relies on a lower id
// meaning an older row. UNIQUE is what lets INSERT OR REPLACE swap out an existing entry.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS PICTURECACHE("
    "ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    "FOLDER TEXT NOT NULL,"
    "KIND INTEGER NOT NULL,"
    "PICTUREKEY TEXT NOT NULL,"
    "STAMP TEXT NOT NULL,"
    "BYTES INTEGER NOT NULL,"
    "PICTURE BLOB NOT NULL,"
    "UNIQUE(FOLDER, KIND, PICTUREKEY))";

Poco::Logger& logger()
{
    return Poco::Logger::get("PictureCache");
}

// Leaves a prepared statement reusable whatever way the caller leaves.
class StatementUse
{
public:
    explicit StatementUse(sqlite3_stmt* statement) : m_statement(statement) {}
    // Reset makes the statement runnable again and ends any read it holds; clearing the bindings
    // drops pointers to strings bound with SQLITE_STATIC.
    ~StatementUse()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    sqlite3_stmt* operator*() const { return m_statement; }

private:
    sqlite3_stmt* m_statement;
};

void bindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // With SQLITE_STATIC, SQLite does not copy the text, so the string must outlive the step; the
    // StatementUse in each caller resets the statement before the caller's strings go away.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bindEntry(sqlite3_stmt* statement, const std::string& folder, int kind, const std::string& key)
{
    bindText(statement, 1, folder);
    sqlite3_bind_int(statement, 2, kind);
    bindText(statement, 3, key);
}

} // namespace

PictureCacheStore::PictureCacheStore(const std::string& path)
    : m_path(path), m_db(0), m_present(0), m_select(0), m_sizeOf(0), m_insert(0), m_oldest(0),
      m_deleteId(0), m_deleteKey(0), m_totalBytes(0)
{
    try
    {
        open();
    }
    catch (const Mavrin::Exception& e)
    {
        // The error code is read before close, because close frees the handle that holds it.
        int code = m_db ? sqlite3_errcode(m_db) : SQLITE_ERROR;
        close();
        if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT)
            throw;
        // Only pictures that can be made again live here, so an unreadable
        // file is replaced rather than failing every picture view for good.
        logger().error("Picture cache " + m_path + " is unreadable (" + e.message() + "); starting a new one");
        // The WAL and shared-memory files are removed as well, so the new database cannot pick up
        // the old log.
        for (const char* suffix : {"", "-wal", "-shm"})
        {
            Poco::File file(m_path + suffix);
            if (file.exists())
                file.remove();
        }
        // If this second open fails too, the exception leaves the constructor.
        open();
    }
}

PictureCacheStore::~PictureCacheStore()
{
    close();
}

void PictureCacheStore::open()
{
    // NOMUTEX turns off SQLite's own locking on this handle; m_mutex serialises every use of it
    // instead.
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, 0);
    if (rc != SQLITE_OK)
        fail("open");
    // Waits up to 5000 ms for a lock held elsewhere before a call fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    // One handle of this process uses the file: it keeps its lock, and its log
    // index lives in memory, so a lookup takes no file locks.
    exec("PRAGMA locking_mode=EXCLUSIVE");
    exec("PRAGMA journal_mode=WAL");
    // A cache: a power cut may lose the last pictures but never the file's consistency.
    exec("PRAGMA synchronous=NORMAL");
    exec(kSchema);
    prepareAll();
    recomputeTotal();
}

void PictureCacheStore::close()
{
    for (sqlite3_stmt** statement : {&m_present, &m_select, &m_sizeOf, &m_insert, &m_oldest, &m_deleteId, &m_deleteKey})
    {
        // Finalizing a null statement does nothing, so close also works after an open that failed
        // partway.
        sqlite3_finalize(*statement);
        *statement = 0;
    }
    if (m_db)
        sqlite3_close(m_db);
    m_db = 0;
}

void PictureCacheStore::prepareAll()
{
    struct
    {
        sqlite3_stmt** statement;
        const char* sql;
    } const statements[] = {
        {&m_present, "SELECT 1 FROM PICTURECACHE WHERE FOLDER=?1 AND KIND=?2 AND PICTUREKEY=?3 AND STAMP=?4"},
        {&m_select, "SELECT PICTURE FROM PICTURECACHE WHERE FOLDER=?1 AND KIND=?2 AND PICTUREKEY=?3"},
        {&m_sizeOf, "SELECT BYTES FROM PICTURECACHE WHERE FOLDER=?1 AND KIND=?2 AND PICTUREKEY=?3"},
        {&m_insert, "INSERT OR REPLACE INTO PICTURECACHE(FOLDER, KIND, PICTUREKEY, STAMP, BYTES, PICTURE) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"},
        {&m_oldest, "SELECT ID, BYTES FROM PICTURECACHE WHERE ID<?1 ORDER BY ID LIMIT 1"},
        {&m_deleteId, "DELETE FROM PICTURECACHE WHERE ID=?1"},
        {&m_deleteKey, "DELETE FROM PICTURECACHE WHERE FOLDER=?1 AND KIND=?2 AND PICTUREKEY=?3"},
    };
    // Numbered parameters let bindEntry fill ?1 to ?3 the same way in every statement.
    for (const auto& entry : statements)
    {
        if (sqlite3_prepare_v2(m_db, entry.sql, -1, entry.statement, 0) != SQLITE_OK)
            fail("prepare");
    }
}

void PictureCacheStore::recomputeTotal()
{
    // Prepared and finalized here rather than kept, since it runs only on open and after a
    // rolled-back add.
    sqlite3_stmt* statement = 0;
    if (sqlite3_prepare_v2(m_db, "SELECT COALESCE(SUM(BYTES), 0) FROM PICTURECACHE", -1, &statement, 0) != SQLITE_OK)
        fail("prepare");
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW)
        m_totalBytes = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW)
        fail("sum");
}

void PictureCacheStore::exec(const char* sql)
{
    if (sqlite3_exec(m_db, sql, 0, 0, 0) != SQLITE_OK)
        fail(sql);
}

void PictureCacheStore::fail(const char* what) const
{
    // m_db is null only when the open could not even allocate a handle.
    std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    throw Mavrin::Exception("Picture cache " + m_path + ": " + what + ": " + reason);
}

bool PictureCacheStore::isPresent(const std::string& folder, Kind kind, const std::string& key, const std::string& stamp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StatementUse use(m_present);
    bindEntry(*use, folder, kind, key);
    bindText(*use, 4, stamp);
    int rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        logger().error("Picture cache lookup failed: " + std::string(sqlite3_errmsg(m_db)));
    return false;
}

boost::shared_ptr<Mavrin::Data::RawData> PictureCacheStore::get(const std::string& folder, Kind kind,
                                                                const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StatementUse use(m_select);
    bindEntry(*use, folder, kind, key);
    int rc = sqlite3_step(*use);
    if (rc == SQLITE_ROW)
    {
        // The blob is copied into RawData before StatementUse resets the statement, after which
        // this pointer is no longer valid.
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(*use, 0));
        int length = sqlite3_column_bytes(*use, 0);
        return boost::shared_ptr<Mavrin::Data::RawData>(new Mavrin::Data::RawData(bytes, length));
    }
    if (rc != SQLITE_DONE)
        logger().error("Picture cache read failed: " + std::string(sqlite3_errmsg(m_db)));
    return boost::shared_ptr<Mavrin::Data::RawData>();
}

bool PictureCacheStore::add(const std::string& folder, Kind kind, const std::string& key,
                            const Mavrin::Data::RawData& picture, const std::string& stamp, long long maxBytes)
{
    long long bytes = static_cast<long long>(picture.getTotalBytes());
    // Empty pictures and ones larger than the whole budget are refused; that also guarantees the
    // eviction loop below can stop.
    if (bytes == 0 || bytes > maxBytes)
        return false;

    std::lock_guard<std::mutex> lock(m_mutex);
    // IMMEDIATE takes the write lock at once, so the size read, the insert and the evictions
    // commit or roll back together.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", 0, 0, 0) != SQLITE_OK)
    {
        logger().error("Picture cache write failed: " + std::string(sqlite3_errmsg(m_db)));
        return false;
    }
    try
    {
        // A working total; m_totalBytes changes only after the commit succeeds.
        long long total = m_totalBytes;
        {
            StatementUse use(m_sizeOf);
            bindEntry(*use, folder, kind, key);
            int rc = sqlite3_step(*use);
            // When the key already exists, its old size comes off the total, since INSERT OR
            // REPLACE deletes that row.
            if (rc == SQLITE_ROW)
                total -= sqlite3_column_int64(*use, 0);
            else if (rc != SQLITE_DONE)
                fail("size");
        }
        sqlite3_int64 newId;
        {
            StatementUse use(m_insert);
            bindEntry(*use, folder, kind, key);
            bindText(*use, 4, stamp);
            sqlite3_bind_int64(*use, 5, bytes);
            sqlite3_bind_blob64(*use, 6, picture.getRawData(), picture.getTotalBytes(), SQLITE_STATIC);
            if (sqlite3_step(*use) != SQLITE_DONE)
                fail("insert");
            // A replaced row is deleted and the new one gets a fresh, highest id, so a replaced
            // picture counts as the newest.
            newId = sqlite3_last_insert_rowid(m_db);
        }
        // Example: with a budget of 100 and a total of 90, replacing a 30-byte entry with 50 bytes
        // gives 90 - 30 + 50 = 110, so the loop evicts the oldest rows until the total is at most
        // 100.
        total += bytes;
        // Everything older than the new picture may go; since the picture
        // alone fits, the loop ends before it could reach it.
        while (total > maxBytes)
        {
            sqlite3_int64 oldestId;
            {
                StatementUse use(m_oldest);
                sqlite3_bind_int64(*use, 1, newId);
                // Finding no older row while still over budget counts as a failure and rolls the
                // add back.
                if (sqlite3_step(*use) != SQLITE_ROW)
                    fail("oldest");
                oldestId = sqlite3_column_int64(*use, 0);
                total -= sqlite3_column_int64(*use, 1);
            }
            StatementUse use(m_deleteId);
            sqlite3_bind_int64(*use, 1, oldestId);
            if (sqlite3_step(*use) != SQLITE_DONE)
                fail("evict");
        }
        if (sqlite3_exec(m_db, "COMMIT", 0, 0, 0) != SQLITE_OK)
            fail("commit");
        m_totalBytes = total;
        return true;
    }
    catch (const Mavrin::Exception& e)
    {
        logger().error(e.message());
        // Undoes everything since BEGIN IMMEDIATE, evictions included.
        sqlite3_exec(m_db, "ROLLBACK", 0, 0, 0);
        try
        {
            // Re-reads the sum so that m_totalBytes matches what the rollback left in the table.
            recomputeTotal();
        }
        catch (const Mavrin::Exception& again)
        {
            logger().error(again.message());
        }
        return false;
    }
}

bool PictureCacheStore::remove(const std::string& folder, Kind kind, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    long long bytes = 0;
    {
        StatementUse use(m_sizeOf);
        bindEntry(*use, folder, kind, key);
        int rc = sqlite3_step(*use);
        // No such entry, so nothing is deleted and the total is unchanged.
        if (rc == SQLITE_DONE)
            return false;
        if (rc != SQLITE_ROW)
        {
            logger().error("Picture cache delete failed: " + std::string(sqlite3_errmsg(m_db)));
            return false;
        }
        bytes = sqlite3_column_int64(*use, 0);
    }
    StatementUse use(m_deleteKey);
    bindEntry(*use, folder, kind, key);
    if (sqlite3_step(*use) != SQLITE_DONE)
    {
        logger().error("Picture cache delete failed: " + std::string(sqlite3_errmsg(m_db)));
        return false;
    }
    // Only a row that was actually deleted lowers the total.
    if (sqlite3_changes(m_db) == 0)
        return false;
    m_totalBytes -= bytes;
    return true;
}

long long PictureCacheStore::totalBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the same mutex as the writers, so a caller never sees a total in the middle of an
    // update.
    return m_totalBytes;
}

} // namespace System
} // namespace Mavrin
