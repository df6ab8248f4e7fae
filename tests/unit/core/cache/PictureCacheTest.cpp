/*
 * Exercises the picture cache that LocalCacheDBHolder hands out as MavrinCacheDB objects:
 * thumbnails and slides stored by key and stamp, kept apart per folder and per app root, held
 * under a byte bound with oldest pictures evicted first, and written by two threads at once. Each
 * test gets a fresh temporary app root through the AppRoot setting, and caches are asked for only
 * after SetUp has switched it, since the database file lands in profile/core/picturecache.db under
 * whichever root is active. TearDown restores the AppRoot and PictureCacheBytes settings, clears
 * any bound given through setMaxBytes, and removes every root the test created.
 */
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
#include "Mavrin/System/Settings.h"

namespace {

using Mavrin::Data::RawData;
using Mavrin::System::LocalCacheDBHolder;
using Mavrin::System::MavrinCacheDB;

boost::shared_ptr<RawData> picture(const std::string& bytes)
{
    // An empty string gives a zero-length block, which RefusesEmptyOrMissingPicture expects the
    // cache to reject.
    return boost::shared_ptr<RawData>(new RawData(bytes.data(), bytes.size()));
}

std::string text(const boost::shared_ptr<RawData>& data)
{
    // Mapping a null picture to "<null>" lets a missing entry be compared as a string in
    // EXPECT_EQ.
    if (!data)
        return "<null>";
    return std::string(data->getRawData(), data->getTotalBytes());
}

// Owns an app root with one picture folder; the cache bound is reset after each test.
class PictureCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both settings are saved before makeAppRoot overwrites AppRoot, so TearDown can put back
        // what the test runner had.
        previousAppRoot = Mavrin::Settings().getString("AppRoot", "");
        previousBound = Mavrin::Settings().getString("PictureCacheBytes", "");
        appRoot = makeAppRoot();
        folder = appRoot + "/storage/photos";
        // The folder must exist as a directory; GetCacheDB refuses paths that are files, missing
        // or empty.
        Poco::File(folder).createDirectories();
    }

    void TearDown() override
    {
        // The bound is cleared before the settings are restored so
        // BoundComesFromSettingAndSurvivesReopen, which never calls setMaxBytes, sees no bound
        // left over from an earlier test.
        LocalCacheDBHolder::setMaxBytes(0);
        Mavrin::Settings().set("PictureCacheBytes", previousBound);
        Mavrin::Settings().set("AppRoot", previousAppRoot);
        // Every recorded root is removed, including the second one KeepsPicturesPerAppRoot makes.
        for (const std::string& root : roots)
            Poco::File(root).remove(true);
    }

    std::string makeAppRoot()
    {
        // The root is recorded for cleanup and made the active AppRoot, so later GetCacheDB calls
        // open a database under it.
        std::string root = Poco::TemporaryFile::tempName();
        Poco::File(root).createDirectories();
        roots.push_back(root);
        Mavrin::Settings().set("AppRoot", root);
        return root;
    }

    boost::shared_ptr<MavrinCacheDB> cache(const std::string& path)
    {
        boost::shared_ptr<MavrinCacheDB> db = LocalCacheDBHolder().GetCacheDB(path);
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
        // void; callers that dereference the result ASSERT on it themselves.
        EXPECT_TRUE(db) << path;
        return db;
    }

    std::string previousAppRoot;
    std::string previousBound;
    std::vector<std::string> roots;
    std::string appRoot;
    std::string folder;
};

TEST_F(PictureCacheTest, FindsAddedPictureByKeyAndStamp)
{
    auto db = cache(folder);
    ASSERT_TRUE(db);
    // A picture counts as present only for the exact stamp it was added with.
    EXPECT_FALSE(db->isThumbPresent("photo.jpg", "2024-01-02 03:04:05"));
    EXPECT_TRUE(db->addThumbImage("photo.jpg", picture("thumb bytes"), "2024-01-02 03:04:05"));
    EXPECT_TRUE(db->isThumbPresent("photo.jpg", "2024-01-02 03:04:05"));
    EXPECT_EQ("thumb bytes", text(db->getThumbImage("photo.jpg")));
    // The database file is created under the active app root's profile, not in the picture folder.
    EXPECT_TRUE(Poco::File(appRoot + "/profile/core/picturecache.db").exists());
}

TEST_F(PictureCacheTest, AnotherStampMisses)
{
    auto db = cache(folder);
    ASSERT_TRUE(db);
    db->addSlideImage("photo.jpg", picture("view"), "2024-01-02 03:04:05");
    EXPECT_FALSE(db->isSlidePresent("photo.jpg", "2024-01-02 03:04:06"));
    // An empty stamp matches nothing, even when a picture exists for the key.
    EXPECT_FALSE(db->isSlidePresent("photo.jpg", ""));
}

