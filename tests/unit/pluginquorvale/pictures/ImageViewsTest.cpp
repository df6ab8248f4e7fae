// Thumbnails and view pictures of shared files: the picture-cache keys by
// size code, hits and misses of the core cache, the image-cache store
// behind it, files that are no pictures, and the history of views. A miss
// is made by the picture maker; its "PICTURES_MADE" reaches no lane here, so
// the test delivers it itself.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>

#include "Eventually.h"
#include "../fixtures/MediaFixture.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
#include "Mavrin/Util/RequestForm.h"
#include "pictures/Pictures.h"
#include "store/QuorvaleImageDB.h"

namespace MediaTest {
namespace {

using Mavrin::System::MavrinCacheDB;

boost::shared_ptr<MavrinCacheDB> cacheOf(const std::string& folder)
{
    // A new LocalCacheDBHolder is made on each call. The tests only rely on it returning the
    // folder's core picture cache.
    return Mavrin::System::LocalCacheDBHolder().GetCacheDB(folder);
}

class ImageViews : public MediaPlugin
{
protected:
    void SetUp() override
    {
        // The 1600 x 1200 photo is written before the plug-in starts. start() is kept separate so
        // a subclass can prepare the image-cache store first.
        MediaPlugin::SetUp();
        photo = folder + "/photo.jpg";
        writePicture(photo, 1600, 1200);
    }

    void start()
    {
        startPlugin();
        share = addShare(folder);
        ASSERT_TRUE(share);
    }

    // The image answer for the query; the posted reply.
    MessagePtr ask(const std::string& query, const std::string& path, int guestId = -1)
    {
        // The request always names photo.jpg in its path. The file actually answered is the path
        // argument. The request is kept so tests can compare its token with the reply's.
        request = MediaPlugin::request("share/" + share->sharename + "/photo.jpg", query);
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(request, form);
        dispatcher.posted.clear();
        // guestId -1 is the anonymous viewer, as the history tests show.
        EXPECT_TRUE(plugin->pictures()->answerImageQuery(request, form, *share, path, guestId));
        // A miss is answered only after its picture is made. Settling first lets onlyAnswer() see
        // the single reply.
        settlePictures();
        return onlyAnswer();
    }

    // Delivers "PICTURES_MADE" until no request waits for its picture.
    void settlePictures()
    {
        // Each round hands the plug-in one "PICTURES_MADE" message. On a cache hit nothing is
        // under way, so the first round already ends the wait.
        EXPECT_TRUE(Mavrin::Test::eventually([this] {
            MessagePtr made = ownerRequest(Mavrin::Quorvale::Pictures::PicturesMadeOperation);
            plugin->pictures()->onPicturesMade(&dispatcher, made);
            return plugin->pictures()->picturesUnderWay() == 0;
        }));
    }

    std::string photo;
    boost::shared_ptr<Mavrin::Quorvale::Quorvale> share;
    MessagePtr request;
};

// One row of the size-code table. "thumbnail" chooses the thumbnail or slide side of the core
// cache, and "key" is the entry the query must read.
struct KeyCase
{
    const char* label;
    const char* query;
    bool thumbnail;
    const char* key;
};

// Listed by the row's name, the same in every build.
void PrintTo(const KeyCase& row, std::ostream* out)
{
    *out << row.label;
}

class ImageKeys : public ImageViews, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(ImageKeys, AnswersWhatTheCoreCacheHoldsUnderTheSizeKey)
{
    start();
    const KeyCase& c = GetParam();
    boost::shared_ptr<MavrinCacheDB> cache = cacheOf(folder);
    ASSERT_TRUE(cache);
    // A marker stored under the expected key with the photo's current stamp. If the answer equals
    // it, that proves which key the query was mapped to.
    const std::string mark = std::string("cached:") + c.key;
    if (c.thumbnail)
        ASSERT_TRUE(cache->addThumbImage(c.key, marker(mark), stampOf(photo)));
    else
        ASSERT_TRUE(cache->addSlideImage(c.key, marker(mark), stampOf(photo)));

