/*
 * Keeps guest accounts in one SQLite file under the core data directory and answers lookups from
 * an in-memory copy. database() opens the handle, or reopens it whenever the configured path
 * differs from the open one, and prepares WAL mode, full sync, file modes and the table. recall()
 * then fills the id and name maps once per opening. Each write through withDatabase clears
 * m_known, so the next lookup rereads the table. Lookups and writes take m_mutex, while password
 * hashing and verification run outside it. Failures are logged and come back as -1, false, null or
 * an empty list.
 */
#include "data/GuestUserStore.h"

#include <sqlite3.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "Mavrin/System/Settings.h"
#include "api/PasswordHash.h"
#include "api/PrivateFile.h"

namespace Mavrin {
namespace Data {

namespace {

// Both limits count bytes, not characters, and match the texts of the reasons that isValidName and
// isValidPassword give.
const std::size_t kMaxNameBytes = 128;
const std::size_t kMaxPasswordBytes = 1024;

Poco::Logger& logger()
{
    return Poco::Logger::get("GuestUserManager");
}

// One prepared statement, finalized on every path out.
class Statement
{
public:
    // When prepare fails, SQLite leaves the handle null, and the throw skips the destructor, so
    // there is nothing to finalize.
    Statement(sqlite3* db, const char* sql) : m_db(db), m_stmt(0)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, 0) != SQLITE_OK)
            fail("prepare");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }

    void bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before step. The
        // explicit length keeps any embedded zero bytes.
        if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail("bind");
    }
    void bind(int index, int value)
    {
        if (sqlite3_bind_int(m_stmt, index, value) != SQLITE_OK)
            fail("bind");
    }
    // True while rows come; throws on an error.
    bool step()
    {
        // Any code other than ROW or DONE throws, including SQLITE_BUSY once the busy timeout has
        // run out.
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail("step");
        // Not reached, because fail always throws.
        return false;
    }
    int intColumn(int column) { return sqlite3_column_int(m_stmt, column); }
    std::string textColumn(int column)
    {
        // A NULL column gives a null pointer and becomes an empty string. The length comes from
        // sqlite3_column_bytes, so the text is not cut at a zero byte.
        const unsigned char* text = sqlite3_column_text(m_stmt, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }

private:
    void fail(const char* what)
    {
        // The message ends with SQLite's text for this connection's latest error, for example
        // "Guest store step: UNIQUE constraint failed: GUESTUSERS.NAME".
        throw Poco::DataException(std::string("Guest store ") + what + ": " + sqlite3_errmsg(m_db));
    }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

// Runs SQL that returns no rows. SQLite's own error text is preferred over the connection's, is
// freed with sqlite3_free, and ends in a Poco::DataException.
void execute(sqlite3* db, const char* sql)
{
    char* error = 0;
    if (sqlite3_exec(db, sql, 0, 0, &error) != SQLITE_OK)
    {
        std::string text = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw Poco::DataException("Guest store: " + text);
    }
}

// AUTOINCREMENT stops SQLite from handing out a deleted guest's id again. UNIQUE on NAME backs the
// nameTaken check inside the database itself.
const char* const kSchema = "CREATE TABLE IF NOT EXISTS GUESTUSERS ("
                            "ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "NAME TEXT NOT NULL UNIQUE, "
                            "PASSWORDHASH TEXT NOT NULL);";

} // namespace

// A function-local static, built on the first call and shared by every caller. Its destructor
// closes the handle when the program exits.
GuestUserStore& GuestUserStore::instance()
{
    static GuestUserStore store;
    return store;
}

GuestUserStore::GuestUserStore() : m_db(0) {}

GuestUserStore::~GuestUserStore()
{
    close();
}

// Also forgets the path and the cached guests, so the next database() call opens afresh and
// recall() rereads the table.
void GuestUserStore::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = 0;
    m_path.clear();
    m_known = false;
}

