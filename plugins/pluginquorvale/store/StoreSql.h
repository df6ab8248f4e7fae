#ifndef MAVRIN_QUORVALE_STORESQL_H
#define MAVRIN_QUORVALE_STORESQL_H

// Helpers shared by the share store and the image cache store: statement
// texts filled only through the wrapper's formatting, and the one log line
// that a caught SQL error becomes.

#include <string>

#include <Poco/Logger.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {
namespace StoreSql {

// SQLite's code for a call the library cannot serve as asked.
const int MISUSE = 21;

// "%q" stops at a NUL byte, so such a text would silently reach SQL cut
// short (and a lookup could find another row); it is refused instead.
inline const char* argument(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        throw wxSQLite3Exception(MISUSE, "Refused a text holding a NUL byte");
    return text.c_str();
}

inline int argument(int value)
{
    return value;
}

inline long long argument(long long value)
{
    return value;
}

template <typename... Args>
const char* format(wxSQLite3StatementBuffer& buffer, const char* text, const Args&... args)
{
    return buffer.Format(text, argument(args)...);
}

inline void logError(const wxSQLite3Exception& e)
{
    Mavrin::Quorvale::logger().error(e.GetMessage());
}

inline std::string blanks(int count)
{
    return std::string(count, ' ');
}

inline std::string tabs(int count)
{
    return std::string(count, '\t');
}

} // namespace StoreSql
} // namespace Quorvale
} // namespace Mavrin

#endif
