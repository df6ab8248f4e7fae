/*
 * Gives one folder a view onto a shared PictureCacheStore. Every call passes m_folder and a Kind,
 * so the same key in another folder, or as a slide and as a thumbnail, is a separate entry. Adds
 * read the size limit afresh on each call, and a null picture is refused before the store is
 * touched.
 */
#include "Mavrin/System/MavrinCacheDB.h"

#include "cache/PictureCacheStore.h"

namespace Mavrin {
namespace System {

long long pictureCacheMaxBytes(); // LocalCacheDBHolder.cpp

MavrinCacheDB::MavrinCacheDB(const boost::shared_ptr<PictureCacheStore>& store, const std::string& folder)
    : m_store(store), m_folder(folder)
{
}

bool MavrinCacheDB::isSlidePresent(const std::string& key, const std::string& stamp)
{
    // The stamp must match the stored one; an entry with another stamp reads as absent, while
    // getSlideImage still returns its bytes.
    return m_store->isPresent(m_folder, PictureCacheStore::Slide, key, stamp);
}

boost::shared_ptr<Mavrin::Data::RawData> MavrinCacheDB::getSlideImage(const std::string& key)
{
    return m_store->get(m_folder, PictureCacheStore::Slide, key);
}

bool MavrinCacheDB::addSlideImage(const std::string& key, const boost::shared_ptr<Mavrin::Data::RawData>& picture,
                                  const std::string& stamp)
{
    if (!picture)
        return false;
    return m_store->add(m_folder, PictureCacheStore::Slide, key, *picture, stamp, pictureCacheMaxBytes());
}

bool MavrinCacheDB::deleteSlideImage(const std::string& key)
{
    return m_store->remove(m_folder, PictureCacheStore::Slide, key);
}

bool MavrinCacheDB::isThumbPresent(const std::string& key, const std::string& stamp)
{
    return m_store->isPresent(m_folder, PictureCacheStore::Thumb, key, stamp);
}

boost::shared_ptr<Mavrin::Data::RawData> MavrinCacheDB::getThumbImage(const std::string& key)
{
    return m_store->get(m_folder, PictureCacheStore::Thumb, key);
}

bool MavrinCacheDB::addThumbImage(const std::string& key, const boost::shared_ptr<Mavrin::Data::RawData>& picture,
                                  const std::string& stamp)
{
    if (!picture)
        return false;
    return m_store->add(m_folder, PictureCacheStore::Thumb, key, *picture, stamp, pictureCacheMaxBytes());
}

bool MavrinCacheDB::deleteThumbImage(const std::string& key)
{
    return m_store->remove(m_folder, PictureCacheStore::Thumb, key);
}

} // namespace System
} // namespace Mavrin
