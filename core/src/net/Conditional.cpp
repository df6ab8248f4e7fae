#include "net/Conditional.h"

#include <cstdio>

#include <ctime>

#include <Poco/String.h>

#include "net/RequestContext.h"

namespace Mavrin {
namespace Net {
namespace Conditional {

namespace {

// The opaque part of an entity tag ("W/" dropped), "" when the text is none.
std::string opaque(const std::string& tag, bool& weak)
{
    std::string text = Poco::trim(tag);
    weak = text.compare(0, 2, "W/") == 0;
    if (weak)
        text.erase(0, 2);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::string();
    return text;
}

} // namespace

bool parseHttpDate(const std::string& text, long long& seconds)
{
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string trimmed = Poco::trim(text);
    char weekday[16] = {0}, month[4] = {0}, zone[4] = {0};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    bool read = false;
    // IMF-fixdate, the obsolete RFC 850 form, asctime.
    if (std::sscanf(trimmed.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", weekday, &day, month,
                    &year, &hour, &minute, &second, zone, &used) == 8)
        read = std::string(zone) == "GMT";
    else if (std::sscanf(trimmed.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3[A-Z]%n", weekday, &day,
                         month, &year, &hour, &minute, &second, zone, &used) == 8)
    {
        read = std::string(zone) == "GMT";
        year += year < 70 ? 2000 : 1900;
    }
    else if (std::sscanf(trimmed.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour,
                         &minute, &second, &year, &used) == 7)
        read = true;
    if (!read || used != static_cast<int>(trimmed.size()))
        return false;
    int monthIndex = -1;
    for (int m = 0; m < 12; ++m)
        if (std::string(month) == MONTHS[m])
            monthIndex = m;
    if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970)
        return false;
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = monthIndex;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    seconds = static_cast<long long>(::timegm(&parts));
    return true;
}

bool notModified(const RequestContext& request, const std::string& etag, long long modifiedSeconds)
{
    if (request.method != "GET" && request.method != "HEAD")
        return false;
    if (request.has("if-none-match"))
    {
        const std::string list = request.header("if-none-match");
        if (Poco::trim(list) == "*")
            return true;
        bool weak = false;
        const std::string mine = opaque(etag, weak);
        std::string::size_type start = 0;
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
        return parseHttpDate(request.header("if-modified-since"), since) && modifiedSeconds <= since;
    }
    return false;
}

bool rangeApplies(const RequestContext& request, const std::string& etag, long long modifiedSeconds)
{
    if (!request.has("if-range"))
        return true;
    const std::string value = Poco::trim(request.header("if-range"));
    if (value.empty())
        return false;
    if (value[0] == '"' || value.compare(0, 2, "W/") == 0)
    {
        bool weak = false, mineWeak = false;
        const std::string theirs = opaque(value, weak);
        // If-Range compares strongly: a weak tag never matches.
        return !weak && !theirs.empty() && theirs == opaque(etag, mineWeak) && !mineWeak;
    }
    long long date = 0;
    return parseHttpDate(value, date) && date == modifiedSeconds;
}

} // namespace Conditional
} // namespace Net
} // namespace Mavrin
