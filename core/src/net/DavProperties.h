#ifndef MAVRIN_NET_DAVPROPERTIES_H
#define MAVRIN_NET_DAVPROPERTIES_H

#include <map>
#include <string>
#include <vector>

#include <Poco/Mutex.h>

#include "net/DavXml.h"

struct sqlite3;

namespace Mavrin {
namespace Net {

// Dead properties of WebDAV resources, kept per native path in an SQLite
// file of the core's profile folder. A path's properties follow it through
// copies and moves of it or of a folder above it, and go with it on delete.
class DavProperties
{
public:
    typedef std::map<DavXml::PropName, std::string> Values;

    static DavProperties& instance();

    // False when the store cannot be read.
    bool read(const std::string& path, Values& values);
    // Whether anything below folder has properties (true when the store cannot tell).
    bool anyBelow(const std::string& folder);
    // All steps in one transaction, in order; false (nothing changed) on a store failure.
    bool apply(const std::string& path, const std::vector<DavXml::PropPatchStep>& steps);
    // withMembers false copies the resource's own properties only.
    void copyTree(const std::string& from, const std::string& to, bool withMembers);
    void moveTree(const std::string& from, const std::string& to);
    void removeTree(const std::string& path);

private:
    DavProperties() = default;
    ~DavProperties();
    sqlite3* database();
    bool run(const std::string& sql, const std::vector<std::string>& values);

    Poco::FastMutex m_mutex;
    sqlite3* m_db = nullptr;
    std::string m_path;
};

} // namespace Net
} // namespace Mavrin

#endif
