#ifndef MAVRIN_DATA_VARIANTROW_H
#define MAVRIN_DATA_VARIANTROW_H

#include <map>
#include <string>

#include "Mavrin/Data/VariantField.h"

namespace Mavrin {
namespace Data {

// Named fields of one message row, ordered byte-wise; names are case-sensitive.
class VariantRow
{
public:
    typedef std::map<std::string, VariantField> FieldMap;

    // A name the row does not hold is inserted with the default field.
    VariantField& operator[](const std::string& name)
    {
        FieldMap::iterator it = m_fields.lower_bound(name);
        if (it != m_fields.end() && it->first == name)
            return it->second;
        return m_fields.insert(it, FieldMap::value_type(name, VariantField()))->second;
    }

    bool hasField(std::string name) const;

    const FieldMap& fields() const { return m_fields; }
    FieldMap& fields() { return m_fields; }

private:
    FieldMap m_fields;
};

} // namespace Data
} // namespace Mavrin

#endif
