#ifndef MAVRIN_MISC_SQLITEERRORS_H
#define MAVRIN_MISC_SQLITEERRORS_H

#include <string>

#include <sqlite3.h>

#include "Mavrin/Misc/wxSQLite3.h"

namespace Mavrin {
namespace Misc {

// Throws wxSQLite3Exception with the connection's own message for code.
[[noreturn]] inline void throwSQLiteError(sqlite3* db, int code)
{
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw wxSQLite3Exception(code, text ? text : "unknown SQLite error");
}

[[noreturn]] inline void throwWrapperError(const std::string& message)
{
    throw wxSQLite3Exception(SQLITE_MISUSE, message);
}

} // namespace Misc
} // namespace Mavrin

#endif
