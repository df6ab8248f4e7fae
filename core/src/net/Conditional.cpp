/*
 * Checks a request's conditional headers against a representation's entity tag and its
 * modification time in seconds. notModified decides whether a GET or HEAD may be answered 304, and
 * rangeApplies decides whether a Range may be served. Both normalise tags through opaque, which
 * keeps the quotes and drops any W/ prefix.
 */
#include "net/Conditional.h"

#include <Poco/String.h>

#include "Mavrin/Util/HTTP.h"
#include "net/RequestContext.h"

namespace Mavrin {
namespace Net {
namespace Conditional {

namespace {

// The opaque part of an entity tag ("W/" dropped), "" when the text is none.
std::string opaque(const std::string& tag, bool& weak)
{
    std::string text = Poco::trim(tag);
    // The weak flag reports whether a W/ prefix was present; the prefix itself is removed.
    weak = text.compare(0, 2, "W/") == 0;
    if (weak)
        text.erase(0, 2);
    // Unquoted text gives "", so an unquoted ETag never matches anything but "*".
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::string();
    return text;
}

} // namespace

bool notModified(const RequestContext& request, const std::string& etag, long long modifiedSeconds)
{
    if (request.method != "GET" && request.method != "HEAD")
        return false;
    // When If-None-Match is present it decides alone: If-Modified-Since is not consulted, even
    // when no tag matches.
    if (request.has("if-none-match"))
    {
        const std::string list = request.header("if-none-match");
        if (Poco::trim(list) == "*")
            return true;
        bool weak = false;
        const std::string mine = opaque(etag, weak);
        std::string::size_type start = 0;
        // Each comma-separated entry is compared in turn, and weakness is ignored on both sides,
        // so W/"x" matches "x".
        while (start < list.size())
        {
            std::string::size_type comma = list.find(',', start);
            if (comma == std::string::npos)
                comma = list.size();
            bool theirWeak = false;
            const std::string theirs = opaque(list.substr(start, comma - start), theirWeak);
            if (!mine.empty() && theirs == mine)
                return true;
            start = comma + 1;
        }
        return false;
    }
    if (request.has("if-modified-since"))
    {
        long long since = 0;
        // An unparsable date gives false; a modification time at or before the date gives 304.
        return Mavrin::Util::HTTP::parseHttpDate(request.header("if-modified-since"), since) && modifiedSeconds <= since;
    }
    return false;
}

bool rangeApplies(const RequestContext& request, const std::string& etag, long long modifiedSeconds)
{
    if (!request.has("if-range"))
        return true;
    const std::string value = Poco::trim(request.header("if-range"));
    // An If-Range that is present but empty never lets the range apply.
    if (value.empty())
        return false;
    // Quoted or W/-prefixed values are tags; anything else is read as a date, which must equal the
    // modification time to the second.
    if (value[0] == '"' || value.compare(0, 2, "W/") == 0)
    {
        bool weak = false, mineWeak = false;
        const std::string theirs = opaque(value, weak);
        // If-Range compares strongly: a weak tag never matches.
        return !weak && !theirs.empty() && theirs == opaque(etag, mineWeak) && !mineWeak;
    }
    long long date = 0;
    return Mavrin::Util::HTTP::parseHttpDate(value, date) && date == modifiedSeconds;
}

} // namespace Conditional
} // namespace Net
} // namespace Mavrin
