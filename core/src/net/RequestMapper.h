#ifndef MAVRIN_NET_REQUESTMAPPER_H
#define MAVRIN_NET_REQUESTMAPPER_H

#include <string>

namespace Mavrin {
namespace Net {

// The parts of a request target that decide where a request goes.
struct RequestTarget
{
    std::string rawPath; // as sent, without the query (absolute form reduced to its path)
    std::string query;   // raw query text, without "?"
    bool isApp = false;  // below /app/
    bool isCore = false; // below /core/
    std::string plugin;    // decoded <plugin> of /app/<plugin>/...
    std::string operation; // decoded rest below the plug-in ("" for /app/<plugin>)
    bool badEscape = false; // a malformed escape or a NUL byte in the path
    bool fragment = false;  // a "#" in the target, which no client sends (RFC 3986)
};

namespace RequestMapper {

RequestTarget parseTarget(const std::string& uri);
// Strict percent-decoding: false for a "%" not followed by two hex digits or a
// decoded NUL byte. "+" stays "+" in paths.
bool percentDecode(const std::string& text, std::string& decoded);
// Operation names that only the core or a plug-in itself may send.
bool isInternalOperation(const std::string& operation);
// A share address of a plug-in ("share" or "share/...").
bool isShareAddress(const std::string& operation);
// The value of one query key (decoded), "" when absent or undecodable.
std::string queryValue(const std::string& query, const std::string& key);

} // namespace RequestMapper
} // namespace Net
} // namespace Mavrin

#endif
