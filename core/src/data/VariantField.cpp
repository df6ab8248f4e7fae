/*
 * Converts a variant field to text, integer, floating and byte forms through Boost visitors, each
 * with a case for every stored type. Text that does not parse gives 0, raw bytes give 0 or their
 * contents as text, and getInt clamps the 64-bit value into int range. getUInt64, getBool and
 * getRawData first test for their own stored type and otherwise fall back to the general
 * conversions.
 */
#include "Mavrin/Data/VariantField.h"
#include "Mavrin/Data/VariantRow.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Mavrin {
namespace Data {

namespace {

struct ToString : boost::static_visitor<std::string>
{
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(int v) const { return std::to_string(v); }
    // std::to_string prints six decimals, so 0.5 becomes "0.500000".
    std::string operator()(double v) const { return std::to_string(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(long long v) const { return std::to_string(v); }
    std::string operator()(unsigned long long v) const { return std::to_string(v); }
    std::string operator()(unsigned int v) const { return std::to_string(v); }
    std::string operator()(const boost::shared_ptr<RawData>& v) const
    {
        // A null pointer and an empty buffer both give an empty string, because RawData returns
        // null when it is empty.
        if (!v || !v->getRawData())
            return std::string();
        return std::string(v->getRawData(), static_cast<std::size_t>(v->getTotalBytes()));
    }
};

struct ToInt64 : boost::static_visitor<long long>
{
    long long operator()(bool v) const { return v ? 1 : 0; }
    long long operator()(int v) const { return v; }
    long long operator()(double v) const { return static_cast<long long>(v); }
    long long operator()(const std::string& v) const
    {
        // errno is reset first because strtoll sets it only on failure. "12abc" gives 12, "abc"
        // gives 0, and "99999999999999999999" gives 0 rather than LLONG_MAX.
        errno = 0;
        long long value = std::strtoll(v.c_str(), 0, 10);
        return errno == ERANGE ? 0 : value;
    }
    long long operator()(long long v) const { return v; }
    long long operator()(unsigned long long v) const { return static_cast<long long>(v); }
    long long operator()(unsigned int v) const { return v; }
    long long operator()(const boost::shared_ptr<RawData>&) const { return 0; }
};

struct ToDouble : boost::static_visitor<double>
{
    double operator()(const std::string& v) const { return std::strtod(v.c_str(), 0); }
    double operator()(double v) const { return v; }
    double operator()(const boost::shared_ptr<RawData>&) const { return 0; }
    // Covers bool and the integer types, so true becomes 1.0.
    template <class T>
    double operator()(T v) const
    {
        return static_cast<double>(v);
    }
};

} // namespace

std::string VariantField::getString() const
{
    return boost::apply_visitor(ToString(), m_value);
}

long long VariantField::getInt64() const
{
    return boost::apply_visitor(ToInt64(), m_value);
}

int VariantField::getInt() const
{
    long long value = getInt64();
    // Clamps instead of truncating, so a stored 3000000000 gives INT_MAX.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

unsigned long long VariantField::getUInt64() const
{
    // Read directly so that values above LLONG_MAX survive. Other types go through getInt64, where
    // -1 becomes 18446744073709551615.
    if (const unsigned long long* v = boost::get<unsigned long long>(&m_value))
        return *v;
    return static_cast<unsigned long long>(getInt64());
}

bool VariantField::getBool() const
{
    if (const bool* v = boost::get<bool>(&m_value))
        return *v;
    // Only "true" and "1" count as true text, so "TRUE" or "yes" give false.
    if (const std::string* s = boost::get<std::string>(&m_value))
        return *s == "true" || *s == "1";
    // A number is true when nonzero after conversion, so a double 0.5 truncates to 0 and reads as
    // false.
    return getInt64() != 0;
}

double VariantField::getDouble() const
{
    return boost::apply_visitor(ToDouble(), m_value);
}

boost::shared_ptr<RawData> VariantField::getRawData() const
{
    // Only stored bytes are returned. Any other type gives null rather than a conversion.
    if (const boost::shared_ptr<RawData>* v = boost::get<boost::shared_ptr<RawData>>(&m_value))
        return *v;
    return boost::shared_ptr<RawData>();
}

bool VariantRow::hasField(std::string name) const
{
    // Matches the exact name only. Presence says nothing about the field's value.
    return m_fields.find(name) != m_fields.end();
}

} // namespace Data
} // namespace Mavrin
