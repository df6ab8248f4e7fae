/*
 * Holds a body of bytes in a std::string, which keeps embedded zero bytes. Both getRawData
 * overloads return null for an empty buffer instead of a pointer to nothing, so callers must test
 * the pointer before reading.
 */
#include "Mavrin/Data/RawData.h"

namespace Mavrin {
namespace Data {

RawData::RawData() {}

RawData::RawData(const char* bytes, unsigned long long length) : m_bytes(bytes, length) {}

RawData::RawData(std::vector<char>&& bytes) : m_bytes(bytes.begin(), bytes.end()) {}

RawData::RawData(std::string&& bytes) : m_bytes(std::move(bytes)) {}

const char* RawData::getRawData() const
{
    return m_bytes.empty() ? 0 : m_bytes.data();
}

char* RawData::getRawData()
{
    return m_bytes.empty() ? 0 : m_bytes.data();
}

unsigned long long RawData::getTotalBytes() const
{
    return m_bytes.size();
}

void RawData::assign(const char* bytes, unsigned long long length)
{
    m_bytes.assign(bytes, length);
}

void RawData::append(const char* bytes, unsigned long long length)
{
    m_bytes.append(bytes, length);
}

} // namespace Data
} // namespace Mavrin
