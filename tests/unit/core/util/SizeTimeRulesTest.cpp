/*
 * Checks the size and time formatting helpers of Mavrin::Util against exact expected text. A
 * parameter table of byte counts and decimal places drives readableFileSize, and each row shows up
 * in test output under its own name. The time tests build their inputs from local wall-clock
 * times, so the expected local text holds in whatever zone runs the tests.
 */
#include <cstdio>
#include <ctime>
#include <string>

#include <Poco/DateTime.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include "Mavrin/Util/Util.h"

namespace {

// One table row: the bytes and decimal places passed in, and the exact text expected back.
struct SizeCase
{
    const char* name;
    long long bytes;
    int decimals;
    const char* expected;
};

// Prints only the row name, so a failing row is reported by its name.
std::ostream& operator<<(std::ostream& out, const SizeCase& c)
{
    return out << c.name;
}

class ReadableSizeTable : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(ReadableSizeTable, Formats)
{
    EXPECT_EQ(GetParam().expected, Mavrin::Util::readableFileSize(GetParam().bytes, GetParam().decimals));
}

// For example, 1536 bytes is 1.5 KB, which gives "1.50 KB" with two decimals and "2 KB" with none;
// 1048575 bytes rounds to 1024 KB and must then carry over to "1 MB".
const SizeCase sizeCases[] = {
    {"Zero", 0, 0, "0 bytes"},
    {"One", 1, 2, "1 byte"},
    {"Bytes", 1023, 2, "1023 bytes"},
    {"OneKilobyte", 1024, 0, "1 KB"},
    {"KilobytesWithDecimals", 1536, 2, "1.50 KB"},
    {"RoundsHalfUp", 1536, 0, "2 KB"},
    {"Megabytes", 3 * 1024 * 1024, 0, "3 MB"},
    {"ZipLimit", 524288000, 2, "500.00 MB"},
    {"RoundingCarriesToNextUnit", 1024 * 1024 - 1, 0, "1 MB"},
    {"Gigabytes", 5LL * 1024 * 1024 * 1024, 1, "5.0 GB"},
    {"Terabytes", 2LL * 1024 * 1024 * 1024 * 1024, 0, "2 TB"},
    {"Negative", -2048, 0, "-2 KB"},
};

// Row names become the test names, so each must be unique and a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Cases, ReadableSizeTable, ::testing::ValuesIn(sizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Minute 5 makes the "12:05" seen in the nice-time expectations.
Poco::Timestamp localNoon(int year, int month, int day)
{
    // A local wall-clock time turned into its UTC instant.
    std::tm parts = std::tm();
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = 12;
    parts.tm_min = 5;
    // A value of -1 lets mktime decide whether daylight saving applies on that date, so the hour
    // stays 12 in local time.
    parts.tm_isdst = -1;
    return Poco::Timestamp::fromEpochTime(std::mktime(&parts));
}

TEST(SizeTimeRulesTest, UtcTextBecomesLocalTime)
{
    // The UTC text is derived from this local time, so converting it back must give exactly these
    // local fields.
    const Poco::LocalDateTime local(2012, 3, 3, 10, 15, 30);
    const Poco::DateTime utc = local.utc();
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", utc.year(), utc.month(), utc.day(), utc.hour(),
                  utc.minute(), utc.second());
    EXPECT_EQ("2012-03-03 10:15:30", Mavrin::Util::localTimeStrFromUTCStr(text));
}

TEST(SizeTimeRulesTest, UnparsableUtcTextComesBackUnchanged)
{
    // Text that cannot be parsed, including the empty string, is expected back unchanged.
    EXPECT_EQ("not a date", Mavrin::Util::localTimeStrFromUTCStr("not a date"));
    EXPECT_EQ("", Mavrin::Util::localTimeStrFromUTCStr(""));
}

TEST(SizeTimeRulesTest, NiceTimeSaysTodayYesterdayOrTheDate)
{
    const Poco::Timestamp now = localNoon(2012, 3, 3);
    EXPECT_EQ("Today 12:05", Mavrin::Util::localNiceTimeStrFromUTCTime(now, now));
    EXPECT_EQ("Yesterday 12:05", Mavrin::Util::localNiceTimeStrFromUTCTime(localNoon(2012, 3, 2), now));
    EXPECT_EQ("Mar 1, 2012", Mavrin::Util::localNiceTimeStrFromUTCTime(localNoon(2012, 3, 1), now));
    // The same day and month a year earlier still gets the full date, not a label.
    EXPECT_EQ("Mar 3, 2011", Mavrin::Util::localNiceTimeStrFromUTCTime(localNoon(2011, 3, 3), now));
    // Yesterday across a month end.
    EXPECT_EQ("Yesterday 12:05",
              Mavrin::Util::localNiceTimeStrFromUTCTime(localNoon(2012, 2, 29), localNoon(2012, 3, 1)));
}

} // namespace
