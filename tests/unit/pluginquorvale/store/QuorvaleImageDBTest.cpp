/*
 * Exercises the image cache store against a real SQLite file in a temporary folder. Each test
 * opens a fresh database through the fixture and drives it through its add, get, presence, update
 * and delete calls. Results are checked either through those same calls or through a second raw
 * connection that counts rows or alters the schema. A captured log lets a test tell a failure that
 * logs an error apart from a quiet miss. A parameterised suite reruns one store, find and delete
 * round trip over awkward keys.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "StoreTestSupport.h"
#include "store/QuorvaleImageDB.h"

using Mavrin::Data::RawData;
using Mavrin::Quorvale::QuorvaleImageDB;

namespace {

// Size comes from bytes.size() rather than a terminator, so embedded NULs survive into the RawData
// handed to the add calls.
boost::shared_ptr<RawData> picture(const std::string& bytes)
{
    return boost::shared_ptr<RawData>(new RawData(bytes.data(), bytes.size()));
}

std::string text(const boost::shared_ptr<RawData>& data)
{
    // A null pointer maps to "<null>", so EXPECT_EQ on a missing picture prints a readable
    // mismatch instead of dereferencing null.
    return data ? std::string(data->getRawData(), data->getTotalBytes()) : "<null>";
}

} // namespace

class ImageCacheDB : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path is set before openDB so that the raw helpers reach the same file. The ASSERT
        // stops the test when the cache cannot be opened.
        path = temp / "imagecache.db";
        cache.reset(new QuorvaleImageDB);
        ASSERT_TRUE(cache->openDB(path, ""));
    }

    // Opens its own connection on each call, so checks see only what the cache has written to the
    // file. It returns the first column of the first row as an int.
    int scalar(const std::string& sql)
    {
        wxSQLite3Database db;
        db.Open(path);
        return db.ExecuteScalar(sql);
    }

    void raw(const std::string& sql)
    {
        wxSQLite3Database db;
        db.Open(path);
        db.ExecuteUpdate(sql);
    }

    // True if any line captured since setup, or since the last clear, has error priority.
    bool loggedError()
    {
        for (const StoreTest::LogLine& line : log.lines())
            if (line.priority == Poco::Message::PRIO_ERROR)
                return true;
        return false;
    }

    StoreTest::TempFolder temp;
    StoreTest::LogCapture log;
    std::string path;
    std::unique_ptr<QuorvaleImageDB> cache;
};

TEST_F(ImageCacheDB, CreatesBothTablesWithTheirExactTexts)
{
    // The expected CREATE texts must match sqlite_master byte for byte, including these 34 blanks
    // between columns. Ordering by name puts THUMBNAILCACHE first.
    const std::string gap(34, ' ');
    wxSQLite3Database db;
    db.Open(path);
    wxSQLite3ResultSet rows =
        db.ExecuteQuery("select sql from sqlite_master where type='table' order by name;");
    std::vector<std::string> texts;
    while (rows.NextRow())
        texts.push_back(rows.GetStdString(0));
    EXPECT_EQ(std::vector<std::string>(
                  {"CREATE TABLE THUMBNAILCACHE" + gap + "(FILENAME TEXT primary key," + gap + "SIZE INTEGER," + gap +
                       "SHAREID INTEGER," + gap + "THUMBNAIL BLOB)",
                   "CREATE TABLE VIEWIMAGECACHE" + gap + "(FILENAME TEXT primary key," + gap + "SIZE INTEGER," + gap +
                       "SHAREID INTEGER," + gap + "VIEWIMAGE BLOB)"}),
              texts);
}

TEST_F(ImageCacheDB, ReadsMatchKeyAndSize)
{
    // Twelve bytes with an embedded NUL, so the blob round trip is checked past the first zero
    // byte.
    boost::shared_ptr<RawData> view = picture(std::string("\xff\xd8view\0bytes", 12));
    ASSERT_TRUE(cache->addViewCache("800_/data/a.jpg", 1234, 1, view));
    EXPECT_EQ(text(view), text(cache->getViewImage("800_/data/a.jpg", 1234)));
    // A hit needs both key and size to match. Size 1235 against a stored 1234, a key differing
    // only in case, and the view key looked up in the thumbnail table all return null.
    EXPECT_FALSE(cache->getViewImage("800_/data/a.jpg", 1235));
    EXPECT_FALSE(cache->getViewImage("800_/data/A.jpg", 1234));
    EXPECT_FALSE(cache->getThumbImage("800_/data/a.jpg", 1234));
    boost::shared_ptr<RawData> thumb = picture("thumb");
    ASSERT_TRUE(cache->addThumbCache("120_/data/a.jpg", 1234, 1, thumb));
    EXPECT_EQ("thumb", text(cache->getThumbImage("120_/data/a.jpg", 1234)));
    EXPECT_FALSE(loggedError());
}

TEST_F(ImageCacheDB, MissingTablesReadNullWithoutError)
{
    // With both tables dropped, reads return null and log nothing at error level, unlike the
    // delete and presence paths in FailuresAreLoggedAndFalse.
    raw("DROP TABLE THUMBNAILCACHE;");
    raw("DROP TABLE VIEWIMAGECACHE;");
    EXPECT_FALSE(cache->getViewImage("k", 1));
    EXPECT_FALSE(cache->getThumbImage("k", 1));
    EXPECT_FALSE(loggedError());
}

TEST_F(ImageCacheDB, KeyWithQuoteIsStoredAndFound)
{
    // Mixes a quote, a printf specifier, markup and double quotes in one key.
    const std::string key = "120_/data/it's %s <&> \"q\".jpg";
    boost::shared_ptr<RawData> thumb = picture("t1");
    ASSERT_TRUE(cache->addThumbCache(key, 9, 2, thumb));
    // The second argument of isThumbPresent is the share id (2), not the size.
    EXPECT_TRUE(cache->isThumbPresent(key, 2));
    EXPECT_EQ("t1", text(cache->getThumbImage(key, 9)));
    boost::shared_ptr<RawData> again = picture("t2");
    // Re-adding the same key in the same share replaces the row: the count stays 1, and only the
    // new size 10 finds "t2".
    ASSERT_TRUE(cache->addThumbCache(key, 10, 2, again));
    EXPECT_EQ("t2", text(cache->getThumbImage(key, 10)));
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAILCACHE;"));
}

struct KeyCase
{
    std::string label;
    std::string key;
};

// Listed by the row's name, the same in every build.
void PrintTo(const KeyCase& row, std::ostream* out)
{
    *out << row.label;
}

class OddImageKeys : public ImageCacheDB, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(OddImageKeys, AreStoredFoundAndDeletedIntact)
{
    const std::string& key = GetParam().key;
    boost::shared_ptr<RawData> thumb = picture("thumb");
    boost::shared_ptr<RawData> view = picture("view");
    ASSERT_TRUE(cache->addThumbCache(key, 5, 3, thumb));
    ASSERT_TRUE(cache->addViewCache(key, 5, 3, view));
    EXPECT_TRUE(cache->isThumbPresent(key, 3));
    EXPECT_TRUE(cache->isViewImagePresent(key, 3));
    EXPECT_EQ("thumb", text(cache->getThumbImage(key, 5)));
    EXPECT_EQ("view", text(cache->getViewImage(key, 5)));
    // Dropping the last character must miss, so keys are compared exactly and never as a prefix.
    EXPECT_FALSE(cache->getThumbImage(key.substr(0, key.size() - 1), 5));
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAILCACHE;"));
    EXPECT_TRUE(cache->deleteShareCache(3));
    // One deleteShareCache(3) empties both tables, so the two counts sum to 0.
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAILCACHE;") + scalar("select count(*) from VIEWIMAGECACHE;"));
    EXPECT_FALSE(loggedError());
}

// Each instance is named by its label, so test names stay stable. If the SqlLike key were spliced
// into SQL text it could drop the table, and the count at the row check would then fail. Long is
// 10005 characters.
INSTANTIATE_TEST_SUITE_P(Keys, OddImageKeys,
                         ::testing::Values(KeyCase{"Percent", "120_/d/100% %s %q %n.jpg"},
                                           KeyCase{"Markup", "120_/d/<b>&amp;</b>.jpg"},
                                           KeyCase{"SqlLike", "120_/d/x'); DROP TABLE THUMBNAILCACHE; --"},
                                           KeyCase{"HighBytes", "120_/d/\x01\x7f\x80\xfe\xff\xc3\xa9.jpg"},
                                           KeyCase{"Long", "120_/" + std::string(10000, 'k')}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.label; });

TEST_F(ImageCacheDB, EmptyPictureIsRefusedAndNothingChanges)
{
    // An empty picture and a null pointer are both refused for either table, and no row is
    // written.
    boost::shared_ptr<RawData> empty = picture("");
    EXPECT_FALSE(cache->addThumbCache("k", 1, 1, empty));
    EXPECT_FALSE(cache->addViewCache("k", 1, 1, empty));
    boost::shared_ptr<RawData> none;
    EXPECT_FALSE(cache->addThumbCache("k", 1, 1, none));
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAILCACHE;"));
    EXPECT_EQ(0, scalar("select count(*) from VIEWIMAGECACHE;"));
}

// FILENAME is the primary key, so adding the same key under share 2 fails and logs an error, while
// the row from share 1 still returns "a". Contrast this with the same-share replace in
// KeyWithQuoteIsStoredAndFound.
TEST_F(ImageCacheDB, KeyOfAnotherShareFailsOnThePrimaryKey)
{
    boost::shared_ptr<RawData> first = picture("a");
    ASSERT_TRUE(cache->addThumbCache("k", 1, 1, first));
    boost::shared_ptr<RawData> second = picture("b");
    EXPECT_FALSE(cache->addThumbCache("k", 1, 2, second));
    EXPECT_TRUE(loggedError());
    EXPECT_EQ("a", text(cache->getThumbImage("k", 1)));
}

TEST_F(ImageCacheDB, EmptyThumbEntryOnlyForANewKey)
{
    // The placeholder row has size 0 and share 4, yet getThumbImage with size 0 still returns
    // null. The second call on the existing key writes no row and logs nothing. updateThumbEntry
    // fills the row only for the matching share: 4 succeeds and 5 fails.
    cache->addEmptyThumbEntry("120_/x.jpg", 4);
    EXPECT_TRUE(log.has("Caching Image :120_/x.jpg", Poco::Message::PRIO_INFORMATION));
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAILCACHE where SIZE=0 and SHAREID=4;"));
    EXPECT_FALSE(cache->getThumbImage("120_/x.jpg", 0));
    log.clear();
    cache->addEmptyThumbEntry("120_/x.jpg", 4);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAILCACHE;"));
    boost::shared_ptr<RawData> thumb = picture("made");
    EXPECT_TRUE(cache->updateThumbEntry("120_/x.jpg", 77, 4, thumb));
    EXPECT_EQ("made", text(cache->getThumbImage("120_/x.jpg", 77)));
    EXPECT_FALSE(cache->updateThumbEntry("120_/x.jpg", 77, 5, thumb));
}

TEST_F(ImageCacheDB, ListsKeysOfFilledRowsOfOneShare)
{
    cache->addEmptyThumbEntry("empty", 1);
    boost::shared_ptr<RawData> thumb = picture("t");
    cache->addThumbCache("full", 3, 1, thumb);
    cache->addThumbCache("other", 3, 2, thumb);
    boost::shared_ptr<std::vector<std::string> > keys(new std::vector<std::string>(1, "kept"));
    // The list is appended to, so "kept" stays first. Only "full" is added: the size-0 placeholder
    // and share 2's row are skipped.
    cache->getUnCachedImageList(1, keys);
    EXPECT_EQ(std::vector<std::string>({"kept", "full"}), *keys);
}

TEST_F(ImageCacheDB, DeleteShareCacheLeavesOtherShares)
{
    boost::shared_ptr<RawData> data = picture("p");
    cache->addThumbCache("t1", 1, 1, data);
    cache->addViewCache("v1", 1, 1, data);
    cache->addThumbCache("t2", 1, 2, data);
    cache->addViewCache("v2", 1, 2, data);
    EXPECT_TRUE(cache->deleteShareCache(1));
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAILCACHE;"));
    EXPECT_EQ(1, scalar("select count(*) from VIEWIMAGECACHE;"));
    // deleteCacheForShare clears share 2 from both tables, just as deleteShareCache did for share
    // 1.
    EXPECT_TRUE(cache->deleteCacheForShare(2));
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAILCACHE;") + scalar("select count(*) from VIEWIMAGECACHE;"));
}

TEST_F(ImageCacheDB, ClearCacheEmptiesAndCompacts)
{
    // Clearing an already empty cache succeeds. Five 200000-byte view images are then added and
    // cleared, and freelist_count 0 shows the file was compacted rather than only having its rows
    // deleted.
    EXPECT_TRUE(cache->clearCache());
    boost::shared_ptr<RawData> big = picture(std::string(200000, 'x'));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(cache->addViewCache("v" + std::to_string(i), 1, 1, big));
    EXPECT_TRUE(cache->clearCache());
    EXPECT_EQ(0, scalar("select count(*) from VIEWIMAGECACHE;"));
    EXPECT_EQ(0, scalar("PRAGMA freelist_count;"));
    EXPECT_FALSE(loggedError());
}

TEST_F(ImageCacheDB, FailuresAreLoggedAndFalse)
{
    // With the thumbnail table gone, delete, clear and presence calls return false, and SQLite's
    // message reaches the log at error level.
    raw("DROP TABLE THUMBNAILCACHE;");
    EXPECT_FALSE(cache->deleteShareCache(1));
    EXPECT_FALSE(cache->clearCache());
    EXPECT_FALSE(cache->isThumbPresent("k", 1));
    EXPECT_TRUE(log.has("no such table: THUMBNAILCACHE", Poco::Message::PRIO_ERROR));
}

TEST_F(ImageCacheDB, KeyWithNulIsRefused)
{
    boost::shared_ptr<RawData> data = picture("p");
    // A key holding an embedded NUL is refused, nothing is stored, and the same key reads null.
    EXPECT_FALSE(cache->addThumbCache(std::string("a\0b", 3), 1, 1, data));
    EXPECT_FALSE(cache->getThumbImage(std::string("a\0b", 3), 1));
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAILCACHE;"));
}
