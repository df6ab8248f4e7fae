/*
 * Converts raw text, byte by byte, into the forms the guest pages need: script-string escapes,
 * percent-encoded names and paths, and shortened display names. No function throws on odd input.
 * Only shortenName looks at UTF-8 structure, and it does so just far enough to keep characters
 * whole at its cuts.
 */
#include "support/WebText.h"

#include <cstdio>
#include <cstring>

#include <Poco/URI.h>

#include "Mavrin/HostConstants.h"

namespace Mavrin {
namespace Quorvale {
namespace WebText {

namespace {

bool isContinuationByte(char c)
{
    // A continuation byte has the top bits 10; for example, 0xA8 & 0xC0 gives 0x80.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string escapeScript(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 end a script line although they are no control characters.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
        {
            escaped += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // The two continuation bytes are already covered by the escape, so the loop skips past
            // them.
            i += 2;
            continue;
        }
        if (c == '\\' || c == '"' || c == '\'')
        {
            escaped += '\\';
            escaped += static_cast<char>(c);
        }
        else if (c < 0x20 || c == 0x7F || c == '<' || c == '>')
        {
            char unicode[8];
            std::snprintf(unicode, sizeof(unicode), "\\u%04x", static_cast<unsigned int>(c));
            escaped += unicode;
        }
        else
        {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

std::string encodeName(const std::string& text)
{
    std::string encoded;
    appendName(encoded, text);
    return encoded;
}

std::string encodePath(const std::string& path)
{
    static const char* const HEX = "0123456789ABCDEF";
    std::string encoded;
    // This is the worst case, in which every byte turns into three.
    encoded.reserve(path.size() * 3);
    for (char c : path)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        // Unreserved bytes, and the sub-delimiters and ":" "@" that a segment keeps.
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                          std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
        // strchr matches the terminator when c is zero, so without this test a zero byte would be
        // kept as it is.
        if (keep && u != 0)
        {
            encoded += c;
        }
        else
        {
            encoded += '%';
            // For example, a space (0x20) becomes "%20" and the byte 0xC3 becomes "%C3".
            encoded += HEX[u >> 4];
            encoded += HEX[u & 0x0F];
        }
    }
    return encoded;
}

void appendName(std::string& out, const std::string& text)
{
    // Poco appends to what the string holds.
    Poco::URI::encode(text, Mavrin::Constants::URI_RESERVED_CHARS, out);
}

std::string shortenName(const std::string& name, std::size_t maxBytes, std::size_t headBytes, std::size_t tailBytes)
{
    if (name.size() <= maxBytes)
        return name;
    // Cuts move onto character starts, so a UTF-8 name keeps whole characters.
    std::string::size_type head = headBytes < name.size() ? headBytes : name.size();
    // The head cut moves back onto a lead byte and the tail cut moves forward onto one, so each
    // edge drops any partial character rather than splitting it.
    while (head > 0 && isContinuationByte(name[head]))
        --head;
    std::string::size_type tail = tailBytes < name.size() ? name.size() - tailBytes : 0;
    while (tail < name.size() && isContinuationByte(name[tail]))
        ++tail;
    // The result can exceed maxBytes when headBytes + 3 + tailBytes is larger than maxBytes; the
    // caller chooses the sizes.
    return name.substr(0, head) + "..." + name.substr(tail);
}

} // namespace WebText
} // namespace Quorvale
} // namespace Mavrin
