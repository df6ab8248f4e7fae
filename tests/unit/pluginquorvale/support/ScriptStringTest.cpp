// Texts put into a quoted script string of a page: nothing in them may end
// the string, the line or the script block.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/WebText.h"

namespace {

namespace WebText = Mavrin::Quorvale::WebText;

struct ScriptCase
{
    std::string label;
    std::string text;
    std::string escaped;
};

// Listed by the row's name, the same in every build.
void PrintTo(const ScriptCase& row, std::ostream* out)
{
    *out << row.label;
}

class ScriptString : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P(ScriptString, EscapesWhatCouldEndTheStringLineOrBlock)
{
    EXPECT_EQ(GetParam().escaped, WebText::escapeScript(GetParam().text));
}

// Whatever the text, the escaped form holds no raw line end, no "<" and no
// quote or backslash that is not itself escaped.
TEST_P(ScriptString, LeavesNoBareQuoteBackslashOrLineEnd)
{
    const std::string escaped = WebText::escapeScript(GetParam().text);
    EXPECT_EQ(std::string::npos, escaped.find_first_of("<>\n\r")) << escaped;
    EXPECT_EQ(std::string::npos, escaped.find("\xE2\x80\xA8")) << escaped;
    EXPECT_EQ(std::string::npos, escaped.find("\xE2\x80\xA9")) << escaped;
    for (std::string::size_type i = 0; i < escaped.size(); ++i)
    {
        if (escaped[i] == '\\')
        {
            ASSERT_LT(i + 1, escaped.size()) << escaped;
            ++i; // the escaped character
        }
        else
        {
            EXPECT_TRUE(escaped[i] != '\'' && escaped[i] != '"') << escaped << " at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptString,
    ::testing::Values(ScriptCase{"Plain", "Holiday 2012/", "Holiday 2012/"},
                      ScriptCase{"SingleQuote", "it's", "it\\'s"},
                      ScriptCase{"DoubleQuote", "say \"hi\"", "say \\\"hi\\\""},
                      ScriptCase{"Backslash", "a\\b", "a\\\\b"},
                      ScriptCase{"BackslashBeforeQuote", "a\\'", "a\\\\\\'"},
                      ScriptCase{"ScriptEnd", "</script>", "\\u003c/script\\u003e"},
                      ScriptCase{"ScriptEndUpperCase", "x</SCRIPT >", "x\\u003c/SCRIPT \\u003e"},
                      ScriptCase{"CommentStart", "<!--", "\\u003c!--"},
                      ScriptCase{"LineFeed", "a\nb", "a\\u000ab"},
                      ScriptCase{"CarriageReturn", "a\r\nb", "a\\u000d\\u000ab"},
                      ScriptCase{"Tab", "a\tb", "a\\u0009b"},
                      ScriptCase{"LineSeparator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
                      ScriptCase{"ParagraphSeparator", "a\xE2\x80\xA9" "b", "a\\u2029b"},
                      ScriptCase{"OtherNonAsciiKept", "Caf\xC3\xA9 \xE2\x80\xA6", "Caf\xC3\xA9 \xE2\x80\xA6"},
                      ScriptCase{"CutSeparatorKept", "a\xE2\x80", "a\xE2\x80"},
                      ScriptCase{"EncodedPath", "docs/it's%5C%3C/script%3E%0A&x=(1)",
                                 "docs/it\\'s%5C%3C/script%3E%0A&x=(1)"},
                      ScriptCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.label; });

} // namespace