bool GuestUserStore::recall()
{
    // database() runs even when the maps are known, because a changed data directory closes the
    // handle and clears m_known, which forces a reread from the new file.
    sqlite3* db = database();
    if (!db)
        return false;
    if (m_known)
        return true;
    // The maps are built locally, so a failure partway through, caught below, leaves the current
    // maps and m_known as they were.
    std::map<int, Guest> byId;
    std::map<std::string, int> byName;
    try
    {
        Statement query(db, "SELECT ID, NAME, PASSWORDHASH FROM GUESTUSERS ORDER BY ID;");
        while (query.step())
        {
            const int id = query.intColumn(0);
            Guest& guest = byId[id];
            guest.name = query.textColumn(1);
            guest.record = query.textColumn(2);
            byName.emplace(guest.name, id);
        }
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.message());
        return false;
    }
    // Swapping hands the old contents to the locals, which drop them on return.
    m_byId.swap(byId);
    m_byName.swap(byName);
    m_known = true;
    return true;
}

sqlite3* GuestUserStore::database()
{
    // The path is rebuilt from settings on every call. If coreDataDir changes from A to B, the
    // handle for A/guests.db is closed and B/guests.db is opened.
    std::string path = Mavrin::Settings().coreDataDir() + "/guests.db";
    if (m_db && path == m_path)
        return m_db;
    close();
    try
    {
        // Only a failure matters here: when this throws, no file is opened and null is returned.
        API::PrivateFile::coreDir();
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.displayText());
        return 0;
    }
    sqlite3* db = 0;
    // FULLMUTEX puts this connection in SQLite's serialized mode, in addition to m_mutex.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, 0);
    if (rc != SQLITE_OK)
    {
        // When the open leaves no handle, sqlite3_errstr turns the return code into text.
        logger().error("Cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return 0;
    }
    // Before WAL creates its side files, so that they take the same mode.
    API::PrivateFile::restrict(path);
    try
    {
        // When another process holds the file, SQLite retries for up to 5000 ms before a step
        // fails as busy.
        sqlite3_busy_timeout(db, 5000);
        execute(db, "PRAGMA journal_mode=WAL;");
        execute(db, "PRAGMA synchronous=FULL;");
        execute(db, kSchema);
        // The empty suffix restricts the main file once more, alongside the WAL side files.
        for (const char* suffix : {"", "-wal", "-shm"})
            API::PrivateFile::restrict(path + suffix);
    }
    catch (Poco::Exception& e)
    {
        logger().error("Cannot prepare " + path + ": " + e.message());
        sqlite3_close_v2(db);
        return 0;
    }
    // The handle and path are kept only after every step has succeeded, so a half-prepared file is
    // never reused.
    m_db = db;
    m_path = path;
    return m_db;
}

bool GuestUserStore::withDatabase(const std::function<void(sqlite3*)>& work)
{
    // One lock covers both the open and the work, so a reopen cannot close the handle while a
    // write is using it.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    sqlite3* db = database();
    if (!db)
        return false;
    try
    {
        // Exceptions other than Poco::Exception pass through to the caller.
        work(db);
        return true;
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.message());
        return false;
    }
}

// The checks run in order and the first failure sets reason. For example, "a:b" passes the length
// and blank checks and stops at the colon. Sizes count bytes, so 50 three-byte UTF-8 letters make
// 150 bytes, which is too long.
bool GuestUserStore::isValidName(const std::string& name, std::string& reason)
{
    if (name.empty())
        reason = "The name is empty";
    else if (name.size() > kMaxNameBytes)
        reason = "The name is longer than 128 bytes";
    else if (name.front() == ' ' || name.back() == ' ')
        reason = "The name begins or ends with a blank";
    else if (name.find(':') != std::string::npos)
        reason = "The name holds a colon";
    else if (name == Mavrin::Settings().ownerName())
        reason = "The name is the owner's";
    else
    {
        // Bytes from 0x80 upward pass, which lets UTF-8 through. Only ASCII control characters and
        // DEL are refused.
        for (char c : name)
        {
            unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f)
            {
                reason = "The name holds a control character";
                return false;
            }
        }
        return true;
    }
    return false;
}

