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
    const std::string::size_type common = left.size() < right.size() ? left.size() : right.size();
    for (std::string::size_type i = 0; i < common; ++i)
    {
        const unsigned char a = lowerAscii(static_cast<unsigned char>(left[i]));
        const unsigned char b = lowerAscii(static_cast<unsigned char>(right[i]));
        if (a != b)
            return a < b;
    }
    return left.size() < right.size();
}

void ncompare::appendKey(std::string& out, const std::string& name)
{
    const std::string::size_type at = out.size();
    out += name;
    for (std::string::size_type i = at; i < out.size(); ++i)
        out[i] = static_cast<char>(lowerAscii(static_cast<unsigned char>(out[i])));
}

} // namespace Quorvale
} // namespace Mavrin
