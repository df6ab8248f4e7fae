// The pre-cache worker on its own: the pictures it leaves in the core's
// picture cache under the image views' keys, the message it posts for
// every image, cached or not, and where it sees a stop.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "../fixtures/MediaFixture.h"
#include "LogCapture.h"
#include "MessageSink.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
#include "pictures/CacheActivity.h"

namespace MediaTest {
namespace {

using Mavrin::Cache::CacheActivity;
// A shared list of full image paths, as the job takes it.
typedef boost::shared_ptr<std::vector<std::string>> PathList;

// Uses the media fixture's suite-wide setup and teardown without deriving from it, so each test
// gets only a folder and a message sink.
class PreCacheWorker : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { MediaPlugin::SetUpTestSuite(); }
    static void TearDownTestSuite() { MediaPlugin::TearDownTestSuite(); }

    void SetUp() override
    {
        // A unique folder per test keeps one test's cache entries from being seen by another.
        folder = MediaPlugin::runtime()->storage() + "/" + MediaPlugin::unique("precache");
        Poco::File(folder).createDirectories();
        // The sink registers under the plug-in's name, so it receives the messages the job posts
        // to that destination.
        plugin.reset(new Mavrin::Test::MessageSink("quorvalepro"));
        ASSERT_TRUE(plugin->registered());
    }

    void TearDown() override { plugin.reset(); }

    // Joins each name to the test folder. The named files need not exist.
    PathList paths(const std::vector<std::string>& names)
    {
        PathList list(new std::vector<std::string>);
        for (const std::string& name : names)
            list->push_back(folder + "/" + name);
        return list;
    }

    // Runs a job over the list to its end; the messages it posted.
    std::vector<MessagePtr> runJob(const PathList& list, int thumb, int width, int height)
    {
        // 42 is the share id that each posted message must carry.
        CacheActivity job(list, 42, thumb, width, height);
        job.activity().start();
        // wait returns once the job ends, but its messages are delivered separately. So the count
        // is awaited next: one message per listed path.
        job.activity().wait();
        EXPECT_TRUE(plugin->waitForCount(list->size()));
        return plugin->messages();
    }

    boost::shared_ptr<Mavrin::System::MavrinCacheDB> cache()
    {
        // Opens the cache database kept for the test folder, where the job stores its pictures.
        return Mavrin::System::LocalCacheDBHolder().GetCacheDB(folder);
    }

