/*
 * Keeps two SQLite picture caches, one for thumbnails and one for view images. Each row is keyed
 * by file name and carries a size, a share id and the picture bytes. Writers ask isThumbPresent or
 * isViewImagePresent first, then storePicture either updates that row or inserts a new one, and
 * readers match name and size together. addEmptyThumbEntry can reserve a thumbnail row with size 0
 * and no bytes, which readPicture treats as no picture. m_mutex serializes reads, presence checks
 * and writes, but initDB, the share deletes and clearCache run without it.
 */
#include "store/QuorvaleImageDB.h"

#include <climits>

#include "store/StoreSql.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

using StoreSql::blanks;

namespace {

// SQLite's code for a value that is too big for a column.
const int TOOBIG = 18;

// FILENAME is the primary key, so each name occurs at most once per table, whatever its share.
std::string createTable(const std::string& table, const std::string& pictureColumn)
{
    const std::string gap = blanks(34);
    return "CREATE TABLE " + table + gap + "(FILENAME TEXT primary key," + gap + "SIZE INTEGER," + gap +
           "SHAREID INTEGER," + gap + pictureColumn + " BLOB);";
}

// The wrapper binds a blob with a 32-bit length.
int pictureLength(const Mavrin::Data::RawData& picture)
{
    // Throwing a store exception lets the caller's catch log it and answer false like any other
    // store failure. INT_MAX is the largest length the bind accepts.
    if (picture.getTotalBytes() > static_cast<unsigned long long>(INT_MAX))
        throw wxSQLite3Exception(TOOBIG, "Refused a picture larger than 2 GB");
    return static_cast<int>(picture.getTotalBytes());
}

const unsigned char* pictureBytes(const Mavrin::Data::RawData& picture)
{
    return reinterpret_cast<const unsigned char*>(picture.getRawData());
}

} // namespace

QuorvaleImageDB::QuorvaleImageDB() {}

QuorvaleImageDB::~QuorvaleImageDB() {}

