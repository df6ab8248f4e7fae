/*
 * Pulls single values out of a multipart part as the client sent them: the filename parameter of a
 * Content-Disposition value, and a named field of a raw header block. Both are read byte by byte,
 * with their own quoting and line rules in place of the general header reader's.
 */
#include "net/MultipartReader.h"

#include <Poco/String.h>

namespace Mavrin {
namespace Net {

std::string MultipartReader::fileNameOf(const std::string& disposition)
{
    std::string::size_type at = 0;
    // A match counts only at a parameter's start, so "xfilename=" is passed over; so is
    // "filename*=", since after the eight letters the next non-space is '*', not '='.
    while ((at = disposition.find("filename", at)) != std::string::npos)
    {
        const bool parameterStart = at == 0 || disposition[at - 1] == ';' || disposition[at - 1] == ' ';
        at += 8;
        std::string::size_type pos = disposition.find_first_not_of(' ', at);
        if (!parameterStart || pos == std::string::npos || disposition[pos] != '=')
            continue;
        pos = disposition.find_first_not_of(' ', pos + 1);
        if (pos == std::string::npos)
            return std::string();
        std::string name;
        // Unquoted: the value runs to the next ';' with trailing spaces cut, so "filename=a b.txt
        // ; size=3" gives "a b.txt".
        if (disposition[pos] != '"')
        {
            const std::string::size_type end = disposition.find(';', pos);
            name = disposition.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            while (!name.empty() && name[name.size() - 1] == ' ')
                name.erase(name.size() - 1);
            return name;
        }
        // An unclosed quote takes the rest of the text, and a backslash before anything but a
        // quote is kept, so "C:\dir\x.jpg" keeps its backslashes.
        for (++pos; pos < disposition.size() && disposition[pos] != '"'; ++pos)
        {
            if (disposition[pos] == '\\' && pos + 1 < disposition.size() && disposition[pos + 1] == '"')
                ++pos;
            name += disposition[pos];
        }
        return name;
    }
    return std::string();
}

std::string MultipartReader::rawFieldOf(const std::string& block, const std::string& name)
{
    std::string value;
    bool inField = false;
    for (std::string::size_type start = 0; start < block.size();)
    {
        std::string::size_type end = block.find("\r\n", start);
        if (end == std::string::npos)
            end = block.size();
        const std::string line = block.substr(start, end - start);
        start = end + 2;
        if (line.empty())
            break;
        // A folded line (leading space or tab) is appended whole, its whitespace included, to the
        // field being read.
        if (line[0] == ' ' || line[0] == '\t')
        {
            if (inField)
                value += line;
            continue;
        }
        const std::string::size_type colon = line.find(':');
        // Names match without regard to case, and a repeated field replaces the earlier value.
        inField = colon != std::string::npos && Poco::icompare(line.substr(0, colon), name) == 0;
        if (inField)
        {
            const std::string::size_type first = line.find_first_not_of(" \t", colon + 1);
            value = first == std::string::npos ? std::string() : line.substr(first);
        }
    }
    return value;
}

} // namespace Net
} // namespace Mavrin
