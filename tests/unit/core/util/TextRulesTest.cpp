#include <string>

#include <gtest/gtest.h>

#include "Mavrin/Util/Util.h"

namespace {

struct SanitizeCase
{
    const char* name;
    std::string input;
    bool allowSeparators;
    std::string expected;
};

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
    EXPECT_EQ("pass word", Mavrin::Util::trim(" \t pass word \r\n"));
    EXPECT_EQ("", Mavrin::Util::trim("   "));
    EXPECT_EQ("", Mavrin::Util::trim(""));
    EXPECT_EQ("x", Mavrin::Util::trim("x"));
}

TEST(TextRulesTest, AlphaSpaceTakesAsciiLettersAndBlanksOnly)
{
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

TEST_P(EmailTable, Decides)
{
    EXPECT_EQ(GetParam().valid, Mavrin::Util::isEmailID(GetParam().address)) << GetParam().address;
}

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
    EXPECT_FALSE(Mavrin::Util::isNumeric("-"));
    EXPECT_FALSE(Mavrin::Util::isNumeric("12a"));
    EXPECT_FALSE(Mavrin::Util::isNumeric(" 12"));
    EXPECT_FALSE(Mavrin::Util::isNumeric("1.5"));
}

} // namespace
