/*
 * Builds the Content-Disposition header value of a file send. make picks the plain quoted form or
 * adds the extended pair. quoted strips control bytes and escapes quotes and backslashes.
 * asciiFallback reduces each UTF-8 character to one printable byte or "_" before quoting, and
 * percentEncoded writes every byte outside the kept set as %XX.
 */
#include "downloads/ContentDisposition.h"

#include <cstdio>
#include <cstring>

namespace Mavrin {
namespace Quorvale {

std::string ContentDisposition::make(const std::string& type, const std::string& name, bool extended)
{
    if (!extended)
        return type + "; filename=\"" + quoted(name) + "\"";
    return type + "; filename=\"" + asciiFallback(name) + "\"; filename*=UTF-8''" + percentEncoded(name);
}

std::string ContentDisposition::quoted(const std::string& name)
{
    std::string text;
    text.reserve(name.size());
    for (char c : name)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        // Control bytes are dropped rather than escaped, since a CR or LF would end the header
        // line early.
        if (u < 0x20 || u == 0x7f)
            continue;
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text;
}

std::string ContentDisposition::asciiFallback(const std::string& name)
{
    std::string ascii;
    ascii.reserve(name.size());
    for (char c : name)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        // One stand-in per character: UTF-8 continuation bytes add none.
        if ((u & 0xC0) == 0x80)
            continue;
        // Example: "é" is C3 A9. C3 is not a continuation byte and is above 0x7E, so it becomes
        // "_". A9 is skipped, which leaves one "_".
        ascii += (u >= 0x20 && u < 0x7f) ? c : '_';
    }
    return quoted(ascii);
}

std::string ContentDisposition::percentEncoded(const std::string& name)
{
    static const char* const kept = "!#$&+-.^_`|~";
    std::string encoded;
    encoded.reserve(name.size() * 3);
    for (char c : name)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        // The u != 0 test is needed because strchr matches the terminator for a NUL byte, which
        // would otherwise be kept instead of becoming %00.
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            (u != 0 && std::strchr(kept, c)))
        {
            encoded += c;
        }
        else
        {
            // Four bytes hold "%", two hex digits and the terminator; for example, byte 0xC3 gives
            // "%C3".
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", static_cast<unsigned int>(u));
            encoded += escape;
        }
    }
    return encoded;
}

} // namespace Quorvale
} // namespace Mavrin
