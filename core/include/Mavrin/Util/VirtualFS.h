#ifndef MAVRIN_UTIL_VIRTUALFS_H
#define MAVRIN_UTIL_VIRTUALFS_H

#include <map>
#include <ostream>
#include <string>

#include <Poco/Mutex.h>

namespace Mavrin {
namespace Util {

// Read-only view of a zip archive: its members are read into memory once
// when the archive is set and served from there.
class VirtualFS
{
public:
    VirtualFS();

    // False when the archive cannot be read (the view is then empty).
    bool setArchive(const std::string& archivePath);
    const std::string& getArchive() const;
    // Writes the member into stream and sets size; size 0 when it is missing.
    void readFile(const std::string& name, std::ostream& stream, unsigned long long& size) const;
    bool exists(const std::string& name) const;

private:
    mutable Poco::FastMutex m_mutex;
    std::string m_archive;
    std::map<std::string, std::string> m_members;
};

} // namespace Util
} // namespace Mavrin

#endif