bool GuestUserStore::isValidPassword(const std::string& password, std::string& reason)
{
    // Only the length is checked. Blanks, colons and any other bytes are allowed.
    if (password.empty())
        reason = "The password is empty";
    else if (password.size() > kMaxPasswordBytes)
        reason = "The password is longer than 1024 bytes";
    else
        return true;
    return false;
}

bool GuestUserStore::nameTaken(sqlite3* db, const std::string& name, int exceptId)
{
    // An exceptId of -1 matches no row, so for an add any row with the name counts as a clash. An
    // update passes the guest's own id, so keeping its current name is not a clash.
    Statement query(db, "SELECT ID FROM GUESTUSERS WHERE NAME = ?1 AND ID <> ?2;");
    query.bind(1, name);
    query.bind(2, exceptId);
    return query.step();
}

int GuestUserStore::findId(const std::string& name)
{
    // Checked before taking the lock, so the owner's name never resolves to a guest, even if a
    // stored row carries it.
    if (name.empty() || name == Mavrin::Settings().ownerName())
        return -1;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!recall())
        return -1;
    const std::map<std::string, int>::const_iterator id = m_byName.find(name);
    return id == m_byName.end() ? -1 : id->second;
}

int GuestUserStore::findId(const std::string& name, const std::string& password)
{
    // add and update refuse passwords this long, so such a password can never match and is turned
    // away before the costly verify.
    if (password.size() > kMaxPasswordBytes)
        return -1;
    std::string record;
    // findStamp takes and releases the lock. verify then runs unlocked against the copied record.
    const int id = findStamp(name, record);
    // The derivation is slow on purpose; other callers must not wait behind it.
    return (id != -1 && API::PasswordHash::verify(password, record)) ? id : -1;
}

int GuestUserStore::findRememberedId(const std::string& name, const std::string& password)
{
    std::string record;
    const int id = findStamp(name, record);
    // The same lookup as findId, and the same length limit, but the check goes to isRemembered
    // instead of verify.
    return (id != -1 && password.size() <= kMaxPasswordBytes && API::PasswordHash::isRemembered(password, record)) ? id
                                                                                                               : -1;
}

int GuestUserStore::findStamp(const std::string& name, std::string& stamp)
{
    // Cleared first, so every -1 return leaves an empty stamp.
    stamp.clear();
    if (name.empty() || name == Mavrin::Settings().ownerName())
        return -1;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!recall())
        return -1;
    const std::map<std::string, int>::const_iterator id = m_byName.find(name);
    if (id == m_byName.end())
        return -1;
    // operator[] cannot insert here, because both maps are filled from the same rows.
    stamp = m_byId[id->second].record;
    return id->second;
}

bool GuestUserStore::add(GuestUser& user)
{
    std::string reason;
    // reason holds the text of whichever check fails first. A bad name skips the password check.
    if (!isValidName(user.getName(), reason) || !isValidPassword(user.getPassword(), reason))
    {
        logger().warning("Guest user not added: " + reason);
        return false;
    }
    std::string record;
    try
    {
        // Hashed before taking the lock because derivation is slow. If the name turns out to be
        // taken, the hash is simply discarded.
        record = API::PasswordHash::hash(user.getPassword());
    }
    catch (Poco::Exception& e)
    {
        logger().error("Guest user not added: " + e.displayText());
        return false;
    }
    bool added = false;
    // withDatabase's result is ignored. added stays false when the name is taken, when there is no
    // store, or when the work throws.
    withDatabase([&](sqlite3* db) {
        if (nameTaken(db, user.getName(), -1))
        {
            logger().warning("Guest user not added: the name is taken");
            return;
        }
        Statement insert(db, "INSERT INTO GUESTUSERS (NAME, PASSWORDHASH) VALUES (?1, ?2);");
        insert.bind(1, user.getName());
        insert.bind(2, record);
        insert.step();
        // Reads the new row's id. The lock keeps any other insert from running between step and
        // this call.
        user.setId(static_cast<int>(sqlite3_last_insert_rowid(db)));
        added = true;
        m_known = false;
    });
    return added;
}

