// The small rules of the guest pages: escaping, link encoding, shortened
// names, the name order, the path split, the view choice and the expiry.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include "plugin/QuorvalePlugin.h"
#include "downloads/ContentDisposition.h"
#include "pages/FolderView.h"
#include "pages/PageFrame.h"
#include "shares/ShareValidity.h"
#include "support/Product.h"
#include "support/WebText.h"
#include "support/ncompare.h"
#include "Mavrin/Util/XmlText.h"

namespace {

using Mavrin::Quorvale::ContentDisposition;
using Mavrin::Quorvale::FolderView;
using Mavrin::Quorvale::PageFrame;
using Mavrin::Quorvale::ShareValidity;
using Mavrin::Quorvale::ncompare;
namespace WebText = Mavrin::Quorvale::WebText;

// Each of the five characters becomes its entity exactly once: the ampersand inside a produced
// entity such as &lt; is not escaped again, and text holding none of the five comes back
// unchanged.
TEST(WebText, HtmlEscapesTheFiveMarkupCharacters)
{
    EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e&#39;f", Mavrin::Util::htmlEscape("a&b<c>d\"e'f"));
    EXPECT_EQ("Holiday 2012", Mavrin::Util::htmlEscape("Holiday 2012"));
}

TEST(WebText, ScriptStringsCannotEndTheStringOrTheBlock)
{
    EXPECT_EQ("a\\\"b\\'c\\\\d\\u003c/script\\u003e\\u000a\\u2028", WebText::escapeScript("a\"b'c\\d</script>\n\xe2\x80\xa8"));
    // A slash and other non-ASCII bytes pass through untouched; only the characters listed above
    // are rewritten.
    EXPECT_EQ("Holiday 2012/\xc3\xa4", WebText::escapeScript("Holiday 2012/\xc3\xa4"));
}

TEST(WebText, NamesInLinksArePercentEncoded)
{
    // A name is a single path segment, so the slash is encoded as %2F along with the blank and the
    // reserved characters, while letters, digits, hyphen, underscore and dot stay.
    EXPECT_EQ("R%26D%20%3Cx%3E%23%3F%2F.txt", WebText::encodeName("R&D <x>#?/.txt"));
    EXPECT_EQ("plain-name_1.txt", WebText::encodeName("plain-name_1.txt"));
}

TEST(WebText, ShortenedNamesKeepHeadAndTail)
{
    // With these arguments a name of exactly 20 characters comes back whole, and the 24-character
    // one becomes its first 5 characters, three dots and its last 12, which is again 20 in all.
    EXPECT_EQ(std::string(20, 'a'), WebText::shortenName(std::string(20, 'a'), 20, 5, 12));
    EXPECT_EQ("abcde...mnopqrstuvwx", WebText::shortenName("abcdefghijklmnopqrstuvwx", 20, 5, 12));
}

// One row of the path table: label names the generated test, path is the input and link the
// encoding it must give.
struct PathCase
{
    std::string label;
    std::string path;
    std::string link;
};

// Listed by the row's name, the same in every build.
void PrintTo(const PathCase& row, std::ostream* out)
{
    *out << row.label;
}

class EncodedPath : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(EncodedPath, KeepsSegmentsAndEncodesWhatNoSegmentMayHold)
{
    EXPECT_EQ(GetParam().link, WebText::encodePath(GetParam().path));
}

// Slashes, unreserved characters and sub-delimiters pass through; every other byte, including
// controls, NUL and each byte of a multi-byte sequence, becomes % and two upper-case hex digits.
// The ControlsAndNul input is built with an explicit length of 7 so its final NUL stays part of
// the string. The last argument names each test after its label, so labels must be unique and
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Paths, EncodedPath,
    ::testing::Values(PathCase{"Plain", "Holiday/Summer-2012_a.b~c/", "Holiday/Summer-2012_a.b~c/"},
                      PathCase{"PathEnds", "a?b#c/", "a%3Fb%23c/"}, PathCase{"Percent", "50%", "50%25"},
                      PathCase{"Blank", "My Photos/", "My%20Photos/"},
                      PathCase{"MarkupAndQuotes", "<x>\"`", "%3Cx%3E%22%60"},
                      PathCase{"Backslash", "a\\b", "a%5Cb"},
                      PathCase{"Brackets", "[1]{2}|^", "%5B1%5D%7B2%7D%7C%5E"},
                      PathCase{"SubDelimitersStay", "R&D;x=1,y+z!$'()*:@", "R&D;x=1,y+z!$'()*:@"},
                      PathCase{"ControlsAndNul", std::string("a\tb\nc\x7f\0", 7), "a%09b%0Ac%7F%00"},
                      PathCase{"NonAscii", "caf\xc3\xa9", "caf%C3%A9"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.label; });

TEST(PageFrame, LinkPathsEncodeOnlyWhatEndsAPath)
{
    // Unlike encodePath, only the percent sign, question mark and hash are encoded, so a blank
    // survives; a literal percent sign becomes %25 so it cannot be read as the start of an escape.
    EXPECT_EQ("50%25 off/a%3Fb%23c/", PageFrame::linkPath("50% off/a?b#c/"));
    EXPECT_EQ("Holiday/Summer 2012/", PageFrame::linkPath("Holiday/Summer 2012/"));
}

TEST(ContentDisposition, ExtendedFormCarriesFallbackAndUtf8Name)
{
    // With the extended form requested, the quoted fallback replaces the two-byte sequence with a
    // single underscore and filename* carries the UTF-8 bytes percent-encoded; without it, only
    // the quoted name is sent, with its bytes unchanged.
    EXPECT_EQ("attachment; filename=\"caf_.txt\"; filename*=UTF-8''caf%C3%A9.txt",
              ContentDisposition::make("attachment", "caf\xc3\xa9.txt", true));
    EXPECT_EQ("inline; filename=\"caf\xc3\xa9.txt\"", ContentDisposition::make("inline", "caf\xc3\xa9.txt", false));
    // Comma, semicolon, apostrophe and percent could end or confuse the parameter value, so each
    // one is encoded.
    EXPECT_EQ("a%2Cb%3Bc%27d%25e", ContentDisposition::percentEncoded("a,b;c'd%e"));
    // The backslash and the quote each get a backslash, while the control byte at the end is
    // dropped rather than escaped.
    EXPECT_EQ("a\\\\\\\"b", ContentDisposition::quoted("a\\\"b\x01"));
}

TEST(NameOrder, CaseBlindBytewiseWithPrefixesFirst)
{
    // Case-blind means b and B are equivalent, so neither is less than the other; a proper prefix
    // sorts before any longer name that starts with it.
    const ncompare less;
    EXPECT_TRUE(less("a", "B"));
    EXPECT_TRUE(less("B", "c"));
    EXPECT_FALSE(less("b", "B"));
    EXPECT_FALSE(less("B", "b"));
    EXPECT_TRUE(less("abc", "abcd"));
    EXPECT_TRUE(less("_", "Z")) << "letters fold to lower case, which sorts after \"_\"";
}

TEST(NameOrder, RunsOfDigitsGoByTheirValue)
{
    const ncompare less;
    // Digit runs compare by value, so 2 comes before 10 and 99 before 100; between runs of equal
    // value, the one with more leading zeros comes first, as _01 before _1 and _010 before _10.
    // The loop checks each adjacent pair both ways, so this list must stay strictly ordered.
    const std::vector<std::string> ordered = {"_0", "_01", "_1", "_2", "_9", "_010", "_10", "_10a", "_10b",
                                              "_99", "_100", "a", "track 2 of 10", "track 10 of 10"};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
    {
        EXPECT_TRUE(less(ordered[i], ordered[i + 1])) << ordered[i] << " before " << ordered[i + 1];
        EXPECT_FALSE(less(ordered[i + 1], ordered[i])) << ordered[i + 1] << " after " << ordered[i];
    }
    // Names of the same value are kept apart: a map loses none of them.
    std::map<std::string, std::string, ncompare> names;
    for (const char* name : {"1", "01", "001"})
        names.insert(std::make_pair(name, name));
    EXPECT_EQ(3u, names.size());
}

TEST(NameOrder, MapKeepsTheFirstOfNamesEqualButForCase)
{
    std::map<std::string, std::string, ncompare> names;
    names.insert(std::make_pair("Readme.txt", "first"));
    names.insert(std::make_pair("README.TXT", "second"));
    // Names that differ only in case are equivalent under ncompare, so the second insert is
    // refused and the map keeps the first key with its value.
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("Readme.txt", names.begin()->first);
    EXPECT_TRUE(ncompare()("\xc3\xa4", "\xc3\xb6")) << "bytes above 0x7f compare unsigned";
    EXPECT_TRUE(ncompare()("z", "\xc3\xa4"));
}

TEST(SplitIntoParts, SplitsAtTheFirstSlashOnly)
{
    std::string first;
    std::string rest;
    Mavrin::Quorvale::splitIntoParts("a/b/c", first, rest);
    EXPECT_EQ("a", first);
    EXPECT_EQ("b/c", rest);
    Mavrin::Quorvale::splitIntoParts("a/", first, rest);
    EXPECT_EQ("a", first);
    EXPECT_EQ("", rest);
    // Set beforehand to show that a path without a slash leaves rest untouched; a caller reusing
    // rest has to clear it itself.
    rest = "kept";
    Mavrin::Quorvale::splitIntoParts("alone", first, rest);
    EXPECT_EQ("alone", first);
    EXPECT_EQ("kept", rest);
}

TEST(FolderView, RequestedViewFirstThenTheSharesOwn)
{
    // A recognised lower-case request wins over the share's mode. An unknown or differently cased
    // request, such as slides or Gallery, falls back to the share's mode, and that mode is matched
    // only in upper case; any other value gives LIST.
    EXPECT_EQ(FolderView::GALLERY, FolderView::choose("gallery", "LIST"));
    EXPECT_EQ(FolderView::MUSIC, FolderView::choose("music", "GALLERY"));
    EXPECT_EQ(FolderView::LIST, FolderView::choose("list", "GALLERY"));
    EXPECT_EQ(FolderView::GALLERY, FolderView::choose("slides", "GALLERY"));
    EXPECT_EQ(FolderView::MUSIC, FolderView::choose("", "MUSIC"));
    EXPECT_EQ(FolderView::LIST, FolderView::choose("", "gallery")) << "the share's mode is compared exactly";
    EXPECT_EQ(FolderView::LIST, FolderView::choose("Gallery", "LIST"));
}

TEST(ShareValidity, ExpiresOnlyStrictlyBeforeNow)
{
    // Poco timestamps count microseconds, so now + 1 is the smallest step past the expiry. The
    // expiry string is read as the same instant as a DateTime built from the same fields, and an
    // empty string never expires.
    const Poco::Timestamp now = Poco::DateTime(2030, 6, 1, 12, 0, 0).timestamp();
    EXPECT_FALSE(ShareValidity::hasExpired("", now));
    EXPECT_TRUE(ShareValidity::hasExpired("2000-01-01 00:00:00", now));
    EXPECT_FALSE(ShareValidity::hasExpired("2030-06-01 12:00:00", now));
    EXPECT_TRUE(ShareValidity::hasExpired("2030-06-01 12:00:00", now + 1)) << "one microsecond later";
    EXPECT_FALSE(ShareValidity::hasExpired("2030-06-01 12:00:01", now));
}

TEST(ShareValidity, ClockCanBeSetAndRestored)
{
    const Poco::Timestamp fixed = Poco::DateTime(2001, 1, 1).timestamp();
    ShareValidity::setClock([fixed] { return fixed; });
    EXPECT_EQ(fixed, ShareValidity::now());
    // A default-constructed Clock puts the real clock back, which has to happen before the test
    // ends so later tests see real time; the following check holds only because the real time is
    // later than 2001.
    ShareValidity::setClock(ShareValidity::Clock());
    EXPECT_GT(ShareValidity::now(), fixed);
}

} // namespace
