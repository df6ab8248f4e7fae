/*
 * Checks the text rules of Mavrin::Util: cleaning, trimming, letter and number checks, email
 * addresses, UTF-8 well-formedness, and the rules for new item names and paths. Most of the checks
 * are gtest parameter tables. Each row struct prints only its name, and each instantiation uses
 * that name as the test name, so a failure points straight at its row. Each row of the name-rule
 * table is judged three ways at once: as a single name, as a path whose parts are each judged, and
 * for a hidden part.
 */
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/Util/Util.h"

namespace {

// One row: the input, whether path separators may stay, and the exact cleaned text expected.
struct SanitizeCase
{
    const char* name;
    std::string input;
    bool allowSeparators;
    std::string expected;
};

// Printing only the name keeps control bytes and NULs in the input out of the test log.
std::ostream& operator<<(std::ostream& out, const SanitizeCase& c)
{
    return out << c.name;
}

class SanitizeTable : public ::testing::TestWithParam<SanitizeCase>
{
};

TEST_P(SanitizeTable, CleansAsTheRuleSays)
{
    EXPECT_EQ(GetParam().expected, Mavrin::Util::sanitizeString(GetParam().input, GetParam().allowSeparators));
}

// Strings with embedded NUL or control bytes are built with an explicit length, because a plain
// literal would stop at the NUL. The split literal after "\xC3\xBC" keeps the hex escape from also
// swallowing "b" and "e", which are hex digits. Blanks go only at the ends, while control bytes
// are dropped anywhere. With separators off, "../etc/pass\\wd" loses both kinds of slash but keeps
// the dots.
const SanitizeCase sanitizeCases[] = {
    {"CleanNameStays", "Holiday Photos 2019", false, "Holiday Photos 2019"},
    {"InnerBlanksStay", "a  b", false, "a  b"},
    {"Utf8Stays", "Fotos \xC3\xBC" "ber", false, "Fotos \xC3\xBC" "ber"},
    {"QuoteAndAmpersandStay", "Bob's & co", false, "Bob's & co"},
    {"BlanksTrimmed", "  name\t ", false, "name"},
    {"ControlCharactersRemoved", std::string("na\x01me\nx\x7F", 8), false, "namex"},
    {"NulRemoved", std::string("na\0me", 5), false, "name"},
    {"SeparatorsRemoved", "../etc/pass\\wd", false, "..etcpasswd"},
    {"SeparatorsKeptOnRequest", "a/b\\c", true, "a/b\\c"},
    {"OnlyBlanks", "   ", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SanitizeTable, ::testing::ValuesIn(sanitizeCases),
                         [](const ::testing::TestParamInfo<SanitizeCase>& info) { return std::string(info.param.name); });

TEST(TextRulesTest, TrimRemovesWhiteSpaceAtBothEndsOnly)
{
    // Tab, CR and LF count as white space at the ends; the inner blank stays.
    EXPECT_EQ("pass word", Mavrin::Util::trim(" \t pass word \r\n"));
    EXPECT_EQ("", Mavrin::Util::trim("   "));
    EXPECT_EQ("", Mavrin::Util::trim(""));
    EXPECT_EQ("x", Mavrin::Util::trim("x"));
}

TEST(TextRulesTest, AlphaSpaceTakesAsciiLettersAndBlanksOnly)
{
    // Tabs and multi-byte UTF-8 letters are rejected below, and so is empty input.
    EXPECT_TRUE(Mavrin::Util::isAlphaSpace("Anna Maria"));
    EXPECT_FALSE(Mavrin::Util::isAlphaSpace("Anna2"));
    EXPECT_FALSE(Mavrin::Util::isAlphaSpace("Anna_Maria")); // "_" lies between "Z" and "a"
    EXPECT_FALSE(Mavrin::Util::isAlphaSpace("J\xC3\xBCrgen"));
    EXPECT_FALSE(Mavrin::Util::isAlphaSpace("Anna\tMaria"));
    EXPECT_FALSE(Mavrin::Util::isAlphaSpace(""));
}

struct EmailCase
{
    const char* name;
    std::string address;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const EmailCase& c)
{
    return out << c.name;
}

class EmailTable : public ::testing::TestWithParam<EmailCase>
{
};

// Streaming the address into the assertion shows the exact rejected or accepted text on failure.
TEST_P(EmailTable, Decides)
{
    EXPECT_EQ(GetParam().valid, Mavrin::Util::isEmailID(GetParam().address)) << GetParam().address;
}

// The table rejects CR LF inside an address, so a header line cannot ride along. It also rejects a
// top-level domain made only of digits, a domain label that starts with a hyphen, and dots at the
// start or doubled in the local part.
const EmailCase emailCases[] = {
    {"Plain", "anna@example.com", true},
    {"DotsAndPlus", "anna.maria+shares@mail.example.co.uk", true},
    {"HyphenInDomain", "a@my-host.org", true},
    {"NoAt", "anna.example.com", false},
    {"TwoAts", "a@b@example.com", false},
    {"EmptyLocalPart", "@example.com", false},
    {"NoDomainDot", "anna@localhost", false},
    {"NumericTld", "anna@example.123", false},
    {"LeadingDot", ".anna@example.com", false},
    {"DoubleDot", "an..na@example.com", false},
    {"BlankInside", "an na@example.com", false},
    {"HeaderInjection", "anna@example.com\r\nBcc: all@example.com", false},
    {"AngleBrackets", "<anna@example.com>", false},
    {"DomainLabelStartsWithHyphen", "anna@-example.com", false},
    {"Empty", "", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, EmailTable, ::testing::ValuesIn(emailCases),
                         [](const ::testing::TestParamInfo<EmailCase>& info) { return std::string(info.param.name); });

TEST(TextRulesTest, NumericTakesDigitsWithOptionalSign)
{
    EXPECT_TRUE(Mavrin::Util::isNumeric("42"));
    EXPECT_TRUE(Mavrin::Util::isNumeric("-1"));
    EXPECT_TRUE(Mavrin::Util::isNumeric("+7"));
    EXPECT_FALSE(Mavrin::Util::isNumeric(""));
    // A sign with no digits is rejected; leading blanks and decimal points are rejected too.
    EXPECT_FALSE(Mavrin::Util::isNumeric("-"));
    EXPECT_FALSE(Mavrin::Util::isNumeric("12a"));
    EXPECT_FALSE(Mavrin::Util::isNumeric(" 12"));
    EXPECT_FALSE(Mavrin::Util::isNumeric("1.5"));
}

struct Utf8Case
{
    const char* name;
    std::string text;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const Utf8Case& c)
{
    return out << c.name;
}

class Utf8Table : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P(Utf8Table, IsWellFormedOnlyWhenEverySequenceIs)
{
    EXPECT_EQ(GetParam().valid, Mavrin::Util::isUtf8(GetParam().text));
}

// Each invalid row is named after the rule it breaks. The highest four-byte form is accepted while
// the next one up is not, and a sequence cut short at the end of the text fails.
const Utf8Case utf8Cases[] = {
    {"Ascii", "plain.txt", true},
    {"Empty", "", true},
    {"TwoBytes", "f\xC3\xBCr", true},
    {"ThreeBytes", "\xE2\x82\xAC", true},
    {"FourBytes", "\xF0\x9F\x98\x80", true},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", true},
    {"Latin1", "caf\xE9.txt", false},
    {"OverlongDot", "\xC0\xAE", false},
    {"OverlongThreeBytes", "\xE0\x80\xAE", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"BeyondUnicode", "\xF4\x90\x80\x80", false},
    {"LoneContinuation", "a\x80", false},
    {"CutShort", "a\xE2\x82", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Table, ::testing::ValuesIn(utf8Cases),
                         [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(TextRulesTest, NewItemNameIsOnePathComponentWithoutControlCharacters)
{
    EXPECT_TRUE(Mavrin::Util::isNewItemName("report 2024 (final).txt"));
    EXPECT_TRUE(Mavrin::Util::isNewItemName("f\xC3\xBCr"));
    // The NUL name is built with length 3 so the byte stays in the string; every name here must be
    // rejected.
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("a\\b"), std::string("a\0b", 3), std::string("a\rb"),
                                   std::string("a\nb"), std::string("a\tb"), std::string("a\x01"),
                                   std::string("a\x7F")})
        EXPECT_FALSE(Mavrin::Util::isNewItemName(name)) << name;
}

// The name rule of every guest's way in; statuses as WebDAV and the share pages answer them.
struct NameRuleCase
{
    // Expected verdicts from judgeNewName and judgeNewPath, and whether hasHiddenPart finds a part
    // that starts with a dot.
    const char* name;
    std::string text;
    Mavrin::Util::NameVerdict asName;
    Mavrin::Util::NameVerdict asPath;
    bool hiddenPart;
};

std::ostream& operator<<(std::ostream& out, const NameRuleCase& c)
{
    return out << c.name;
}

class NameRuleTable : public ::testing::TestWithParam<NameRuleCase>
{
};

TEST_P(NameRuleTable, JudgesNamesAndEveryPartOfAPath)
{
    EXPECT_EQ(GetParam().asName, Mavrin::Util::judgeNewName(GetParam().text));
    EXPECT_EQ(GetParam().asPath, Mavrin::Util::judgeNewPath(GetParam().text));
    EXPECT_EQ(GetParam().hiddenPart, Mavrin::Util::hasHiddenPart(GetParam().text));
}

using Mavrin::Util::NAME_ACCEPTED;
using Mavrin::Util::NAME_HIDDEN;
using Mavrin::Util::NAME_INVALID;

// Any slash makes a single name invalid. As a path, "/" splits parts: doubled and trailing slashes
// and even an empty path are accepted, and a hidden part anywhere makes the path hidden. A
// backslash makes both verdicts invalid even though hasHiddenPart still sees ".h" after it. One
// bad part after a good one makes the whole path invalid. Names of 255 bytes pass and 256 fail.
const NameRuleCase nameRuleCases[] = {
    {"Plain", "report.txt", NAME_ACCEPTED, NAME_ACCEPTED, false},
    {"Utf8", "f\xC3\xBCr", NAME_ACCEPTED, NAME_ACCEPTED, false},
    {"DotInside", "a.b.c", NAME_ACCEPTED, NAME_ACCEPTED, false},
    {"Hidden", ".h", NAME_HIDDEN, NAME_HIDDEN, true},
    {"Dot", ".", NAME_HIDDEN, NAME_HIDDEN, true},
    {"DotDot", "..", NAME_HIDDEN, NAME_HIDDEN, true},
    {"HiddenFolderOnTheWay", "a/.h/b", NAME_INVALID, NAME_HIDDEN, true},
    {"HiddenLastFolder", "a/b/.h/", NAME_INVALID, NAME_HIDDEN, true},
    {"HiddenAfterBackslash", "a\\.h", NAME_INVALID, NAME_INVALID, true},
    {"FoldersWithDoubledAndTrailingSlashes", "a//b/", NAME_INVALID, NAME_ACCEPTED, false},
    {"Empty", "", NAME_INVALID, NAME_ACCEPTED, false},
    {"Backslash", "a\\b", NAME_INVALID, NAME_INVALID, false},
    {"LineFeed", "a\nb", NAME_INVALID, NAME_INVALID, false},
    {"ControlByte", "a\x01", NAME_INVALID, NAME_INVALID, false},
    {"Delete", "a\x7F", NAME_INVALID, NAME_INVALID, false},
    {"OverlongSlash", "\xC0\xAEx", NAME_INVALID, NAME_INVALID, false},
    {"OverlongInside", "a\xC0\xAF" "b", NAME_INVALID, NAME_INVALID, false},
    {"InvalidPartAfterAGoodOne", "ok/a\nb", NAME_INVALID, NAME_INVALID, false},
    {"Longest", std::string(255, 'n'), NAME_ACCEPTED, NAME_ACCEPTED, false},
    {"TooLong", std::string(256, 'n'), NAME_INVALID, NAME_INVALID, false},
};

// This lambda returns the const char* name, which becomes a std::string where gtest takes the
// generated name.
INSTANTIATE_TEST_SUITE_P(Cases, NameRuleTable, ::testing::ValuesIn(nameRuleCases),
                         [](const ::testing::TestParamInfo<NameRuleCase>& info) { return info.param.name; });

} // namespace