    MessagePtr reply = ask(c.query, photo);
    EXPECT_EQ(mark, bodyOf(reply));
    EXPECT_EQ("image/jpeg", field(reply, "HTTPResponse", "Content-Type"));
    // Hits carry a 30-minute cache header, and the reply keeps the request's token.
    EXPECT_EQ("max-age=1800", field(reply, "HTTPResponse", "Cache-Control"));
    EXPECT_EQ(field(request, "SyncProxyService", "Token"), field(reply, "SyncProxyService", "Token"));
    EXPECT_NE("quorvalepro", reply->source);
}

// Thumbnail code 0 gives "_64x64", code 2 gives "_256x256", and code 1 or any other number falls
// back to the bare file name. "%202px" decodes to " 2px" and still reads as code 2. For views,
// code 1 gives "_1024x768", and code 0, 7 or no digits give the bare name. When both sizes are
// asked, the thumbnail wins.
const KeyCase kKeyCases[] = {
    {"ThumbCode1", "thumbsize=1", true, "photo.jpg"},
    {"ThumbCode0", "thumbsize=0", true, "photo.jpg_64x64"},
    {"ThumbCode2", "thumbsize=2", true, "photo.jpg_256x256"},
    {"ThumbCode7", "thumbsize=7", true, "photo.jpg"},
    {"ThumbCodeWithBlankAndTail", "thumbsize=%202px", true, "photo.jpg_256x256"},
    {"ViewCode1", "viewsize=1", false, "photo.jpg_1024x768"},
    {"ViewCode0", "viewsize=0", false, "photo.jpg"},
    {"ViewCode7", "viewsize=7", false, "photo.jpg"},
    {"ViewWithoutDigits", "viewsize=large", false, "photo.jpg"},
    {"ThumbWinsOverView", "viewsize=1&thumbsize=2", true, "photo.jpg_256x256"},
};

INSTANTIATE_TEST_SUITE_P(SizeCodes, ImageKeys, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.label); });

// Like KeyCase, plus the width and height the made picture must have.
struct SizeCase
{
    const char* label;
    const char* query;
    bool thumbnail;
    const char* key;
    int width;
    int height;
};

// Listed by the row's name, the same in every build.
void PrintTo(const SizeCase& row, std::ostream* out)
{
    *out << row.label;
}

class ImageSizes : public ImageViews, public ::testing::WithParamInterface<SizeCase>
{
};

// On a miss the photo is scaled, and the same bytes are kept in the core cache under the file's
// stamp.
TEST_P(ImageSizes, ScalesAMissAndKeepsItInTheCoreCacheWithTheFileStamp)
{
    start();
    const SizeCase& c = GetParam();
    MessagePtr reply = ask(c.query, photo);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(pictureSize(bodyOf(reply), width, height));
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.height, height);

    boost::shared_ptr<MavrinCacheDB> cache = cacheOf(folder);
    ASSERT_TRUE(cache);
    EXPECT_TRUE(c.thumbnail ? cache->isThumbPresent(c.key, stampOf(photo)) : cache->isSlidePresent(c.key, stampOf(photo)));
    boost::shared_ptr<Mavrin::Data::RawData> kept = c.thumbnail ? cache->getThumbImage(c.key) : cache->getSlideImage(c.key);
    ASSERT_TRUE(kept);
    EXPECT_EQ(bodyOf(reply), std::string(kept->getRawData(), kept->getTotalBytes()));
    // The other kind of picture under the same key is not touched.
    EXPECT_FALSE(c.thumbnail ? cache->isSlidePresent(c.key, stampOf(photo)) : cache->isThumbPresent(c.key, stampOf(photo)));
}

// The 1600 x 1200 photo keeps its 4:3 shape inside each box. A 64 box gives 64 x 48, 128 gives 128
// x 96, 256 gives 256 x 192, view 0 gives 800 x 600 and view 1 gives 1024 x 768. Both 128
// thumbnails and 800 views share the bare key "photo.jpg".
const SizeCase kSizeCases[] = {
    {"Thumb64", "thumbsize=0", true, "photo.jpg_64x64", 64, 48},
    {"Thumb128", "thumbsize=1", true, "photo.jpg", 128, 96},
    {"Thumb256", "thumbsize=2", true, "photo.jpg_256x256", 256, 192},
    {"View800", "viewsize=0", false, "photo.jpg", 800, 600},
    {"View1024", "viewsize=1", false, "photo.jpg_1024x768", 1024, 768},
};

INSTANTIATE_TEST_SUITE_P(SizeCodes, ImageSizes, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

TEST_F(ImageViews, SecondRequestIsServedFromTheCoreCache)
{
    start();
    // The first ask misses, so the picture is made and stored.
    const std::string first = bodyOf(ask("thumbsize=2", photo));
    // Overwriting the source without a new stamp shows where the answer comes from.
    boost::shared_ptr<MavrinCacheDB> cache = cacheOf(folder);
    ASSERT_TRUE(cache);
    // Overwriting the stored entry under the same key and stamp means a rescaled answer would
    // differ from the marker.
    ASSERT_TRUE(cache->addThumbImage("photo.jpg_256x256", marker("from the cache"), stampOf(photo)));
    EXPECT_EQ("from the cache", bodyOf(ask("thumbsize=2", photo)));
    EXPECT_FALSE(first.empty());
}

// An entry stamped with another time is not a hit. The photo is scaled again and stored under its
// current stamp, and the old-stamped entry no longer matches.
TEST_F(ImageViews, ReplacedFileMissesTheCacheAndIsScaledAgainUnderItsNewStamp)
{
    start();
    boost::shared_ptr<MavrinCacheDB> cache = cacheOf(folder);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->addThumbImage("photo.jpg_64x64", marker("old picture"), "2000-01-01 00:00:00"));

    const std::string answer = bodyOf(ask("thumbsize=0", photo));
    EXPECT_NE("old picture", answer);
    int width = 0;
    int height = 0;
    EXPECT_TRUE(pictureSize(answer, width, height));
    EXPECT_EQ(64, width);
    EXPECT_TRUE(cache->isThumbPresent("photo.jpg_64x64", stampOf(photo)));
    EXPECT_FALSE(cache->isThumbPresent("photo.jpg_64x64", "2000-01-01 00:00:00"));
}

