#include "net/MultipartReader.h"

namespace Mavrin {
namespace Net {

std::string MultipartReader::fileNameOf(const std::string& disposition)
{
    std::string::size_type at = 0;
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
        if (disposition[pos] != '"')
        {
            const std::string::size_type end = disposition.find(';', pos);
            name = disposition.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            while (!name.empty() && name[name.size() - 1] == ' ')
                name.erase(name.size() - 1);
            return name;
        }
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

} // namespace Net
} // namespace Mavrin
