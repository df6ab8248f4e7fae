#ifndef MAVRIN_MISC_SQLITEDB_H
#define MAVRIN_MISC_SQLITEDB_H

#include <string>

#include <Poco/Mutex.h>

#include "Mavrin/Misc/wxSQLite3.h"

namespace Mavrin {
namespace Misc {

// Base of the stores that keep their state in one SQLite file. Owns the
// database handle (WAL, synchronous=FULL) and a recursive mutex for callers
// that need one; openDB runs initDB once the file is open.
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

protected:
    virtual bool initDB() = 0;

    wxSQLite3Database m_db;
    Poco::Mutex m_mutex; // recursive

private:
    std::string m_path;
};

} // namespace Misc
} // namespace Mavrin

#endif
