#ifndef MAVRIN_TESTS_QUORVALE_HTMLBALANCE_H
#define MAVRIN_TESTS_QUORVALE_HTMLBALANCE_H

// A small tag-balance reader for the share pages: every element opened must
// be closed in order. Void elements (img, br, meta, input, link, hr) need no
// end tag and an end tag of one ("</img>") closes nothing; comments, the
// doctype and the contents of script and style blocks are skipped.

#include <cctype>
#include <string>
#include <vector>

namespace SharePageTest {

struct HtmlBalance
{
    std::vector<std::string> unclosed;   // still open at the end, outermost first
    std::vector<std::string> mismatched; // "</b> while <a> open"
    int strayEndTags = 0;                // end tags of no open element (dropped)
    int elements = 0;
};

inline bool isVoidElement(const std::string& name)
{
    return name == "img" || name == "br" || name == "meta" || name == "input" || name == "link" || name == "hr";
}

inline HtmlBalance checkHtml(const std::string& html)
{
    HtmlBalance result;
    std::vector<std::string> open;
    std::string::size_type at = 0;
    while ((at = html.find('<', at)) != std::string::npos)
    {
        if (html.compare(at, 4, "<!--") == 0)
        {
            const std::string::size_type end = html.find("-->", at + 4);
            at = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        if (html.compare(at, 2, "<!") == 0)
        {
            at = html.find('>', at);
            continue;
        }
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        std::string::size_type nameStart = at + (closing ? 2 : 1);
        std::string::size_type nameEnd = nameStart;
        while (nameEnd < html.size() && std::isalnum(static_cast<unsigned char>(html[nameEnd])))
            ++nameEnd;
        if (nameEnd == nameStart)
        {
            ++at; // a lone "<" in text
            continue;
        }
        std::string name = html.substr(nameStart, nameEnd - nameStart);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The tag ends at the first ">" outside a quoted attribute value.
        std::string::size_type end = nameEnd;
        char quote = 0;
        for (; end < html.size(); ++end)
        {
            if (quote)
            {
                if (html[end] == quote)
                    quote = 0;
            }
            else if (html[end] == '"' || html[end] == '\'')
            {
                quote = html[end];
            }
            else if (html[end] == '>')
            {
                break;
            }
        }
        at = end + 1;
        if (closing)
        {
            if (isVoidElement(name))
                continue;
            // As a browser reads it: an end tag with no such element open is dropped;
            // one that skips open elements closes them too, which is a fault here.
            std::vector<std::string>::size_type depth = open.size();
            while (depth > 0 && open[depth - 1] != name)
                --depth;
            if (depth == 0)
            {
                ++result.strayEndTags;
                continue;
            }
            if (depth != open.size())
                result.mismatched.push_back("</" + name + "> while <" + open.back() + "> open");
            open.resize(depth - 1);
            continue;
        }
        ++result.elements;
        if (isVoidElement(name))
            continue;
        if (name == "script" || name == "style")
        {
            const std::string::size_type close = html.find("</" + name, at);
            at = close == std::string::npos ? html.size() : close;
        }
        open.push_back(name);
    }
    result.unclosed = open;
    return result;
}

} // namespace SharePageTest

#endif
