#ifndef MAVRIN_MISC_SQLITEDB_H
#define MAVRIN_MISC_SQLITEDB_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Mutex.h>

#include "Mavrin/Misc/wxSQLite3.h"

namespace Mavrin {
namespace Misc {

class GroupCommit;

// Base of the stores that keep their state in one SQLite file. Owns the
// database handle (WAL, synchronous=FULL), a recursive mutex for callers
// that need one, and the group commit of the relaxed writes made on lane
// turns; openDB runs initDB once the file is open.
class SqliteDB
{
public:
    SqliteDB();
    virtual ~SqliteDB();

    // Opens or creates path, then calls initDB. A non-empty key, an open
    // failure or a false initDB answer false (the failure is logged on "SqliteDB").
    bool openDB(const std::string& path, const std::string& key);
    void closeDB();
    bool isOpen() const;
    const std::string& path() const { return m_path; }
    // The handle's PRAGMA synchronous (2 = FULL); -1 when it cannot be read.
    int synchronousLevel();

protected:
    virtual bool initDB() = 0;

    // For its lifetime, commits on this handle do not wait for a disk sync
    // (synchronous=NORMAL) when the file is in WAL mode: a committed row still
    // survives a killed process, and the next FULL commit or checkpoint puts
    // it on disk too. For rows whose loss at a power cut costs little
    // (history); holds the store's mutex, so no other write runs relaxed.
    class RelaxedSync
    {
    public:
        explicit RelaxedSync(SqliteDB& store);
        ~RelaxedSync();
        RelaxedSync(const RelaxedSync&) = delete;
        RelaxedSync& operator=(const RelaxedSync&) = delete;

    private:
        SqliteDB& m_store;
        Poco::Mutex::ScopedLock m_lock;
        bool m_relaxed;
    };

    // Runs one write statement as RelaxedSync does, its parameters ?1, ?2 ...
    // bound to texts in order (SQLite applies the columns' types to them as
    // to quoted texts in the statement). On a lane's turn the
    // statement goes into one transaction with the turn's other relaxed
    // writes, on a second handle of the file, committed when the turn ends and
    // before the turn's answers leave (one WAL commit for the turn instead of
    // one per row); a write on this store's own handle commits it first.
    // With holdsAnswers false the row is a log line: the turn's answers do not
    // wait for its commit (a killed process may lose the last such rows).
    // Throws wxSQLite3Exception as the handle does.
    void executeRelaxed(const std::string& statement, std::vector<std::string> texts, bool holdsAnswers = true);

    // Work that keeps the store in shape, off every caller's path: the writer
    // thread runs it on its own handle (in WAL mode only) after an opening,
    // after each of its commits and after each relaxed write made outside a
    // lane's turn, once the rows queued meanwhile are written; it runs again
    // at once while it answers true, so each call should do one small step.
    // A write on the store's own handle waits for a step under way. Set
    // before the store is opened, and cleared (empty) before what it uses goes.
    void setWriterUpkeep(std::function<bool(wxSQLite3Database&)> upkeep);

    wxSQLite3Database m_db;
    Poco::Mutex m_mutex; // recursive

private:
    void closeGroup();

    std::string m_path;
    bool m_wal = false;
    std::shared_ptr<GroupCommit> m_group;
};

} // namespace Misc
} // namespace Mavrin

#endif
