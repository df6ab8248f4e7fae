// Validators and conditional request headers (If-None-Match,
// If-Modified-Since, If-Range) as the front answers them.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "Mavrin/Util/HTTP.h"
#include "net/Conditional.h"
#include "net/RequestContext.h"
#include "util/ETag.h"

namespace Mavrin {
namespace Net {
namespace {

// Fills only size, modification time and inode. The nanosecond total splits into whole seconds and
// remainder: 1700000000123456789 gives 1700000000 s and 123456789 ns.
struct stat fileInfo(long long size, long long nanoseconds, unsigned long long inode)
{
    struct stat info = {};
    info.st_size = static_cast<off_t>(size);
    info.st_mtim.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    info.st_mtim.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    info.st_ino = static_cast<ino_t>(inode);
    return info;
}

// The tag of one fixed file; every condition below is judged against it.
const std::string TAG = Mavrin::Util::strongETag(fileInfo(1000, 1700000000123456789LL, 42));
const long long MODIFIED = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT

// An empty header name adds no header, for the cases with no condition.
RequestContext requestWith(const std::string& method, const std::string& name, const std::string& value)
{
    RequestContext request;
    request.method = method;
    if (!name.empty())
        request.headers[name] = value;
    return request;
}

TEST(ConditionalTest, StrongTagChangesWithSizeTimeAndFile)
{
    EXPECT_EQ('"', TAG.front());
    EXPECT_EQ('"', TAG.back());
    // One byte of size, one nanosecond of time, or one step of inode each changes the tag.
    EXPECT_NE(TAG, Mavrin::Util::strongETag(fileInfo(1001, 1700000000123456789LL, 42)));
    EXPECT_NE(TAG, Mavrin::Util::strongETag(fileInfo(1000, 1700000000123456790LL, 42)));
    EXPECT_NE(TAG, Mavrin::Util::strongETag(fileInfo(1000, 1700000000123456789LL, 43)));
}

TEST(ConditionalTest, ReadsTheThreeDateForms)
{
    // The usual form, the form with full weekday name and two-digit year, and the C asctime form
    // must all give the same second.
    for (const char* text : {"Tue, 14 Nov 2023 22:13:20 GMT", "Tuesday, 14-Nov-23 22:13:20 GMT",
                             "Tue Nov 14 22:13:20 2023"})
    {
        long long seconds = 0;
        ASSERT_TRUE(Mavrin::Util::HTTP::parseHttpDate(text, seconds)) << text;
        EXPECT_EQ(MODIFIED, seconds) << text;
    }
    long long seconds = 0;
    // An unreadable date answers false.
    EXPECT_FALSE(Mavrin::Util::HTTP::parseHttpDate("yesterday", seconds));
    EXPECT_EQ("Tue, 14 Nov 2023 22:13:20 GMT", Mavrin::Util::HTTP::httpDate(MODIFIED));
    // Zero seconds formats as the first second of the epoch.
    EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", Mavrin::Util::HTTP::httpDate(0));
}

// One row of either table: a name for output, the method, the header name (empty for none), its
// value and the expected boolean.
struct ConditionCase
{
    const char* name;
    const char* method;
    const char* header;
    std::string value;
    bool notModified;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const ConditionCase& c)
{
    return out << c.name;
}

class NotModifiedTest : public ::testing::TestWithParam<ConditionCase>
{
};

TEST_P(NotModifiedTest, AnswersNotModifiedOnlyWhenTheClientHasIt)
{
    const ConditionCase& c = GetParam();
    // Each request is judged against the fixed tag and modification time.
    EXPECT_EQ(c.notModified, Conditional::notModified(requestWith(c.method, c.header, c.value), TAG, MODIFIED));
}

// If-None-Match compares weakly, so the W/ form, a listed tag and "*" all match. POST never gets
// Not Modified. An equal date counts as unchanged, one second earlier as changed, and an
// unreadable date as changed.
INSTANTIATE_TEST_SUITE_P(
    Conditions, NotModifiedTest,
    ::testing::Values(ConditionCase{"NoCondition", "GET", "", "", false},
                      ConditionCase{"SameTag", "GET", "if-none-match", TAG, true},
                      ConditionCase{"SameTagOnHead", "HEAD", "if-none-match", TAG, true},
                      ConditionCase{"WeakFormOfTheTagMatches", "GET", "if-none-match", "W/" + TAG, true},
                      ConditionCase{"TagInAList", "GET", "if-none-match", "\"other\", " + TAG, true},
                      ConditionCase{"Star", "GET", "if-none-match", "*", true},
                      ConditionCase{"OtherTag", "GET", "if-none-match", "\"other\"", false},
                      ConditionCase{"PostIsNeverNotModified", "POST", "if-none-match", TAG, false},
                      ConditionCase{"UnchangedSince", "GET", "if-modified-since", "Tue, 14 Nov 2023 22:13:20 GMT", true},
                      ConditionCase{"ChangedSince", "GET", "if-modified-since", "Tue, 14 Nov 2023 22:13:19 GMT", false},
                      ConditionCase{"UnreadableDate", "GET", "if-modified-since", "soon", false}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

TEST(ConditionalTest, IfNoneMatchOutranksIfModifiedSince)
{
    RequestContext request = requestWith("GET", "if-none-match", "\"other\"");
    request.headers["if-modified-since"] = "Tue, 14 Nov 2023 22:13:20 GMT";
    // A non-matching If-None-Match decides on its own, even though the date alone would have said
    // unchanged.
    EXPECT_FALSE(Conditional::notModified(request, TAG, MODIFIED));
}

class RangeConditionTest : public ::testing::TestWithParam<ConditionCase>
{
};

// notModified here reads as "the range applies".
TEST_P(RangeConditionTest, HonoursTheRangeOnlyForTheSameRepresentation)
{
    const ConditionCase& c = GetParam();
    // The range applies when there is no If-Range, or when it names exactly this representation.
    EXPECT_EQ(c.notModified, Conditional::rangeApplies(requestWith(c.method, c.header, c.value), TAG, MODIFIED));
}

// If-Range compares strongly: the W/ form of the same tag fails. A date must equal the
// modification time to the second, and an unreadable value never matches.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeConditionTest,
    ::testing::Values(ConditionCase{"NoIfRange", "GET", "", "", true},
                      ConditionCase{"SameStrongTag", "GET", "if-range", TAG, true},
                      ConditionCase{"WeakTagNeverMatches", "GET", "if-range", "W/" + TAG, false},
                      ConditionCase{"OtherTag", "GET", "if-range", "\"other\"", false},
                      ConditionCase{"ExactDate", "GET", "if-range", "Tue, 14 Nov 2023 22:13:20 GMT", true},
                      ConditionCase{"OtherDate", "GET", "if-range", "Tue, 14 Nov 2023 22:13:21 GMT", false},
                      ConditionCase{"Garbage", "GET", "if-range", "whatever", false}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Net
} // namespace Mavrin
