/*
 * Checks and cleans user-supplied text: trimming, stripping control bytes, and deciding whether
 * text is letters and spaces, a signed integer, an e-mail address, valid UTF-8 or an acceptable
 * name for a new item. The private helpers test single ASCII bytes, so results never depend on the
 * locale. judgeNewPath splits a path on '/' and judges each part with judgeNewName, which builds
 * on isNewItemName, isPathComponent and isUtf8. utf8SequenceLength is also used by the XML repair
 * code.
 */
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Util {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Bytes 0x80 and above do not count, so multibyte UTF-8 text passes.
bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Letters, digits and the specials an address takes unquoted; quotes,
// blanks, angle brackets and control characters never pass, so the text
// cannot break out of a mail header.
bool isLocalPartChar(char c)
{
    static const std::string specials = "!#$%&*+-/=?^_{|}~.";
    return isAsciiLetter(c) || isAsciiDigit(c) || specials.find(c) != std::string::npos;
}

bool isDomainLabel(const std::string& label)
{
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    for (char c : label)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-')
            return false;
    return true;
}

} // namespace

std::string sanitizeString(const std::string& text, bool allowSeparators)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
    {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative
        // and be dropped as a control byte.
        if (isControl(static_cast<unsigned char>(c)))
            continue;
        if (!allowSeparators && (c == '/' || c == '\\'))
            continue;
        clean.push_back(c);
    }
    // Trimming comes after removal, so "\x01 a " becomes " a " and then "a".
    return trim(clean);
}

std::string trim(const std::string& text)
{
    std::string::size_type first = 0;
    std::string::size_type last = text.size();
    // Example: "  ab\t" stops with first 2 and last 4, giving "ab"; all-white text gives the empty
    // string.
    while (first < last && isWhite(text[first]))
        ++first;
    while (last > first && isWhite(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool isAlphaSpace(const std::string& text)
{
    // Only ASCII letters pass, so an accented name is rejected.
    if (text.empty())
        return false;
    for (char c : text)
        if (!isAsciiLetter(c) && c != ' ')
            return false;
    return true;
}

bool isEmailID(const std::string& text)
{
    if (text.empty() || text.size() > 254)
        return false;
    const std::string::size_type at = text.find('@');
    // Exactly one '@', not first; an '@' at the end leaves an empty domain, which fails as an
    // empty label below.
    if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos)
        return false;
    const std::string local = text.substr(0, at);
    const std::string domain = text.substr(at + 1);
    if (local.size() > 64 || local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
        return false;
    for (char c : local)
        if (!isLocalPartChar(c))
            return false;

    std::string::size_type begin = 0;
    int labels = 0;
    std::string lastLabel;
    while (true)
    {
        const std::string::size_type dot = domain.find('.', begin);
        // Example: "mail.example.org" yields "mail", "example" and "org", so labels is 3. A
        // trailing dot yields an empty last label and fails.
        lastLabel = domain.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
        if (!isDomainLabel(lastLabel))
            return false;
        ++labels;
        if (dot == std::string::npos)
            break;
        begin = dot + 1;
    }
    if (labels < 2 || lastLabel.size() < 2)
        return false;
    for (char c : lastLabel)
        if (!isAsciiLetter(c))
            return false;
    return true;
}

bool isNumeric(const std::string& text)
{
    std::string::size_type i = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i = 1;
    // A lone sign or empty text is rejected; "+12" and "-0" pass. There is no decimal point and no
    // length bound.
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!isAsciiDigit(text[i]))
            return false;
    return true;
}

// Returns 0 for an invalid sequence; at must be below text.size(). Leads C0, C1 and F5 to FF are
// never valid.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The second byte's range is narrower after some leads: that excludes
    // overlong forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
        return 0;
    // A sequence cut off by the end of the text is invalid.
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        // Example: E0 80 80 fails because 0x80 is below 0xA0; E2 82 AC returns 3.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

bool isUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool isPathComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 puts the NUL byte into the set; a bare literal would end before it.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool isNewItemName(const std::string& name)
{
    if (!isPathComponent(name))
        return false;
    for (char c : name)
        if (isControl(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool hasHiddenPart(const std::string& path)
{
    // True when any part starts with '.', splitting on either slash: "a/.b" is true, "a.b" false.
    for (std::string::size_type start = 0; start < path.size();)
    {
        if (path[start] == '.')
            return true;
        const std::string::size_type separator = path.find_first_of("/\\", start);
        if (separator == std::string::npos)
            break;
        start = separator + 1;
    }
    return false;
}

NameVerdict judgeNewName(const std::string& name)
{
    // Checked first, so "." and ".." give NAME_HIDDEN rather than NAME_INVALID. The 255 limit
    // counts bytes.
    if (!name.empty() && name[0] == '.')
        return NAME_HIDDEN;
    if (name.size() > 255 || !isNewItemName(name) || !isUtf8(name))
        return NAME_INVALID;
    return NAME_ACCEPTED;
}

NameVerdict judgeNewPath(const std::string& path)
{
    NameVerdict verdict = NAME_ACCEPTED;
    // Stops at the first part that is not accepted. Empty parts from "a//b" or an outer '/' are
    // skipped, so an empty path is accepted; a backslash inside a part makes it invalid.
    for (std::string::size_type start = 0; start < path.size() && verdict == NAME_ACCEPTED;)
    {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            verdict = judgeNewName(path.substr(start, end - start));
        start = end + 1;
    }
    return verdict;
}

} // namespace Util
} // namespace Mavrin
