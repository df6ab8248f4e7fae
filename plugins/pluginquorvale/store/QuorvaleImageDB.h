#ifndef MAVRIN_QUORVALE_QUORVALEIMAGEDB_H
#define MAVRIN_QUORVALE_QUORVALEIMAGEDB_H

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/RawData.h"
#include "Mavrin/Misc/SqliteDB.h"

namespace Mavrin {
namespace Quorvale {

// The share plug-in's picture cache file "imagecache.db": ready-made
// thumbnails and view-size pictures of shared images, keyed by a file-name
// key and valid only for the source file size they were made from. Reads and
// writes hold the base's recursive mutex; deleting and clearing do not. Every
// operation catches the SQL wrapper's exception only and logs its message on
// "Quorvale".
class QuorvaleImageDB : public Mavrin::Misc::SqliteDB
{
public:
    QuorvaleImageDB();
    ~QuorvaleImageDB() override;

    // Creates THUMBNAILCACHE and VIEWIMAGECACHE when missing.
    bool initDB() override;

    // A copy of the stored picture for key and source size; null when none.
    boost::shared_ptr<Mavrin::Data::RawData> getViewImage(const std::string& key, long long size);
    boost::shared_ptr<Mavrin::Data::RawData> getThumbImage(const std::string& key, long long size);
    bool deleteShareCache(int shareId);
    // Empties both tables and compacts the file.
    bool clearCache();

    bool deleteCacheForShare(int shareId);
    bool isViewImagePresent(const std::string& key, int shareId);
    bool isThumbPresent(const std::string& key, int shareId);
    // Replaces the row of key and share, or inserts one; false for an empty picture.
    bool addViewCache(const std::string& key, long long size, int shareId,
                      boost::shared_ptr<Mavrin::Data::RawData>& picture);
    bool addThumbCache(const std::string& key, long long size, int shareId,
                       boost::shared_ptr<Mavrin::Data::RawData>& picture);
    bool updateThumbEntry(const std::string& key, long long size, int shareId,
                          boost::shared_ptr<Mavrin::Data::RawData>& picture);
    // A placeholder row (SIZE 0, no picture) unless the key is present for the share.
    void addEmptyThumbEntry(const std::string& key, int shareId);
    // Appends the keys of the share's thumbnail rows whose SIZE is not 0.
    void getUnCachedImageList(int shareId, boost::shared_ptr<std::vector<std::string> > list);

private:
    boost::shared_ptr<Mavrin::Data::RawData> readPicture(const char* table, const char* query, const char* column,
                                                         const std::string& key, long long size);
    bool isPresent(const char* query, const std::string& key, int shareId);
    bool storePicture(bool present, const char* update, const char* insert, const std::string& key,
                      long long size, int shareId, boost::shared_ptr<Mavrin::Data::RawData>& picture);
    bool deleteRowsOfShare(int shareId);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