TEST_F(ImageViews, FileThatIsNoPictureIsUnsupportedMediaAndNothingCached)
{
    start();
    // A ".jpg" name holding text, asked with thumbsize=1, whose key is the bare name checked at
    // the end.
    const std::string notes = folder + "/notes.jpg";
    writeFile(notes, "this is only text");
    MessagePtr reply = ask("thumbsize=1", notes);
    // The reply is status 415 with an HTML body, and it still carries the request's token.
    EXPECT_EQ("415", field(reply, "HTTPResponse", "Status"));
    EXPECT_EQ("text/html; charset=utf-8", field(reply, "HTTPResponse", "Content-Type"));
    EXPECT_NE(std::string::npos, bodyOf(reply).find("Not a readable picture")) << bodyOf(reply);
    EXPECT_EQ(field(request, "SyncProxyService", "Token"), field(reply, "SyncProxyService", "Token"));
    boost::shared_ptr<MavrinCacheDB> cache = cacheOf(folder);
    ASSERT_TRUE(cache);
    EXPECT_FALSE(cache->isThumbPresent("notes.jpg", stampOf(notes)));
}

TEST_F(ImageViews, RequestWithoutSizeKeyIsLeftToTheDownload)
{
    start();
    // The query has no thumbsize or viewsize. The handler returns false and posts nothing, leaving
    // the request to the download path.
    request = MediaPlugin::request("share/x/photo.jpg", "action=download");
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    EXPECT_FALSE(plugin->pictures()->answerImageQuery(request, form, *share, photo, -1));
    EXPECT_TRUE(dispatcher.posted.empty());
}

TEST_F(ImageViews, PictureReachedThroughALinkOutOfTheStorageRootIsRefused)
{
    start();
    // The link lies inside the share, but its target lies outside the storage root.
    const std::string outside = runtime()->appRoot() + "/" + unique("outside") + ".jpg";
    writePicture(outside, 300, 200);
    const std::string link = folder + "/linked.jpg";
    ASSERT_EQ(0, ::symlink(outside.c_str(), link.c_str()));
    request = MediaPlugin::request("share/x/linked.jpg", "viewsize=1");
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    // The linked picture throws instead of being answered, and no reply is posted.
    EXPECT_THROW(plugin->pictures()->answerImageQuery(request, form, *share, link, -1), Poco::FileAccessDeniedException);
    EXPECT_TRUE(dispatcher.posted.empty());
}

TEST_F(ImageViews, ViewAddsOneHistoryRowWithTheLengthOfThePictureSent)
{
    start();
    std::string guestName;
    const int guestId = addGuest(guestName);
    ASSERT_GT(guestId, 0);
    // A view by a real guest, at 800 x 600.
    const std::string sent = bodyOf(ask("viewsize=0", photo, guestId));

    const std::vector<HistoryRow> rows = historyRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(share->shareid, rows[0].shareid);
    EXPECT_EQ(photo, rows[0].location);
    // The row records the length of the scaled picture sent. The next check shows it differs from
    // the file's own size.
    EXPECT_EQ(static_cast<long long>(sent.size()), rows[0].size);
    EXPECT_NE(static_cast<long long>(Poco::File(photo).getSize()), rows[0].size);
    EXPECT_EQ(guestId, rows[0].userid);
    EXPECT_EQ(guestName, rows[0].username);
    EXPECT_FALSE(rows[0].upload);
}

TEST_F(ImageViews, ViewOfAPublicShareIsHistoryOfAnonymous)
{
    start();
    // guestId -1 is recorded as user -1 named "Anonymous".
    ask("viewsize=1", photo, -1);
    const std::vector<HistoryRow> rows = historyRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(-1, rows[0].userid);
    EXPECT_EQ("Anonymous", rows[0].username);
}

TEST_F(ImageViews, ThumbnailAddsNoHistoryRow)
{
    start();
    ask("thumbsize=1", photo, -1);
    // Only views are recorded in the history, so a thumbnail leaves it empty.
    EXPECT_TRUE(historyRows().empty());
}