bool GuestUserStore::update(const GuestUser& user)
{
    std::string reason;
    // An empty password means keeping the current one, so only a supplied password is validated
    // and hashed.
    if (!isValidName(user.getName(), reason) ||
        (!user.getPassword().empty() && !isValidPassword(user.getPassword(), reason)))
    {
        logger().warning("Guest user not updated: " + reason);
        return false;
    }
    std::string record;
    if (!user.getPassword().empty())
    {
        try
        {
            record = API::PasswordHash::hash(user.getPassword());
        }
        catch (Poco::Exception& e)
        {
            logger().error("Guest user not updated: " + e.displayText());
            return false;
        }
    }
    bool changed = false;
    withDatabase([&](sqlite3* db) {
        if (nameTaken(db, user.getName(), user.getId()))
        {
            logger().warning("Guest user not updated: the name is taken");
            return;
        }
        // With no new record, only the name changes and the stored password record stays.
        if (record.empty())
        {
            Statement change(db, "UPDATE GUESTUSERS SET NAME = ?1 WHERE ID = ?2;");
            change.bind(1, user.getName());
            change.bind(2, user.getId());
            change.step();
        }
        else
        {
            Statement change(db, "UPDATE GUESTUSERS SET NAME = ?1, PASSWORDHASH = ?2 WHERE ID = ?3;");
            change.bind(1, user.getName());
            change.bind(2, record);
            change.bind(3, user.getId());
            change.step();
        }
        // Zero only when no row has this id, since SQLite counts a matched row even if its values
        // are unchanged.
        changed = sqlite3_changes(db) > 0;
        m_known = false;
    });
    // Remembered right answers of the old password end with it.
    if (changed && !record.empty())
        API::PasswordHash::clearVerifiedCache();
    return changed;
}

boost::shared_ptr<GuestUser> GuestUserStore::get(int id)
{
    boost::shared_ptr<GuestUser> user;
    // Ids start at 1, so zero and negative ids return null without taking the lock.
    if (id < 1)
        return user;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!recall())
        return user;
    const std::map<int, Guest>::const_iterator guest = m_byId.find(id);
    if (guest != m_byId.end())
        user.reset(new GuestUser(id, guest->second.name, std::string()));
    return user;
}

bool GuestUserStore::remove(int id)
{
    if (id < 1)
        return false;
    bool removed = false;
    withDatabase([&](sqlite3* db) {
        Statement erase(db, "DELETE FROM GUESTUSERS WHERE ID = ?1;");
        erase.bind(1, id);
        erase.step();
        removed = sqlite3_changes(db) > 0;
        m_known = false;
    });
    // Clears the cache of verified passwords, just as update does after a password change.
    if (removed)
        API::PasswordHash::clearVerifiedCache();
    return removed;
}

std::vector<boost::shared_ptr<GuestUser>> GuestUserStore::all()
{
    std::vector<boost::shared_ptr<GuestUser>> users;
    // Reads straight from SQL instead of the maps, giving guests in ascending id order with empty
    // passwords.
    const bool read = withDatabase([&](sqlite3* db) {
        Statement query(db, "SELECT ID, NAME FROM GUESTUSERS ORDER BY ID;");
        while (query.step())
            users.push_back(boost::shared_ptr<GuestUser>(new GuestUser(query.intColumn(0), query.textColumn(1), "")));
    });
    // A throw partway through can leave some rows already pushed. Clearing them turns any failure
    // into an empty list rather than a partial one.
    if (!read)
        users.clear();
    return users;
}

} // namespace Data
} // namespace Mavrin
