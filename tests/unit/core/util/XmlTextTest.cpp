#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/Util/XmlText.h"

namespace {

struct EscapeCase
{
    const char* name;
    std::string text;
    const char* xml;
    const char* content;
    const char* html;
};

const EscapeCase kCases[] = {
    {"PlainTextUnchanged", "Holiday 2026.jpg", "Holiday 2026.jpg", "Holiday 2026.jpg", "Holiday 2026.jpg"},
    {"MarkupCharacters", "a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
    {"Quotes", "\"it's\"", "&quot;it&apos;s&quot;", "\"it's\"", "&quot;it&#39;s&quot;"},
    // A reference already in the text is text, not markup.
    {"ReferenceInTheTextIsEscaped", "&#x41;", "&amp;#x41;", "&amp;#x41;", "&amp;#x41;"},
    {"ControlCharactersAsReferences", std::string("a\tb\x01", 4), "a&#x09;b&#x01;", "a\tb\x01", "a\tb\x01"},
    {"Utf8Unchanged", "M\xC3\xBC\x6C\x6C", "M\xC3\xBC\x6C\x6C", "M\xC3\xBC\x6C\x6C", "M\xC3\xBC\x6C\x6C"},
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
    std::string content = "<";
    Mavrin::Util::appendXmlText(content, c.text);
    EXPECT_EQ(std::string("<") + c.content, content);
    EXPECT_EQ(c.html, Mavrin::Util::htmlEscape(c.text));
    std::string html = ">";
    Mavrin::Util::appendHtml(html, c.text);
    EXPECT_EQ(std::string(">") + c.html, html);
}

INSTANTIATE_TEST_SUITE_P(Texts, Escaping, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// The markup escaper of the pages, appended after what the page holds: the
// entities at every place of a text, between runs of plain bytes and at
// their ends.
struct MarkupCase
{
    std::string label;
    std::string text;
    std::string markup;
};

void PrintTo(const MarkupCase& row, std::ostream* out)
{
    *out << row.label;
}

class HtmlMarkup : public ::testing::TestWithParam<MarkupCase>
{
};

TEST_P(HtmlMarkup, EntitiesAppendedAfterWhatIsThere)
{
    std::string page = "<td>";
    Mavrin::Util::appendHtml(page, GetParam().text);
    EXPECT_EQ("<td>" + GetParam().markup, page);
    EXPECT_EQ(GetParam().markup, Mavrin::Util::htmlEscape(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlMarkup,
    ::testing::Values(MarkupCase{"Empty", "", ""}, MarkupCase{"Plain", "Report 00001.pdf", "Report 00001.pdf"},
                      MarkupCase{"OnlyEntities", "&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
                      MarkupCase{"EntityFirst", "&a", "&amp;a"}, MarkupCase{"EntityLast", "a'", "a&#39;"},
                      MarkupCase{"EntitiesBetweenRuns", "a<b>c&d\"e'f", "a&lt;b&gt;c&amp;d&quot;e&#39;f"},
                      MarkupCase{"AmpersandOfAnEntity", "&amp;", "&amp;amp;"},
                      MarkupCase{"Utf8AndControl", "caf\xc3\xa9\t\x01.txt", "caf\xc3\xa9\t\x01.txt"},
                      MarkupCase{"NulInside", std::string("a\0<b", 4), std::string("a\0&lt;b", 7)}),
    [](const ::testing::TestParamInfo<MarkupCase>& info) { return info.param.label; });

} // namespace