bool QuorvaleImageDB::initDB()
{
    try
    {
        // Each table is created only when missing, so initDB can run on every start without
        // touching existing rows.
        if (!m_db.TableExists("THUMBNAILCACHE", ""))
            m_db.ExecuteUpdate(createTable("THUMBNAILCACHE", "THUMBNAIL"));
        if (!m_db.TableExists("VIEWIMAGECACHE", ""))
            m_db.ExecuteUpdate(createTable("VIEWIMAGECACHE", "VIEWIMAGE"));
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

// Returns null when the table is absent, no row matches both name and size, the stored blob is
// empty, or the query fails; errors are only logged. The bytes are copied into a new RawData
// before the result set is finalized.
boost::shared_ptr<Mavrin::Data::RawData> QuorvaleImageDB::readPicture(const char* table, const char* query,
                                                                     const char* column, const std::string& key,
                                                                     long long size)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    boost::shared_ptr<Mavrin::Data::RawData> picture;
    try
    {
        if (!m_db.TableExists(table, ""))
            return picture;
        wxSQLite3StatementBuffer sql;
        // query must take the key through '%q' and then the size through '%lld', in that order.
        StoreSql::format(sql, query, key, size);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        if (rows.NextRow())
        {
            int length = 0;
            const unsigned char* bytes = rows.GetBlob(column, length);
            // A placeholder row holds no picture yet: serving it would send an empty image.
            if (bytes && length > 0)
                picture.reset(new Mavrin::Data::RawData(reinterpret_cast<const char*>(bytes),
                                                        static_cast<unsigned long long>(length)));
        }
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
    return picture;
}

boost::shared_ptr<Mavrin::Data::RawData> QuorvaleImageDB::getViewImage(const std::string& key, long long size)
{
    return readPicture("VIEWIMAGECACHE", "select * from VIEWIMAGECACHE where FILENAME = '%q' AND SIZE='%lld';",
                       "VIEWIMAGE", key, size);
}

boost::shared_ptr<Mavrin::Data::RawData> QuorvaleImageDB::getThumbImage(const std::string& key, long long size)
{
    return readPicture("THUMBNAILCACHE", "select * from THUMBNAILCACHE where FILENAME = '%q'  AND SIZE='%lld';",
                       "THUMBNAIL", key, size);
}

// Removes the share's rows from both tables. If the first delete throws, the second is not
// attempted.
bool QuorvaleImageDB::deleteRowsOfShare(int shareId)
{
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "DELETE FROM THUMBNAILCACHE WHERE SHAREID='%d';", shareId);
        m_db.ExecuteUpdate(sql);
        StoreSql::format(sql, "DELETE FROM VIEWIMAGECACHE WHERE SHAREID='%d';", shareId);
        m_db.ExecuteUpdate(sql);
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

bool QuorvaleImageDB::deleteShareCache(int shareId)
{
    return deleteRowsOfShare(shareId);
}

bool QuorvaleImageDB::deleteCacheForShare(int shareId)
{
    return deleteRowsOfShare(shareId);
}

bool QuorvaleImageDB::clearCache()
{
    try
    {
        m_db.ExecuteUpdate("DELETE FROM THUMBNAILCACHE;");
        m_db.ExecuteUpdate("DELETE FROM VIEWIMAGECACHE;");
        // VACUUM rewrites the file so that space freed by the deletes is returned.
        m_db.ExecuteUpdate("VACUUM;");
        return true;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

// query must take the key and then the share id. It answers true as soon as one row matches.
bool QuorvaleImageDB::isPresent(const char* query, const std::string& key, int shareId)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, query, key, shareId);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        const bool found = rows.NextRow();
        rows.Finalize();
        return found;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

bool QuorvaleImageDB::isViewImagePresent(const std::string& key, int shareId)
{
    return isPresent("select * from VIEWIMAGECACHE where FILENAME = '%q' AND SHAREID='%d';", key, shareId);
}

bool QuorvaleImageDB::isThumbPresent(const std::string& key, int shareId)
{
    return isPresent("select * from THUMBNAILCACHE where FILENAME = '%q' AND SHAREID='%d';", key, shareId);
}

// A present row is changed by name and share id, with size and bytes bound as parameters 1 and 2;
// otherwise all four values are bound to the insert. It answers true only when exactly one row
// changed, so an update whose row vanished since the presence check answers false.
bool QuorvaleImageDB::storePicture(bool present, const char* update, const char* insert, const std::string& key,
                                   long long size, int shareId, boost::shared_ptr<Mavrin::Data::RawData>& picture)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        // Checked before any statement is prepared, so an oversized picture throws straight into
        // the catch below.
        const int length = pictureLength(*picture);
        wxSQLite3Statement statement;
        if (present)
        {
            wxSQLite3StatementBuffer sql;
            StoreSql::format(sql, update, key, shareId);
            statement = m_db.PrepareStatement(sql);
            statement.Bind(1, size);
            statement.Bind(2, pictureBytes(*picture), length);
        }
        else
        {
            statement = m_db.PrepareStatement(insert);
            statement.Bind(1, StoreSql::argument(key));
            statement.Bind(2, size);
            statement.Bind(3, shareId);
            statement.Bind(4, pictureBytes(*picture), length);
        }
        return statement.ExecuteUpdate() == 1;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

bool QuorvaleImageDB::addViewCache(const std::string& key, long long size, int shareId,
                                   boost::shared_ptr<Mavrin::Data::RawData>& picture)
{
    // Null or empty pictures are refused. The presence check and the write each take the lock on
    // their own.
    if (!picture || picture->getTotalBytes() == 0)
        return false;
    const bool present = isViewImagePresent(key, shareId);
    return storePicture(present,
                        "UPDATE VIEWIMAGECACHE SET SIZE = ?, VIEWIMAGE = ? WHERE FILENAME='%q' AND SHAREID='%d';",
                        "insert into VIEWIMAGECACHE (FILENAME, SIZE, SHAREID, VIEWIMAGE) values (?, ?, ?, ?);", key,
                        size, shareId, picture);
}

bool QuorvaleImageDB::addThumbCache(const std::string& key, long long size, int shareId,
                                    boost::shared_ptr<Mavrin::Data::RawData>& picture)
{
    // Same refusal and two-step lock as addViewCache, against the thumbnail table.
    if (!picture || picture->getTotalBytes() == 0)
        return false;
    const bool present = isThumbPresent(key, shareId);
    return storePicture(present,
                        "UPDATE THUMBNAILCACHE SET SIZE = ?, THUMBNAIL = ? WHERE FILENAME='%q' AND SHAREID='%d';",
                        "insert into THUMBNAILCACHE (FILENAME, SIZE, SHAREID, THUMBNAIL) values (?, ?, ?, ?);", key,
                        size, shareId, picture);
}

// Unlike addThumbCache, this only updates and accepts an empty picture. All four values are bound,
// so nothing is formatted into the SQL text. It answers false when no row has this name and share.
bool QuorvaleImageDB::updateThumbEntry(const std::string& key, long long size, int shareId,
                                       boost::shared_ptr<Mavrin::Data::RawData>& picture)
{
    if (!picture)
        return false;
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        const int length = pictureLength(*picture);
        wxSQLite3Statement statement =
            m_db.PrepareStatement("UPDATE THUMBNAILCACHE SET SIZE = ? , THUMBNAIL = ? WHERE FILENAME=? AND SHAREID=?;");
        statement.Bind(1, size);
        statement.Bind(2, pictureBytes(*picture), length);
        statement.Bind(3, StoreSql::argument(key));
        statement.Bind(4, shareId);
        return statement.ExecuteUpdate() == 1;
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
        return false;
    }
}

// Reserves a row with SIZE 0 and no THUMBNAIL. readPicture finds no bytes in it and answers null
// until a picture is stored.
void QuorvaleImageDB::addEmptyThumbEntry(const std::string& key, int shareId)
{
    if (isThumbPresent(key, shareId))
        return;
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "INSERT INTO THUMBNAILCACHE (FILENAME, SIZE, SHAREID) values ('%q', 0, %d);", key,
                         shareId);
        Mavrin::Quorvale::logger().information("Caching Image :" + key);
        m_db.ExecuteUpdate(sql);
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
}

// Appends the names of the share's thumbnail rows whose SIZE is not 0, so rows reserved by
// addEmptyThumbEntry are left out. The list is not cleared, and a null list is ignored.
void QuorvaleImageDB::getUnCachedImageList(int shareId, boost::shared_ptr<std::vector<std::string> > list)
{
    if (!list)
        return;
    Poco::Mutex::ScopedLock lock(m_mutex);
    try
    {
        wxSQLite3StatementBuffer sql;
        StoreSql::format(sql, "SELECT FILENAME FROM THUMBNAILCACHE WHERE SIZE != 0 AND SHAREID='%d';", shareId);
        wxSQLite3ResultSet rows = m_db.ExecuteQuery(sql);
        while (rows.NextRow())
            list->push_back(rows.GetStdString("FILENAME"));
        rows.Finalize();
    }
    catch (wxSQLite3Exception& e)
    {
        StoreSql::logError(e);
    }
}

} // namespace Quorvale
} // namespace Mavrin
