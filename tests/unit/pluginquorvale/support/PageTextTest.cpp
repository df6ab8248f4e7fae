// The quick forms the list page writes its rows with must give the same
// order and answers as the plain forms they stand in for: sort keys in the
// name order, icon lookups as a search for ";ext;" in the icon list.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/FileIcons.h"
#include "support/ncompare.h"

namespace {

using Mavrin::Quorvale::ncompare;
namespace FileIcons = Mavrin::Quorvale::FileIcons;

// One pair of file names for the sort-key check; the label is both the printed value and the
// generated test name, so each label must be unique and use only letters, digits and underscores.
struct PairCase
{
    std::string label;
    std::string left;
    std::string right;
};

// Lets Google Test show a row by its label in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const PairCase& row, std::ostream* out)
{
    *out << row.label;
}

std::string pairName(const ::testing::TestParamInfo<PairCase>& info)
{
    return info.param.label;
}

class NameKey : public ::testing::TestWithParam<PairCase>
{
protected:
    // Seeds the string with the five-character prefix "kept " so that appendKey is shown to add to
    // the end rather than replace the contents. The prefix is then cut off, leaving only the bytes
    // the name contributed.
    static std::string keyOf(const std::string& name)
    {
        std::string key = "kept ";
        ncompare::appendKey(key, name);
        EXPECT_EQ("kept ", key.substr(0, 5)) << "the key is appended";
        return key.substr(5);
    }
};

TEST_P(NameKey, KeysOrderAndMatchAsTheNameOrderDoes)
{
    const ncompare less;
    const std::string left = keyOf(GetParam().left);
    const std::string right = keyOf(GetParam().right);
    // Each direction is checked on its own. A key order that agreed with ncompare one way but not
    // the other would pass a single check.
    EXPECT_EQ(less(GetParam().left, GetParam().right), left < right);
    EXPECT_EQ(less(GetParam().right, GetParam().left), right < left);
    // Two names are equivalent when neither is less under ncompare. Whatever ncompare decides for
    // a row such as CaseOnly, equivalence must coincide exactly with byte-equal keys.
    const bool equivalent = !less(GetParam().left, GetParam().right) && !less(GetParam().right, GetParam().left);
    EXPECT_EQ(equivalent, left == right);
}

// The NulInside row builds its strings with an explicit length of 3, so the embedded NUL and the
// byte after it stay in the name; a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Pairs, NameKey,
    ::testing::Values(PairCase{"CaseOnly", "Readme.txt", "README.TXT"}, PairCase{"LowerBeforeUpper", "a", "B"},
                      PairCase{"ProperPrefix", "Notes", "notes-1"},
                      PairCase{"UnderscoreBeforeFoldedLetter", "_x", "Zx"},
                      PairCase{"BracketAgainstFoldedLetter", "[", "a"}, PairCase{"DigitsAgainstLetters", "9", "A"},
                      PairCase{"HighBytesUnsigned", "z", "\xc3\xa4"},
                      PairCase{"NonAsciiKeepsCase", "\xc3\x84", "\xc3\xa4"},
                      PairCase{"NulInside", std::string("a\0b", 3), std::string("a\0B", 3)},
                      PairCase{"BothEmpty", "", ""}, PairCase{"EmptyFirst", "", "a"},
                      PairCase{"SameCommonPrefix", "photo_00012.jpg", "Photo_00102.JPG"},
                      PairCase{"DigitRunsByValue", "_2", "_10"}, PairCase{"SameValueShorterFirst", "1", "01"},
                      PairCase{"NumberAgainstLetter", "10", "a"}),
    pairName);

struct IconCase
{
    std::string label;
    std::string extension;
};

void PrintTo(const IconCase& row, std::ostream* out)
{
    *out << row.label;
}

std::string iconName(const ::testing::TestParamInfo<IconCase>& info)
{
    return info.param.label;
}

class IconLookup : public ::testing::TestWithParam<IconCase>
{
};

TEST_P(IconLookup, AnswersAsASearchForTheDelimitedExtension)
{
    const std::string& extension = GetParam().extension;
    // The expected answer: an empty extension is unlisted without any search. Any other extension
    // counts only when it appears whole between two semicolons, so part of a listed name, or text
    // that carries its own semicolons, is judged by that delimited search.
    const bool listed = !extension.empty() && FileIcons::LIST.find(";" + extension + ";") != std::string::npos;
    EXPECT_EQ(listed, FileIcons::hasIcon(extension));
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, IconLookup,
    ::testing::Values(IconCase{"Listed", "pdf"}, IconCase{"FirstOfTheList", "ai"}, IconCase{"LastOfTheList", "zip"},
                      IconCase{"PrefixOfAListedOne", "aif"}, IconCase{"SuffixOfAListedOne", "iff"},
                      IconCase{"OtherCase", "PDF"}, IconCase{"Empty", ""}, IconCase{"Unlisted", "exe"},
                      IconCase{"TwoListedJoined", "ai;aiff"}, IconCase{"LeadingDelimiter", ";ai"},
                      IconCase{"TrailingDelimiter", "zip;"}, IconCase{"OnlyADelimiter", ";"},
                      IconCase{"OneLetterListed", "c"}, IconCase{"OneLetterUnlisted", "q"}),
    iconName);

TEST(IconLookup, AllListedExtensionsAreFound)
{
    // Starts at 1 to step over the list's opening delimiter. Each turn takes the text between one
    // ';' and the next; for a list ";ai;zip;" it tries "ai", then "zip", and stops when no further
    // ';' is found.
    std::string::size_type begin = 1;
    for (std::string::size_type end = FileIcons::LIST.find(';', begin); end != std::string::npos;
         begin = end + 1, end = FileIcons::LIST.find(';', begin))
        EXPECT_TRUE(FileIcons::hasIcon(FileIcons::LIST.substr(begin, end - begin))) << FileIcons::LIST.substr(begin, end - begin);
}

} // namespace