    std::string folder;
    std::unique_ptr<Mavrin::Test::MessageSink> plugin;
};

TEST_F(PreCacheWorker, MakesThumbnailAndViewUnderTheKeysTheImageViewsUse)
{
    writePicture(folder + "/one.jpg", 1600, 1200);
    writePicture(folder + "/two.png", 900, 900);
    // Sizes other than the defaults give keys with size suffixes: "one.jpg_256x256" for the
    // thumbnail and "one.jpg_1024x768" for the view.
    std::vector<MessagePtr> posted = runJob(paths({"one.jpg", "two.png"}), 256, 1024, 768);
    ASSERT_EQ(2u, posted.size());

    boost::shared_ptr<Mavrin::System::MavrinCacheDB> pictures = cache();
    ASSERT_TRUE(pictures);
    EXPECT_TRUE(pictures->isThumbPresent("one.jpg_256x256", stampOf(folder + "/one.jpg")));
    EXPECT_TRUE(pictures->isSlidePresent("one.jpg_1024x768", stampOf(folder + "/one.jpg")));
    EXPECT_TRUE(pictures->isThumbPresent("two.png_256x256", stampOf(folder + "/two.png")));
    EXPECT_TRUE(pictures->isSlidePresent("two.png_1024x768", stampOf(folder + "/two.png")));
    boost::shared_ptr<Mavrin::Data::RawData> thumb = pictures->getThumbImage("one.jpg_256x256");
    ASSERT_TRUE(thumb);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(pictureSize(std::string(thumb->getRawData(), thumb->getTotalBytes()), width, height));
    EXPECT_EQ(256, width);
    // The thumbnail keeps the picture's shape within 256 by 256. 1600x1200 is 4:3, so it becomes
    // 256x192.
    EXPECT_EQ(192, height);

    const MessagePtr& first = posted[0];
    EXPECT_EQ("quorvalepro", first->destination);
    EXPECT_EQ("imageprecache", first->operation);
    EXPECT_EQ(100, first->getAuthSource());
    EXPECT_EQ(100, first->getAuthRole());
    EXPECT_EQ(100, first->getAuthLocation());
    EXPECT_EQ("", first->getAuthUser());
    EXPECT_EQ(folder + "/one.jpg", field(first, "QUORVALE", "IMAGEPATH"));
    EXPECT_EQ(42, (*first)["QUORVALE"]["SHAREID"].getInt());
    EXPECT_EQ(256, (*first)["QUORVALE"]["THUMBSIZE"].getInt());
    EXPECT_EQ(1024, (*first)["QUORVALE"]["VIEWSIZEWIDTH"].getInt());
    EXPECT_EQ(768, (*first)["QUORVALE"]["VIEWSIZEHEIGHT"].getInt());
    // A picture that was cached posts no IMAGESIZE field.
    EXPECT_EQ("<absent>", field(first, "QUORVALE", "IMAGESIZE"));
}

TEST_F(PreCacheWorker, DefaultSizesGoUnderTheBareName)
{
    writePicture(folder + "/photo.jpg", 1600, 1200);
    // A thumbnail size of 128 with an 800x600 view stores both pictures under the plain file name,
    // with no suffix.
    runJob(paths({"photo.jpg"}), 128, 800, 600);
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> pictures = cache();
    ASSERT_TRUE(pictures);
    EXPECT_TRUE(pictures->isThumbPresent("photo.jpg", stampOf(folder + "/photo.jpg")));
    EXPECT_TRUE(pictures->isSlidePresent("photo.jpg", stampOf(folder + "/photo.jpg")));
}

TEST_F(PreCacheWorker, PictureCachedWithTheCurrentStampIsNotMadeAgain)
{
    const std::string photo = folder + "/photo.jpg";
    writePicture(photo, 1600, 1200);
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> pictures = cache();
    ASSERT_TRUE(pictures);
    // Entries stamped with the file's current stamp are placed ahead of the job, holding marker
    // text instead of pictures.
    ASSERT_TRUE(pictures->addThumbImage("photo.jpg_64x64", marker("ready thumb"), stampOf(photo)));
    ASSERT_TRUE(pictures->addSlideImage("photo.jpg", marker("ready view"), stampOf(photo)));

    std::vector<MessagePtr> posted = runJob(paths({"photo.jpg"}), 64, 800, 600);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("<absent>", field(posted[0], "QUORVALE", "IMAGESIZE"));
    boost::shared_ptr<Mavrin::Data::RawData> thumb = pictures->getThumbImage("photo.jpg_64x64");
    boost::shared_ptr<Mavrin::Data::RawData> view = pictures->getSlideImage("photo.jpg");
    ASSERT_TRUE(thumb && view);
    // The markers survive the run, so a current entry is neither decoded nor rewritten.
    EXPECT_EQ("ready thumb", std::string(thumb->getRawData(), thumb->getTotalBytes()));
    EXPECT_EQ("ready view", std::string(view->getRawData(), view->getTotalBytes()));
}

TEST_F(PreCacheWorker, ImagesThatCannotBeCachedStillPostTheirMessageWithSizeZero)
{
    // Four failures: a missing path, a folder named like a picture, a text file named like a
    // picture, and a link to a picture outside the folder.
    Poco::File(folder + "/album.jpg").createDirectories();
    writeFile(folder + "/notes.jpg", "only text");
    const std::string outside = MediaPlugin::runtime()->appRoot() + "/" + MediaPlugin::unique("outside") + ".jpg";
    writePicture(outside, 300, 200);
    ASSERT_EQ(0, ::symlink(outside.c_str(), (folder + "/linked.jpg").c_str()));
    Mavrin::Test::LogCapture log("Quorvalepro");

    std::vector<MessagePtr> posted = runJob(paths({"missing.jpg", "album.jpg", "notes.jpg", "linked.jpg"}), 128, 800, 600);
    ASSERT_EQ(4u, posted.size());
    for (const MessagePtr& message : posted)
    {
        ASSERT_TRUE((*message)["QUORVALE"].hasField("IMAGESIZE")) << field(message, "QUORVALE", "IMAGEPATH");
        // Each failed path still posts its message, with IMAGESIZE set to 0.
        EXPECT_EQ(0LL, (*message)["QUORVALE"]["IMAGESIZE"].getInt64());
    }
    // Only the undecodable text file is logged as an exception. A missing file fails without one.
    EXPECT_TRUE(log.contains("exception while caching image-" + folder + "/notes.jpg"));
    EXPECT_FALSE(log.contains("exception while caching image-" + folder + "/missing.jpg"));
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> pictures = cache();
    ASSERT_TRUE(pictures);
    // The picture reached through the link is not cached under the link's name.
    EXPECT_FALSE(pictures->isThumbPresent("linked.jpg", stampOf(outside)));
}

TEST_F(PreCacheWorker, StopIsSeenAfterTheImageInHand)
{
    writePicture(folder + "/a.jpg", 400, 300);
    writePicture(folder + "/b.jpg", 400, 300);
    CacheActivity job(paths({"a.jpg", "b.jpg"}), 1, 128, 800, 600);
    // Never started, the activity reads as stopped: the body runs one image and ends.
    ASSERT_TRUE(job.activity().isStopped());
    // run executes the job body on this thread. It stops after the first image because the
    // activity reads as stopped.
    job.run();
    ASSERT_TRUE(plugin->waitForCount(1));
    // Waiting for the dispatchers to go idle lets any second message arrive before the count is
    // checked.
    Mavrin::System::waitDispatchersIdle(5000);
    EXPECT_EQ(1u, plugin->messages().size());
    EXPECT_EQ(folder + "/a.jpg", field(plugin->messages()[0], "QUORVALE", "IMAGEPATH"));
}

TEST_F(PreCacheWorker, EmptyListEndsAtOnce)
{
    PathList none(new std::vector<std::string>);
    CacheActivity job(none, 1, 128, 800, 600);
    job.activity().start();
    job.activity().wait();
    // With nothing to process, the activity has already ended once wait returns, and nothing is
    // posted.
    EXPECT_FALSE(job.activity().isRunning());
    EXPECT_TRUE(plugin->messages().empty());
}

TEST_F(PreCacheWorker, DestroyingARunningJobStopsItAfterTheImageInHand)
{
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i)
    {
        names.push_back("p" + std::to_string(i) + ".jpg");
        writePicture(folder + "/" + names.back(), 800, 600);
    }
    {
        CacheActivity job(paths(names), 1, 128, 800, 600);
        job.activity().start();
    }
    Mavrin::System::waitDispatchersIdle(5000);
    // Fewer than ten messages are expected: destroying the job ends its run before the list is
    // finished.
    EXPECT_LT(plugin->messages().size(), names.size());
}

} // namespace
} // namespace MediaTest
