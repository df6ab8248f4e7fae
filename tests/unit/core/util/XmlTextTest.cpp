/*
 * Checks the escapers of Mavrin::Util against one shared table, and the repairing appender on its
 * own. Each kCases row gives an input and the expected result of each form. xmlEscape turns & < >
 * and both quote marks into entities and control bytes into hexadecimal references. appendXmlText
 * escapes only & < >. htmlEscape and appendHtml write the quote marks as &quot; and &#39;. Each
 * append form is checked after a one-character prefix. The repaired form must give exactly the
 * expected bytes for any input.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/Util/XmlText.h"

namespace {

struct EscapeCase
{
    // Used both as the generated test name and as the printed label, so it holds only letters and
    // digits.
    const char* name;
    std::string text;
    std::string xml;
    std::string content;
    std::string html;
};

// Columns: the input, then the expected output of xmlEscape, appendXmlText and the two HTML forms,
// in that order.
const EscapeCase kCases[] = {
    {"PlainTextUnchanged", "Holiday 2026.jpg", "Holiday 2026.jpg", "Holiday 2026.jpg", "Holiday 2026.jpg"},
    {"MarkupCharacters", "a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
    {"Quotes", "\"it's\"", "&quot;it&apos;s&quot;", "\"it's\"", "&quot;it&#39;s&quot;"},
    // A reference already in the text is text, not markup.
    {"ReferenceInTheTextIsEscaped", "&#x41;", "&amp;#x41;", "&amp;#x41;", "&amp;#x41;"},
    {"ControlCharactersAsReferences", std::string("a\tb\x01", 4), "a&#x09;b&#x01;", "a\tb\x01", "a\tb\x01"},
    {"Utf8Unchanged", "M\xC3\xBC\x6C\x6C", "M\xC3\xBC\x6C\x6C", "M\xC3\xBC\x6C\x6C", "M\xC3\xBC\x6C\x6C"},
    // Entities at every place of a text: the escapers append runs of plain bytes between them.
    {"Empty", "", "", "", ""},
    {"Plain", "Report 00001.pdf", "Report 00001.pdf", "Report 00001.pdf", "Report 00001.pdf"},
    {"OnlyEntities", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;\"'", "&amp;&lt;&gt;&quot;&#39;"},
    {"EntityFirst", "&a", "&amp;a", "&amp;a", "&amp;a"},
    {"EntityLast", "a'", "a&apos;", "a'", "a&#39;"},
    {"EntitiesBetweenRuns", "a<b>c&d\"e'f", "a&lt;b&gt;c&amp;d&quot;e&apos;f", "a&lt;b&gt;c&amp;d\"e'f",
     "a&lt;b&gt;c&amp;d&quot;e&#39;f"},
    {"AmpersandOfAnEntity", "&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},
    {"Utf8AndControl", "caf\xc3\xa9\t\x01.txt", "caf\xc3\xa9&#x09;&#x01;.txt", "caf\xc3\xa9\t\x01.txt",
     "caf\xc3\xa9\t\x01.txt"},
    {"NulInside", std::string("a\0<b", 4), "a&#x00;&lt;b", std::string("a\0&lt;b", 7), std::string("a\0&lt;b", 7)},
};

// Names the case in test listings instead of its raw bytes.
void PrintTo(const EscapeCase& row, std::ostream* out)
{
    *out << row.name;
}

class Escaping : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(Escaping, EachFormEscapesWhatItMust)
{
    const EscapeCase& c = GetParam();
    EXPECT_EQ(c.xml, Mavrin::Util::xmlEscape(c.text));
    // The prefix is itself a markup character, so the check shows that the appender adds after the
    // existing text and does not escape that text.
    std::string content = "<";
    Mavrin::Util::appendXmlText(content, c.text);
    EXPECT_EQ("<" + c.content, content);
    EXPECT_EQ(c.html, Mavrin::Util::htmlEscape(c.text));
    std::string html = ">";
    Mavrin::Util::appendHtml(html, c.text);
    EXPECT_EQ(">" + c.html, html);
}

// The lambda names each instance after its row rather than after its index.
INSTANTIATE_TEST_SUITE_P(Texts, Escaping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(RepairedText, AnyBytesGiveWellFormedUtf8)
{
    // Wraps the appender so that each check compares one returned string.
    const auto repaired = [](const std::string& text) {
        std::string out;
        Mavrin::Util::appendXmlTextRepaired(out, text);
        return out;
    };
    EXPECT_EQ("f\xC3\xBCr a &amp; &lt;b&gt;", repaired("f\xC3\xBCr a & <b>"));
    // Each byte that begins no sequence is replaced on its own; what follows stays.
    EXPECT_EQ("caf\xEF\xBF\xBD.txt", repaired("caf\xE9.txt"));
    // Two bytes in give two replacement sequences out: the first byte does not absorb the second.
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", repaired("\xC0\xAE"));
    // The two trailing bytes after the plain a likewise yield one replacement each.
    EXPECT_EQ("a\xEF\xBF\xBD\xEF\xBF\xBD", repaired("a\xE2\x82"));
    // Characters XML cannot hold.
    EXPECT_EQ("a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b", repaired("a\r\x01\xEF\xBF\xBF" "b"));
}

} // namespace
