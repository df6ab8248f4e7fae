#ifndef MAVRIN_SYSTEM_LOCALCACHEDBHOLDER_H
#define MAVRIN_SYSTEM_LOCALCACHEDBHOLDER_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/System/MavrinCacheDB.h"

namespace Mavrin {
namespace System {

// Hands out the picture cache of a folder (one SQLite file under profile/core/
// shared by all folders).
class LocalCacheDBHolder
{
public:
    LocalCacheDBHolder();
    // Null for a folder that is not an existing directory.
    boost::shared_ptr<MavrinCacheDB> GetCacheDB(const std::string& folder);

    // Upper bound of the cache file's picture bytes (setting PictureCacheBytes, 256 MiB).
    static void setMaxBytes(long long bytes);
};

} // namespace System
} // namespace Mavrin

#endif
