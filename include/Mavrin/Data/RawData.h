#ifndef MAVRIN_DATA_RAWDATA_H
#define MAVRIN_DATA_RAWDATA_H

#include <string>
#include <vector>

namespace Mavrin {
namespace Data {

// A block of bytes owned by whoever holds it; shared through boost::shared_ptr
// between message bodies, variant fields and the picture cache.
class RawData
{
public:
    RawData();
    RawData(const char* bytes, unsigned long long length);
    explicit RawData(std::vector<char>&& bytes);
    // Takes the text's bytes over without copying them.
    explicit RawData(std::string&& bytes);

    const char* getRawData() const;
    char* getRawData();
    unsigned long long getTotalBytes() const;

    void assign(const char* bytes, unsigned long long length);
    void append(const char* bytes, unsigned long long length);

private:
    std::string m_bytes;
};

} // namespace Data
} // namespace Mavrin

#endif