TEST_F(PictureCacheTest, KeepsSlidesAndThumbnailsApart)
{
    auto db = cache(folder);
    ASSERT_TRUE(db);
    db->addSlideImage("photo.jpg", picture("view"), "s1");
    // A slide added under a key leaves the thumbnail side of that key empty.
    EXPECT_FALSE(db->isThumbPresent("photo.jpg", "s1"));
    EXPECT_EQ("<null>", text(db->getThumbImage("photo.jpg")));

    db->addThumbImage("photo.jpg", picture("thumb"), "s1");
    EXPECT_EQ("view", text(db->getSlideImage("photo.jpg")));
    EXPECT_EQ("thumb", text(db->getThumbImage("photo.jpg")));

    // Deleting the thumbnail must leave the slide of the same key in place.
    EXPECT_TRUE(db->deleteThumbImage("photo.jpg"));
    EXPECT_FALSE(db->isThumbPresent("photo.jpg", "s1"));
    EXPECT_TRUE(db->isSlidePresent("photo.jpg", "s1"));
}

TEST_F(PictureCacheTest, KeepsFoldersApartAndIgnoresTrailingSeparator)
{
    std::string other = appRoot + "/storage/other";
    Poco::File(other).createDirectories();
    cache(folder)->addThumbImage("photo.jpg", picture("here"), "s1");
    cache(other)->addThumbImage("photo.jpg", picture("there"), "s1");

    // The trailing separator resolves to the same cache as the plain folder path, while the
    // sibling folder keeps its own picture for the same key.
    EXPECT_EQ("here", text(cache(folder + "/")->getThumbImage("photo.jpg")));
    EXPECT_EQ("there", text(cache(other)->getThumbImage("photo.jpg")));
}

TEST_F(PictureCacheTest, AddReplacesPictureOfSameKey)
{
    auto db = cache(folder);
    ASSERT_TRUE(db);
    db->addSlideImage("photo.jpg_1024x768", picture("old"), "s1");
    db->deleteSlideImage("photo.jpg_1024x768");
    // Re-adding after a delete and adding over an existing key both leave only the newest picture
    // and stamp.
    db->addSlideImage("photo.jpg_1024x768", picture("new"), "s2");
    EXPECT_FALSE(db->isSlidePresent("photo.jpg_1024x768", "s1"));
    EXPECT_TRUE(db->isSlidePresent("photo.jpg_1024x768", "s2"));
    EXPECT_EQ("new", text(db->getSlideImage("photo.jpg_1024x768")));

    db->addSlideImage("photo.jpg_1024x768", picture("newer"), "s3");
    EXPECT_EQ("newer", text(db->getSlideImage("photo.jpg_1024x768")));
}

TEST_F(PictureCacheTest, DeleteOfMissingPictureAnswersFalse)
{
    auto db = cache(folder);
    ASSERT_TRUE(db);
    // Deleting a key that holds nothing answers false for either kind.
    EXPECT_FALSE(db->deleteSlideImage("nothing.jpg"));
    EXPECT_FALSE(db->deleteThumbImage("nothing.jpg"));
}

TEST_F(PictureCacheTest, RefusesEmptyOrMissingPicture)
{
    auto db = cache(folder);
    ASSERT_TRUE(db);
    // A null picture and a zero-length picture are both refused, and neither leaves an entry
    // behind.
    EXPECT_FALSE(db->addThumbImage("a.jpg", boost::shared_ptr<RawData>(), "s1"));
    EXPECT_FALSE(db->addThumbImage("a.jpg", picture(""), "s1"));
    EXPECT_FALSE(db->isThumbPresent("a.jpg", "s1"));
}

TEST_F(PictureCacheTest, NoCacheForFolderThatIsNotADirectory)
{
    // A real file is written first so the first path exists but is not a directory.
    std::ofstream(folder + "/photo.jpg") << "x";
    for (const std::string& path : {folder + "/photo.jpg", folder + "/missing", std::string()})
        EXPECT_FALSE(LocalCacheDBHolder().GetCacheDB(path)) << "'" << path << "'";
}

TEST_F(PictureCacheTest, EvictsOldestPicturesBeyondBound)
{
    LocalCacheDBHolder::setMaxBytes(3000);
    auto db = cache(folder);
    ASSERT_TRUE(db);
    // With a bound of 3000, three 1000-byte pictures fit exactly; the fourth would make 4000, so
    // p0 is dropped, and the fifth drops p1, leaving p2 to p4 at 3000.
    const std::string kilobyte(1000, 'p');
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(db->addThumbImage("p" + std::to_string(i), picture(kilobyte), "s"));

    EXPECT_FALSE(db->isThumbPresent("p0", "s"));
    EXPECT_FALSE(db->isThumbPresent("p1", "s"));
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(db->isThumbPresent("p" + std::to_string(i), "s")) << i;
}

TEST_F(PictureCacheTest, ReplacedPictureCountsOnlyOnceTowardsBound)
{
    LocalCacheDBHolder::setMaxBytes(3000);
    auto db = cache(folder);
    ASSERT_TRUE(db);
    const std::string kilobyte(1000, 'p');
    db->addThumbImage("a", picture(kilobyte), "s");
    db->addThumbImage("b", picture(kilobyte), "s");
    // Replacing b five times must not count its bytes five times; if it did, adding c would push
    // out a, but counted once, a, b and c total exactly 3000.
    for (int i = 0; i < 5; ++i)
        db->addThumbImage("b", picture(kilobyte), "s" + std::to_string(i));
    db->addThumbImage("c", picture(kilobyte), "s");
    EXPECT_TRUE(db->isThumbPresent("a", "s"));
    EXPECT_TRUE(db->isThumbPresent("b", "s4"));
    EXPECT_TRUE(db->isThumbPresent("c", "s"));
}

