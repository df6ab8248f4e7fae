#include "support/ncompare.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// tolower of the C locale, without the locale lookup of the library call.
inline unsigned char lowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

bool ncompare::operator()(const std::string& left, const std::string& right) const
{
    std::string a;
    std::string b;
    appendKey(a, left);
    appendKey(b, right);
    return a < b;
}

void ncompare::appendKey(std::string& out, const std::string& name)
{
    // First the name with each run of digits as its value: the byte '0', the
    // count of its digits without leading zeros (plus one, never a zero byte)
    // and those digits, so that bytewise keys put "2" before "10".
    const std::string::size_type size = name.size();
    for (std::string::size_type i = 0; i < size;)
    {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < '0' || c > '9')
        {
            out += static_cast<char>(lowerAscii(c));
            ++i;
            continue;
        }
        std::string::size_type end = i;
        while (end < size && name[end] >= '0' && name[end] <= '9')
            ++end;
        std::string::size_type first = i;
        while (first < end && name[first] == '0')
            ++first;
        const std::string::size_type digits = end - first;
        out += '0';
        out += static_cast<char>((digits < 254 ? digits : 254) + 1);
        out.append(name, first, digits);
        i = end;
    }
    // Then, after a zero byte, the whole name case-blind: names of the same
    // value ("01", "1") still differ, and only names equal but for case are
    // equivalent. The zero byte also puts a proper prefix first.
    out += '\0';
    const std::string::size_type at = out.size();
    out += name;
    for (std::string::size_type i = at; i < out.size(); ++i)
        out[i] = static_cast<char>(lowerAscii(static_cast<unsigned char>(out[i])));
}

} // namespace Quorvale
} // namespace Mavrin
