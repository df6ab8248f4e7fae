#include <cmath>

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

template <class A, class B> bool sameDate(const A& a, const B& b)
{
    return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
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
    const Poco::LocalDateTime when{Poco::DateTime(utc)};
    const Poco::LocalDateTime today{Poco::DateTime(now)};
    if (sameDate(when, today))
        return "Today " + Poco::DateTimeFormatter::format(when, "%H:%M");
    // Calendar arithmetic on the date alone, so that a daylight-saving change cannot skip a day.
    const Poco::DateTime yesterday =
        Poco::DateTime(today.year(), today.month(), today.day(), 12) - Poco::Timespan(1, 0, 0, 0, 0);
    if (sameDate(when, yesterday))
        return "Yesterday " + Poco::DateTimeFormatter::format(when, "%H:%M");
    return Poco::DateTimeFormatter::format(when, "%b %e, %Y");
}

} // namespace Util
} // namespace Mavrin