TEST_F(PictureCacheTest, BoundComesFromSettingAndSurvivesReopen)
{
    // The bound of 2500 comes only from the setting: first and second total 2000, third makes
    // 3000, so first must go and 2000 remains.
    Mavrin::Settings().set("PictureCacheBytes", "2500");
    const std::string kilobyte(1000, 'p');
    cache(folder)->addSlideImage("first", picture(kilobyte), "s");
    cache(folder)->addSlideImage("second", picture(kilobyte), "s");

    // Every holder is gone, so the file is opened afresh and its total read back.
    cache(folder)->addSlideImage("third", picture(kilobyte), "s");
    auto db = cache(folder);
    EXPECT_FALSE(db->isSlidePresent("first", "s"));
    EXPECT_TRUE(db->isSlidePresent("second", "s"));
    EXPECT_TRUE(db->isSlidePresent("third", "s"));
}

TEST_F(PictureCacheTest, RefusesPictureLargerThanBound)
{
    LocalCacheDBHolder::setMaxBytes(100);
    auto db = cache(folder);
    ASSERT_TRUE(db);
    db->addThumbImage("small", picture("tiny"), "s");
    // A 101-byte picture cannot fit under a bound of 100 at all, so it is refused and does not
    // evict the smaller picture already stored.
    EXPECT_FALSE(db->addThumbImage("big", picture(std::string(101, 'b')), "s"));
    EXPECT_FALSE(db->isThumbPresent("big", "s"));
    EXPECT_TRUE(db->isThumbPresent("small", "s"));
}

TEST_F(PictureCacheTest, KeepsPicturesPerAppRoot)
{
    cache(folder)->addThumbImage("photo.jpg", picture("first root"), "s");
    std::string firstRoot = appRoot;

    std::string secondRoot = makeAppRoot();
    // The second root starts with an empty cache file of its own, so the same folder and key miss
    // there.
    EXPECT_FALSE(cache(folder)->isThumbPresent("photo.jpg", "s"));
    EXPECT_TRUE(Poco::File(secondRoot + "/profile/core/picturecache.db").exists());

    // Switching AppRoot back reopens the first root's file, which still holds its picture.
    Mavrin::Settings().set("AppRoot", firstRoot);
    EXPECT_EQ("first root", text(cache(folder)->getThumbImage("photo.jpg")));
}

TEST_F(PictureCacheTest, ReplacesUnreadableCacheFile)
{
    Poco::File(appRoot + "/profile/core").createDirectories();
    // The file is filled with bytes that are not a database; the cache must still open and accept
    // writes.
    std::ofstream(appRoot + "/profile/core/picturecache.db") << std::string(8192, 'g');
    auto db = cache(folder);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->addThumbImage("photo.jpg", picture("fresh"), "s"));
    EXPECT_EQ("fresh", text(db->getThumbImage("photo.jpg")));
}

// The pre-cache worker and a delivery write the same file at once.
TEST_F(PictureCacheTest, ConcurrentWritersLoseNothing)
{
    // Each thread writes 150 keys of one kind with its own prefix, so keys never collide and any
    // lost write shows in the final readback.
    const int perThread = 150;
    std::atomic<int> failures(0);
    auto writer = [&](const std::string& prefix, bool thumbs) {
        // Each thread asks its own holder for the cache, so two handles write the same file.
        auto db = LocalCacheDBHolder().GetCacheDB(folder);
        if (!db)
        {
            // A failed open is counted rather than asserted, and the main thread checks the count
            // after both joins.
            ++failures;
            return;
        }
        for (int i = 0; i < perThread; ++i)
        {
            std::string key = prefix + std::to_string(i);
            // The comma operator discards the delete's result and keeps only the add's, since the
            // key may not exist yet.
            bool ok = thumbs ? (db->deleteThumbImage(key), db->addThumbImage(key, picture(key), "s"))
                             : (db->deleteSlideImage(key), db->addSlideImage(key, picture(key), "s"));
            if (!ok)
                ++failures;
        }
    };
    std::thread worker(writer, "worker", true);
    std::thread delivery(writer, "delivery", false);
    worker.join();
    delivery.join();

    EXPECT_EQ(0, failures.load());
    // A fresh handle after both threads finish reads back every key from the file.
    auto db = cache(folder);
    ASSERT_TRUE(db);
    for (int i = 0; i < perThread; ++i)
    {
        EXPECT_EQ("worker" + std::to_string(i), text(db->getThumbImage("worker" + std::to_string(i))));
        EXPECT_EQ("delivery" + std::to_string(i), text(db->getSlideImage("delivery" + std::to_string(i))));
    }
}

} // namespace
