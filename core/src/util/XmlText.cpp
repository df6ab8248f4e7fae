/*
 * Escapes text for XML and HTML output. appendXml escapes all five markup characters and writes
 * control bytes as hex references; appendXmlText escapes only &, < and >; appendXmlTextRepaired
 * also replaces invalid UTF-8; appendHtml serves pages. xmlEscape and htmlEscape wrap these with a
 * reserved buffer.
 */
#include "Mavrin/Util/XmlText.h"

#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Util {

void appendXml(std::string& out, const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Example: a tab, byte 0x09, becomes "&#x09;".
            if (byte < 0x20)
            {
                out += "&#x";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
                out += ';';
            }
            else
                out += c;
        }
    }
}

void appendXmlText(std::string& out, const std::string& text)
{
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

void appendXmlTextRepaired(std::string& out, const std::string& text)
{
    static const char* const REPLACEMENT = "\xEF\xBF\xBD";
    for (std::size_t at = 0; at < text.size();)
    {
        const char c = text[at];
        const unsigned char lead = static_cast<unsigned char>(c);
        // Printable ASCII needs no UTF-8 check.
        if (lead >= 0x20 && lead < 0x80)
        {
            switch (c)
            {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
            }
            ++at;
            continue;
        }
        // Control bytes are given length 0 so that they are replaced rather than copied.
        const std::size_t length = lead < 0x20 ? 0 : utf8SequenceLength(text, at);
        // EF BF BE and EF BF BF encode U+FFFE and U+FFFF, which are not characters.
        const bool nonCharacter = length == 3 && lead == 0xEF && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
                                  static_cast<unsigned char>(text[at + 2]) >= 0xBE;
        if (length == 0 || nonCharacter)
            out += REPLACEMENT;
        else
            out.append(text, at, length);
        // An invalid byte is skipped alone, so each bad byte gives one replacement character.
        at += length == 0 ? 1 : length;
    }
}

std::string xmlEscape(const std::string& text)
{
    std::string out;
    // One eighth extra leaves room for a few entities without regrowing.
    out.reserve(text.size() + text.size() / 8);
    appendXml(out, text);
    return out;
}

void appendHtml(std::string& out, std::string_view text)
{
    // Runs of plain bytes go in one append each: a page of many names
    // spends its time here.
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* at = run; at != end; ++at)
    {
        // Every byte to replace is at most ">"; letters pass at once.
        if (static_cast<unsigned char>(*at) > '>')
            continue;
        const char* entity;
        switch (*at)
        {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: continue;
        }
        // Example: "a<b" appends "a", then "&lt;", and the run restarts at "b".
        out.append(run, at);
        out += entity;
        run = at + 1;
    }
    out.append(run, end);
}

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendHtml(out, text);
    return out;
}

} // namespace Util
} // namespace Mavrin
