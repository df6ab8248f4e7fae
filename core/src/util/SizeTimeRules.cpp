#include <cmath>
#include <cstdio>
#include <ctime>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/LocalDateTime.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timespan.h>

#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Util {

namespace {

bool sameDate(const std::tm& a, const Poco::DateTime& b)
{
    return a.tm_year + 1900 == b.year() && a.tm_mon + 1 == b.month() && a.tm_mday == b.day();
}

std::tm localParts(const Poco::Timestamp& at)
{
    const std::time_t seconds = at.epochTime();
    std::tm parts = std::tm();
    ::localtime_r(&seconds, &parts);
    return parts;
}

} // namespace

std::string readableFileSize(long long bytes, int decimals)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (decimals < 0)
        decimals = 0;
    if (decimals > 6)
        decimals = 6;
    const std::string sign = bytes < 0 ? "-" : "";
    // Through unsigned so that the most negative value has a magnitude too.
    const unsigned long long magnitude =
        bytes < 0 ? 0ULL - static_cast<unsigned long long>(bytes) : static_cast<unsigned long long>(bytes);
    if (magnitude < 1024)
        return sign + Poco::NumberFormatter::format(magnitude) + (magnitude == 1 ? " byte" : " bytes");

    double value = static_cast<double>(magnitude) / 1024.0;
    int unit = 0;
    const double scale = std::pow(10.0, decimals);
    // Move up a unit also when rounding would print 1024 of the smaller one.
    while (unit < 5 && std::round(value * scale) / scale >= 1024.0)
    {
        value /= 1024.0;
        ++unit;
    }
    return sign + Poco::NumberFormatter::format(value, decimals) + " " + units[unit];
}

std::string localTimeStrFromUTCStr(const std::string& utc)
{
    Poco::DateTime parsed;
    int zone = 0;
    // Poco's parser is lenient (it reads "" as year 0); only the exact stored form counts.
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, utc, parsed, zone) ||
        Poco::DateTimeFormatter::format(parsed, Poco::DateTimeFormat::SORTABLE_FORMAT) != utc)
        return utc;
    const Poco::LocalDateTime local(parsed);
    return Poco::DateTimeFormatter::format(local, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string localNiceTimeStrFromUTCTime(const Poco::Timestamp& utc)
{
    return localNiceTimeStrFromUTCTime(utc, Poco::Timestamp());
}

std::string localNiceTimeStrFromUTCTime(const Poco::Timestamp& utc, const Poco::Timestamp& now)
{
    // localtime_r, unlike Poco's LocalDateTime, does not look at the zone
    // file again for every call: a list page asks this once per file.
    const std::tm when = localParts(utc);
    const std::tm today = localParts(now);
    const Poco::DateTime todayDate(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 12);
    char text[32];
    if (sameDate(when, todayDate))
    {
        std::snprintf(text, sizeof(text), "Today %02d:%02d", when.tm_hour, when.tm_min);
        return text;
    }
    // Calendar arithmetic on the date alone, so that a daylight-saving change cannot skip a day.
    const Poco::DateTime yesterday = todayDate - Poco::Timespan(1, 0, 0, 0, 0);
    if (sameDate(when, yesterday))
    {
        std::snprintf(text, sizeof(text), "Yesterday %02d:%02d", when.tm_hour, when.tm_min);
        return text;
    }
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(text, sizeof(text), "%s %d, %d", months[when.tm_mon], when.tm_mday, when.tm_year + 1900);
    return text;
}

} // namespace Util
} // namespace Mavrin
