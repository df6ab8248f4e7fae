#ifndef MAVRIN_SYSTEM_MAVRINCACHEDB_H
#define MAVRIN_SYSTEM_MAVRINCACHEDB_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/RawData.h"

namespace Mavrin {
namespace System {

class PictureCacheStore;

// The core's picture cache for one folder: slide (view) pictures and
// thumbnails by key, each with the stamp (a date text) it was made for.
// Safe across threads; the store is bounded in size, oldest first out.
class MavrinCacheDB
{
public:
    MavrinCacheDB(const boost::shared_ptr<PictureCacheStore>& store, const std::string& folder);

    bool isSlidePresent(const std::string& key, const std::string& stamp);
    boost::shared_ptr<Mavrin::Data::RawData> getSlideImage(const std::string& key);
    bool addSlideImage(const std::string& key, const boost::shared_ptr<Mavrin::Data::RawData>& picture,
                       const std::string& stamp);
    bool deleteSlideImage(const std::string& key);

    bool isThumbPresent(const std::string& key, const std::string& stamp);
    boost::shared_ptr<Mavrin::Data::RawData> getThumbImage(const std::string& key);
    bool addThumbImage(const std::string& key, const boost::shared_ptr<Mavrin::Data::RawData>& picture,
                       const std::string& stamp);
    bool deleteThumbImage(const std::string& key);

    const std::string& folder() const { return m_folder; }

private:
    boost::shared_ptr<PictureCacheStore> m_store;
    std::string m_folder;
};

} // namespace System
} // namespace Mavrin

#endif
