// The multipart/form-data reader on its own: parts, delimiters split across
// blocks, truncated and malformed bodies, file names as browsers send them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/MultipartReader.h"

namespace Mavrin {
namespace Net {
namespace {

// readAll fills the first member with the part's name parameter taken from the disposition, not
// with the whole disposition.
typedef std::vector<std::pair<std::string, std::string>> Parts; // disposition, content

const std::string BOUNDARY = "xYzBoundary42";

// One part: delimiter line, a single disposition header, blank line, content and a trailing CRLF;
// e.g. part("a", "x") yields "--xYzBoundary42\r\nContent-Disposition: form-data;
// name=\"a\"\r\n\r\nx\r\n".
std::string part(const std::string& name, const std::string& content)
{
    return "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + content + "\r\n";
}

// Every part's name and content; the reader's verdict in `failure` ("" when none).
Parts readAll(const std::string& body, std::string& failure, bool& truncated)
{
    // The reader serves as the stream buffer over the whole body, and content reads through it
    // only the bytes of the current part.
    std::istringstream source(body);
    MultipartReader reader(source, BOUNDARY);
    std::istream content(&reader);
    Parts parts;
    failure.clear();
    try
    {
        Poco::Net::MessageHeader header;
        while (reader.nextPart(header))
        {
            content.clear();
            std::ostringstream bytes;
            // Copies until the reader reports the part's end; for an empty part nothing is
            // inserted, and bytes.str() is still "", as the EmptyContent row expects.
            bytes << content.rdbuf();
            std::string disposition = header.get("Content-Disposition", "");
            // The offset 6 is the length of name=\" ; e.g. form-data; name="a" gives a, and a
            // disposition without a name gives "".
            const std::string::size_type at = disposition.find("name=\"");
            const std::string name =
                at == std::string::npos ? "" : disposition.substr(at + 6, disposition.find('"', at + 6) - at - 6);
            parts.emplace_back(name, bytes.str());
        }
    }
    catch (const Poco::Exception& e)
    {
        // The class name is never empty, so a non-empty failure tells that the body was refused.
        failure = e.className();
    }
    // Read even when an exception ended the loop, since a truncated body is exactly one that
    // fails.
    truncated = reader.truncated();
    return parts;
}

struct BodyCase
{
    const char* name;
    std::string body;
    Parts parts;
    bool fails;
};

std::ostream& operator<<(std::ostream& out, const BodyCase& c)
{
    return out << c.name;
}

class MultipartBodyTest : public ::testing::TestWithParam<BodyCase>
{
};

// Failing rows check only that something was thrown, not which parts were read before it.
TEST_P(MultipartBodyTest, ReadsThePartsOrRefusesTheBody)
{
    const BodyCase& c = GetParam();
    std::string failure;
    bool truncated = false;
    const Parts parts = readAll(c.body, failure, truncated);
    if (c.fails)
    {
        EXPECT_FALSE(failure.empty());
        return;
    }
    EXPECT_EQ("", failure);
    EXPECT_EQ(c.parts, parts);
}

const std::string END = "--" + BOUNDARY + "--\r\n";
// Larger than the reader's block, with text that begins like a delimiter at the seam.
const std::string LARGE = std::string(256 * 1024 - 3, 'a') + "\r\n--xYzB" + std::string(1000, 'b');

// The failing rows end inside a part, end after a delimiter without its closing dashes, put text
// after a delimiter on its line, or never close a part's header with a blank line.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MultipartBodyTest,
    ::testing::Values(
        BodyCase{"TwoParts", part("a", "first") + part("b", "second") + END, {{"a", "first"}, {"b", "second"}}, false},
        BodyCase{"EmptyContent", part("a", "") + END, {{"a", ""}}, false},
        BodyCase{"PreambleIsSkipped", "ignored preamble\r\n" + part("a", "x") + END, {{"a", "x"}}, false},
        BodyCase{"DelimiterLookalikeInContent", part("a", "line\r\n--xYzBoundary4 not it") + END,
                 {{"a", "line\r\n--xYzBoundary4 not it"}}, false},
        BodyCase{"ContentLargerThanABlock", part("big", LARGE) + END, {{"big", LARGE}}, false},
        BodyCase{"BinaryBytes", part("bin", std::string("\0\r\n\xff-", 5)) + END,
                 {{"bin", std::string("\0\r\n\xff-", 5)}}, false},
        BodyCase{"EndsInsideAPart", "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhalf",
                 {}, true},
        BodyCase{"EndsAfterABoundary", part("a", "x") + "--" + BOUNDARY, {}, true},
        BodyCase{"GarbageAfterBoundary", "--" + BOUNDARY + "junk\r\n\r\nx\r\n" + END, {}, true},
        BodyCase{"HeaderNeverEnds", "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"a\"\r\n", {},
                 true}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// failure is overwritten by each call; only the truncated flag is checked, false after the closing
// delimiter and true when the body stops inside a part's content.
TEST(MultipartReaderTest, TellsABodyCutInsideAFileFromAFinishedOne)
{
    std::string failure;
    bool truncated = false;
    readAll(part("a", "x") + END, failure, truncated);
    EXPECT_FALSE(truncated);
    readAll("--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ncut", failure, truncated);
    EXPECT_TRUE(truncated);
}

struct NameCase
{
    const char* name;
    const char* disposition;
    const char* fileName;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    return out << c.name;
}

class MultipartFileNameTest : public ::testing::TestWithParam<NameCase>
{
};

// fileNameOf works on the disposition string alone: quoted or bare values, backslashes kept, a
// backslash-escaped quote unescaped, "" when empty or absent, and xfilename not taken for
// filename.
TEST_P(MultipartFileNameTest, ReadsTheFileNameAsSent)
{
    EXPECT_EQ(GetParam().fileName, MultipartReader::fileNameOf(GetParam().disposition));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MultipartFileNameTest,
    ::testing::Values(NameCase{"Quoted", "form-data; name=\"f\"; filename=\"a b.txt\"", "a b.txt"},
                      NameCase{"Unquoted", "form-data; name=f; filename=plain.txt", "plain.txt"},
                      NameCase{"WindowsPathKeepsBackslashes", "form-data; filename=\"C:\\dir\\x.txt\"",
                               "C:\\dir\\x.txt"},
                      NameCase{"EscapedQuote", "form-data; filename=\"say \\\"hi\\\".txt\"", "say \"hi\".txt"},
                      NameCase{"EmptyName", "form-data; name=\"f\"; filename=\"\"", ""},
                      NameCase{"NoFileName", "form-data; name=\"f\"", ""},
                      NameCase{"OnlyAsParameter", "form-data; xfilename=\"no\"; filename=\"yes\"", "yes"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct RawFieldCase
{
    const char* name;
    std::string block;
    std::string value;
};

std::ostream& operator<<(std::ostream& out, const RawFieldCase& c)
{
    return out << c.name;
}

class MultipartRawFieldTest : public ::testing::TestWithParam<RawFieldCase>
{
};

// The header reader ends a line at a bare line feed; the raw field keeps it,
// so that a name holding one is refused instead of cut short.
TEST_P(MultipartRawFieldTest, KeepsTheValueAsSent)
{
    // The field name matches regardless of case; a folded line is joined with its CRLF dropped and
    // the leading space kept, and a missing field gives "".
    EXPECT_EQ(GetParam().value, MultipartReader::rawFieldOf(GetParam().block, "Content-Disposition"));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MultipartRawFieldTest,
    ::testing::Values(
        RawFieldCase{"Plain", "Content-Disposition: form-data; name=\"f\"\r\nContent-Type: text/plain\r\n\r\n",
                     "form-data; name=\"f\""},
        RawFieldCase{"CaseBlindName", "content-disposition:form-data\r\n\r\n", "form-data"},
        RawFieldCase{"LineFeedInAQuotedName",
                     "Content-Disposition: form-data; name=\"f\"; filename=\"a\nb.txt\"\r\n\r\n",
                     "form-data; name=\"f\"; filename=\"a\nb.txt\""},
        RawFieldCase{"CarriageReturnInAQuotedName", "Content-Disposition: form-data; filename=\"a\rb\"\r\n\r\n",
                     "form-data; filename=\"a\rb\""},
        RawFieldCase{"FoldedLine", "Content-Disposition: form-data;\r\n filename=\"x\"\r\n\r\n",
                     "form-data; filename=\"x\""},
        RawFieldCase{"Missing", "Content-Type: text/plain\r\n\r\n", ""}),
    [](const ::testing::TestParamInfo<RawFieldCase>& info) { return std::string(info.param.name); });

TEST(MultipartReaderTest, GivesEachPartsDispositionAsSent)
{
    // The first part's filename holds a bare line feed that the parsed header would split, so its
    // name is read from the reader's raw disposition.
    const std::string body = "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\nb\"\r\n\r\n" +
                             "x\r\n" + part("g", "y") + "--" + BOUNDARY + "--\r\n";
    std::istringstream source(body);
    MultipartReader reader(source, BOUNDARY);
    Poco::Net::MessageHeader header;
    ASSERT_TRUE(reader.nextPart(header));
    EXPECT_EQ("a\nb", MultipartReader::fileNameOf(reader.disposition()));
    ASSERT_TRUE(reader.nextPart(header));
    EXPECT_EQ("form-data; name=\"g\"", reader.disposition());
    // The closing delimiter ends the parts.
    EXPECT_FALSE(reader.nextPart(header));
}

} // namespace
} // namespace Net
} // namespace Mavrin