// With "imagecache.db" present the store answers what the core cache lacks.
class ImageViewsWithStore : public ImageViews
{
protected:
    void SetUp() override
    {
        ImageViews::SetUp();
        Mavrin::Quorvale::QuorvaleImageDB store;
        store.openDB(imageCachePath(), "");
        // Store rows are keyed by "<pixels>_<full path>" and carry the file's size. The thumbnail
        // and view rows match thumbsize=2 and viewsize=1.
        const long long size = static_cast<long long>(Poco::File(photo).getSize());
        boost::shared_ptr<Mavrin::Data::RawData> thumb = marker("store thumb");
        boost::shared_ptr<Mavrin::Data::RawData> view = marker("store view");
        ASSERT_TRUE(store.addThumbCache("256_" + photo, size, 1, thumb));
        ASSERT_TRUE(store.addViewCache("1024_" + photo, size, 1, view));
        boost::shared_ptr<Mavrin::Data::RawData> stale = marker("store, other size");
        // This row's size is one byte off the file's, so it must not be used.
        ASSERT_TRUE(store.addThumbCache("64_" + photo, size + 1, 1, stale));
        store.closeDB();
        // The plug-in starts only after the store is written and closed.
        start();
        ASSERT_TRUE(plugin->pictures()->imageStore());
    }
};

TEST_F(ImageViewsWithStore, StorePictureIsAnsweredUnchangedAndNotCopiedIntoTheCoreCache)
{
    // Store pictures are answered byte for byte, not rescaled.
    EXPECT_EQ("store thumb", bodyOf(ask("thumbsize=2", photo)));
    EXPECT_EQ("store view", bodyOf(ask("viewsize=1", photo)));
    boost::shared_ptr<MavrinCacheDB> cache = cacheOf(folder);
    ASSERT_TRUE(cache);
    // Nothing taken from the store is copied into the core cache.
    EXPECT_FALSE(cache->isThumbPresent("photo.jpg_256x256", stampOf(photo)));
    EXPECT_FALSE(cache->isSlidePresent("photo.jpg_1024x768", stampOf(photo)));
    // The next request asks the store again.
    EXPECT_EQ("store thumb", bodyOf(ask("thumbsize=2", photo)));
}

TEST_F(ImageViewsWithStore, StoreRowOfAnotherFileSizeMissesAndTheFileIsScaled)
{
    // The size mismatch sends the request past the stale row. The photo is scaled to 64 pixels
    // wide.
    const std::string answer = bodyOf(ask("thumbsize=0", photo));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(pictureSize(answer, width, height));
    EXPECT_EQ(64, width);
}

TEST_F(ImageViewsWithStore, CoreCacheIsAskedBeforeTheStore)
{
    boost::shared_ptr<MavrinCacheDB> cache = cacheOf(folder);
    ASSERT_TRUE(cache);
    // The same size is held in both caches, and the core entry wins.
    ASSERT_TRUE(cache->addThumbImage("photo.jpg_256x256", marker("core thumb"), stampOf(photo)));
    EXPECT_EQ("core thumb", bodyOf(ask("thumbsize=2", photo)));
}

// The share entry hands image queries on a file to the image answer.
TEST_F(ImageViews, ShareEntryAnswersThumbnailsAndUnsupportedMediaForNoPicture)
{
    start();
    writeFile(folder + "/notes.png", "not a picture");
    MessagePtr thumb = MediaPlugin::request("share/" + share->sharename + "/photo.jpg", "thumbsize=0");
    // This goes through the share entry rather than answerImageQuery directly. The query sends the
    // request on to the image answer.
    plugin->onGetShare(&dispatcher, thumb);
    settlePictures();
    MessagePtr reply = onlyAnswer();
    EXPECT_EQ("image/jpeg", field(reply, "HTTPResponse", "Content-Type"));
    int width = 0;
    int height = 0;
    EXPECT_TRUE(pictureSize(bodyOf(reply), width, height));
    EXPECT_EQ(64, width);

    dispatcher.posted.clear();
    // A ".png" name holding text gets the same 415 answer through this route.
    MessagePtr bad = MediaPlugin::request("share/" + share->sharename + "/notes.png", "thumbsize=0");
    plugin->onGetShare(&dispatcher, bad);
    settlePictures();
    reply = onlyAnswer();
    EXPECT_EQ("415", field(reply, "HTTPResponse", "Status"));
    EXPECT_EQ("text/html; charset=utf-8", field(reply, "HTTPResponse", "Content-Type"));
    EXPECT_NE(std::string::npos, bodyOf(reply).find("Not a readable picture")) << bodyOf(reply);
}

} // namespace
} // namespace MediaTest
