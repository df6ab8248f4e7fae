#ifndef MAVRIN_CACHE_PICTURECACHESTORE_H
#define MAVRIN_CACHE_PICTURECACHESTORE_H

#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/RawData.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Mavrin {
namespace System {

// The one SQLite file behind every folder's picture cache. One object per
// file, shared by all threads: a single connection behind a mutex, so the
// running byte total used for eviction stays exact and writers never meet
// SQLITE_BUSY inside this process. Open failures throw Mavrin::Exception;
// later SQL failures are logged and read as a miss, since a broken cache must
// never stop a picture from being served.
class PictureCacheStore
{
public:
    enum Kind
    {
        Slide = 0,
        Thumb = 1
    };

    explicit PictureCacheStore(const std::string& path);
    ~PictureCacheStore();
    PictureCacheStore(const PictureCacheStore&) = delete;
    PictureCacheStore& operator=(const PictureCacheStore&) = delete;

    const std::string& path() const { return m_path; }

    bool isPresent(const std::string& folder, Kind kind, const std::string& key, const std::string& stamp);
    // Null when absent.
    boost::shared_ptr<Mavrin::Data::RawData> get(const std::string& folder, Kind kind, const std::string& key);
    // Replaces an entry of the same key, then evicts the oldest pictures until
    // the file's pictures fit in maxBytes. A picture larger than maxBytes is refused.
    bool add(const std::string& folder, Kind kind, const std::string& key,
             const Mavrin::Data::RawData& picture, const std::string& stamp, long long maxBytes);
    // True when a picture was removed.
    bool remove(const std::string& folder, Kind kind, const std::string& key);

    long long totalBytes() const;

private:
    void open();
    void close();
    void prepareAll();
    void recomputeTotal();
    void exec(const char* sql);
    [[noreturn]] void fail(const char* what) const;

    std::string m_path;
    sqlite3* m_db;
    sqlite3_stmt* m_present;
    sqlite3_stmt* m_select;
    sqlite3_stmt* m_sizeOf;
    sqlite3_stmt* m_insert;
    sqlite3_stmt* m_oldest;
    sqlite3_stmt* m_deleteId;
    sqlite3_stmt* m_deleteKey;
    long long m_totalBytes;
    mutable std::mutex m_mutex;
};

} // namespace System
} // namespace Mavrin

#endif
