#ifndef MAVRIN_DATA_VARIANTFIELD_H
#define MAVRIN_DATA_VARIANTFIELD_H

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include "Mavrin/Data/RawData.h"

namespace Mavrin {
namespace Data {

// One typed value of a message row or of the start settings. The order of the
// alternatives is the index both sides of the host contract read.
class VariantField
{
public:
    typedef boost::variant<bool, int, double, std::string, long long, unsigned long long, unsigned int,
                           boost::shared_ptr<RawData>>
        Value;

    enum Index
    {
        BOOL = 0,
        INT = 1,
        DOUBLE = 2,
        STRING = 3,
        INT64 = 4,
        UINT64 = 5,
        UINT = 6,
        RAWDATA = 7
    };

    // The default field: bool false, null.
    VariantField() : m_value(false), m_null(true) {}
    VariantField(const std::string& text) : m_value(text), m_null(false) {}
    VariantField(const char* text) : m_value(std::string(text)), m_null(false) {}
    VariantField(bool value) : m_value(value), m_null(false) {}
    VariantField(int value) : m_value(value), m_null(false) {}
    VariantField(double value) : m_value(value), m_null(false) {}
    VariantField(long long value) : m_value(value), m_null(false) {}
    VariantField(unsigned long long value) : m_value(value), m_null(false) {}
    VariantField(unsigned int value) : m_value(value), m_null(false) {}
    VariantField(const boost::shared_ptr<RawData>& block) : m_value(block), m_null(false) {}

    VariantField(const VariantField&) = default;
    // Same alternative: assigned in place; otherwise replaced (boost::variant
    // leaves the target valid when a copy throws). The null flag follows the source.
    VariantField& operator=(const VariantField& other)
    {
        m_value = other.m_value;
        m_null = other.m_null;
        return *this;
    }
    ~VariantField() = default;

    int index() const { return m_value.which(); }
    bool isNull() const { return m_null; }
    const Value& value() const { return m_value; }

    // Readers of the core runtime. A field of another alternative is converted
    // where that is meaningful (numbers to text, numeric text to numbers);
    // otherwise the reader gives the empty text, 0 or false.
    std::string getString() const;
    int getInt() const;
    long long getInt64() const;
    unsigned long long getUInt64() const;
    bool getBool() const;
    double getDouble() const;
    boost::shared_ptr<RawData> getRawData() const;

private:
    Value m_value;
    bool m_null;
};

} // namespace Data
} // namespace Mavrin

#endif
