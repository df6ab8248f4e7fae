// The owner's image pre-cache: which files a share lists, the one job and
// its counts, cancelling, the status document, clearing the image-cache
// store, and the job at shutdown.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include "../fixtures/MediaFixture.h"
#include "Eventually.h"
#include "LogCapture.h"
#include "Mavrin/Misc/wxSQLite3.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
#include "Mavrin/Util/HTTP.h"
#include "../fixtures/ServiceTestSupport.h"
#include "store/QuorvaleImageDB.h"
#include "pictures/CacheActivity.h"
#include "pictures/Pictures.h"

namespace MediaTest {
namespace {

// Collects the text of every "image" element in an answer body. Tests that check contents sort the
// result first, because listing order is not asserted.
std::vector<std::string> imagesOf(const std::string& answer)
{
    return QuorvaleServiceTest::elements(answer, "image");
}

// Builds the whole status document that getcachestatus must answer, and tests compare bodies to it
// exactly. For example, statusText(3, 0) gives
// "<status><cachestatus><total>3</total><completed>0</completed></cachestatus></status>".
std::string statusText(int total, int completed)
{
    return "<status><cachestatus><total>" + std::to_string(total) + "</total><completed>" +
           std::to_string(completed) + "</completed></cachestatus></status>";
}

// The handlers on the plug-in object, whose job messages do not come back.
class PreCacheHandlers : public MediaPlugin
{
protected:
    // The share is added before any test starts a job. The listing test below expects the job to
    // carry 256-pixel thumbnails and 1024 x 768 views from it.
    void SetUp() override
    {
        MediaPlugin::SetUp();
        startPlugin();
        share = addShare(folder, 0, 1, 2);
        ASSERT_TRUE(share);
    }

    // Runs one owner operation through the operation table; the answers posted.
    std::vector<MessagePtr> owner(const std::string& operation, const std::string& query = "")
    {
        // Clearing first means only answers to this operation are returned. Lane jobs are settled
        // before collecting, so answers posted from them are included.
        dispatcher.posted.clear();
        MessagePtr message = ownerRequest(operation, query);
        plugin->processOperation(message);
        settleLaneJobs();
        return postsTo("SyncProxyService");
    }

    // Starts caching on the fixture's share and returns the body of its single answer. An empty
    // string means that answer had no body.
    std::string start() { return bodyOf(onlyAnswerOf(owner("startcaching", "sharename=" + share->sharename))); }

    // Records a failure unless exactly one answer came. With none, it returns a new empty message
    // so callers never read a null; with several, it returns the last.
    static MessagePtr onlyAnswerOf(const std::vector<MessagePtr>& answers)
    {
        EXPECT_EQ(1u, answers.size());
        return answers.empty() ? MessagePtr(new Mavrin::Data::Message) : answers.back();
    }

    // Blocks until the current job's activity has ended, and does nothing when there is no job.
    // Call it before reading the counts of a finished job.
    void waitForJob()
    {
        if (plugin->pictures()->cacheJob())
            plugin->pictures()->cacheJob()->activity().wait();
    }

    // Set in SetUp; tests use its sharename in queries and its shareid to match the job.
    boost::shared_ptr<Mavrin::Quorvale::Quorvale> share;
};

TEST_F(PreCacheHandlers, StatusBeforeAnyJobCountsNothing)
{
    // With no job ever started, the status still answers as a document with both counts zero, not
    // as an error.
    EXPECT_EQ(statusText(0, 0), bodyOf(onlyAnswerOf(owner("getcachestatus"))));
}

// Of the seven entries written, only three are listed. The text file, the dot-named picture and
// everything under the dot-named folder are left out. The "up" link points back to the parent, and
// the listing must not follow it, or the same pictures would be listed again.
TEST_F(PreCacheHandlers, ListsVisiblePicturesDepthFirstAndStartsTheJob)
{
    writePicture(folder + "/a.jpg", 200, 100);
    writePicture(folder + "/b.png", 200, 100);
    writeFile(folder + "/notes.txt", "text");
    writePicture(folder + "/.hidden.jpg", 200, 100);
    Poco::File(folder + "/.hiddendir").createDirectories();
    writePicture(folder + "/.hiddendir/c.jpg", 200, 100);
    Poco::File(folder + "/sub").createDirectories();
    writePicture(folder + "/sub/d.jpeg", 200, 100);
    ASSERT_EQ(0, ::symlink("..", (folder + "/sub/up").c_str()));

    const std::string answer = start();
    // The list must open the body at position 0, with the first image directly inside "<images>".
    EXPECT_EQ(0u, answer.find("<images><image>"));
    std::vector<std::string> listed = imagesOf(answer);
    std::sort(listed.begin(), listed.end());
    const std::vector<std::string> expected = {folder + "/a.jpg", folder + "/b.png", folder + "/sub/d.jpeg"};
    EXPECT_EQ(expected, listed);
    // The job keeps the share id and the share's sizes that its pictures are made at.
    ASSERT_TRUE(plugin->pictures()->cacheJob());
    EXPECT_EQ(share->shareid, plugin->pictures()->cacheJob()->shareId);
    EXPECT_EQ(256, plugin->pictures()->cacheJob()->thumbPx);
    EXPECT_EQ(1024, plugin->pictures()->cacheJob()->viewW);
    EXPECT_EQ(768, plugin->pictures()->cacheJob()->viewH);
    // The total is set to the three listed files as the job starts. Completed stays 0 because in
    // this fixture the job's messages never come back to be counted.
    EXPECT_EQ(statusText(3, 0), bodyOf(onlyAnswerOf(owner("getcachestatus"))));
}

TEST_F(PreCacheHandlers, PathsInTheListAreEscaped)
{
    writePicture(folder + "/a&b.jpg", 60, 40);
    // The "&" in the file name is written as "&amp;", so the list stays well-formed XML.
    EXPECT_EQ("<images><image>" + folder + "/a&amp;b.jpg</image></images>", start());
}

TEST_F(PreCacheHandlers, EmptyShareListsNothingAndItsJobEndsAtOnce)
{
    // Even an empty share gets a job object. It ends at once, and its counts stay 0 and 0.
    EXPECT_EQ("<images></images>", start());
    ASSERT_TRUE(plugin->pictures()->cacheJob());
    waitForJob();
    EXPECT_FALSE(plugin->pictures()->cacheJob()->activity().isRunning());
    EXPECT_EQ(statusText(0, 0), bodyOf(onlyAnswerOf(owner("getcachestatus"))));
}

TEST_F(PreCacheHandlers, FolderDirectlyUnderTheRootListsNothing)
{
    boost::shared_ptr<std::vector<std::string>> list(new std::vector<std::string>);
    // Called directly rather than through the handler. "/tmp" sits right under the root, so
    // nothing is collected, whatever the folder holds.
    Mavrin::Quorvale::Pictures::recursiveListFolder(1, "/tmp", list);
    EXPECT_TRUE(list->empty());
}

TEST_F(PreCacheHandlers, SecondStartWhileTheJobRunsAnswersAnEmptyBodyAndCancelStopsIt)
{
    // Twenty 800 x 600 pictures keep the job busy long enough for it to still be running at the
    // checks below.
    for (int i = 0; i < 20; ++i)
        writePicture(folder + "/p" + std::to_string(i) + ".jpg", 800, 600);
    ASSERT_EQ(20u, imagesOf(start()).size());
    Mavrin::Cache::CacheActivity* first = plugin->pictures()->cacheJob();
    ASSERT_TRUE(first && first->activity().isRunning());

    // A start while a job runs answers an empty body and keeps the same job object instead of
    // making a second one.
    EXPECT_EQ("", start());
    EXPECT_EQ(first, plugin->pictures()->cacheJob());

    Mavrin::Test::LogCapture log("Quorvalepro");
    // Cancelling a running job answers no content, drops the job object and writes the log line
    // checked next.
    EXPECT_TRUE(QuorvalePluginTest::saysNoContent(owner("cancelcaching")));
    EXPECT_EQ(nullptr, plugin->pictures()->cacheJob());
    EXPECT_TRUE(log.contains("Canceling caching activity"));
    // Cancelling leaves the counts as they were.
    EXPECT_EQ(statusText(20, 0), bodyOf(onlyAnswerOf(owner("getcachestatus"))));
}

TEST_F(PreCacheHandlers, StartAfterTheJobEndedReplacesItAndRestartsTheCounts)
{
    writePicture(folder + "/a.jpg", 200, 100);
    start();
    waitForJob();
    // The job's messages do not come back in this fixture, so one "imageprecache" message is
    // delivered by hand. It raises completed from 0 to 1.
    MessagePtr counted = ownerRequest("imageprecache");
    plugin->pictures()->onImagePreCache(&dispatcher, counted);
    EXPECT_EQ(statusText(1, 1), bodyOf(onlyAnswerOf(owner("getcachestatus"))));

    writePicture(folder + "/b.jpg", 200, 100);
    // A new start after the first job ended replaces it. The total becomes the two files now
    // present, and completed goes back to 0.
    EXPECT_EQ(2u, imagesOf(start()).size());
    EXPECT_EQ(statusText(2, 0), bodyOf(onlyAnswerOf(owner("getcachestatus"))));
}

TEST_F(PreCacheHandlers, CancelLeavesAnEndedJobWhileCancelSyncDeletesIt)
{
    // Cancelling with no job at all still answers no content.
    EXPECT_TRUE(QuorvalePluginTest::saysNoContent(owner("cancelcaching")));
    start();
    waitForJob();
    Mavrin::Cache::CacheActivity* ended = plugin->pictures()->cacheJob();
    ASSERT_TRUE(ended);
    // Cancelling a job that has already ended keeps the same object in place, unlike CANCELSYNC
    // below.
    EXPECT_TRUE(QuorvalePluginTest::saysNoContent(owner("cancelcaching")));
    EXPECT_EQ(ended, plugin->pictures()->cacheJob());

    Mavrin::Test::LogCapture log("Quorvalepro");
    EXPECT_TRUE(QuorvalePluginTest::saysNoContent(owner("CANCELSYNC")));
    EXPECT_EQ(nullptr, plugin->pictures()->cacheJob());
    EXPECT_TRUE(log.contains("Quorvale: onCancelSync "));
    // A second CANCELSYNC, with no job left, still answers no content.
    EXPECT_TRUE(QuorvalePluginTest::saysNoContent(owner("CANCELSYNC")));
}

TEST_F(PreCacheHandlers, MissingShareNameIsLoggedAndAnsweredWithNothing)
{
    Mavrin::Test::LogCapture log("Quorvalepro");
    // Without a share name, the handler's Poco exception is caught and logged. No answer is posted
    // at all, and no job starts.
    EXPECT_TRUE(owner("startcaching").empty());
    EXPECT_EQ(nullptr, plugin->pictures()->cacheJob());
    EXPECT_TRUE(log.contains("onStartCaching - Caught unhandled Poco exception ["));
}

TEST_F(PreCacheHandlers, UnknownShareNameAnswersAnEmptyListAndStartsNoJob)
{
    // A share name that matches no share answers an empty list and starts nothing.
    EXPECT_EQ("<images></images>", bodyOf(onlyAnswerOf(owner("startcaching", "sharename=nosuchshare"))));
    EXPECT_EQ(nullptr, plugin->pictures()->cacheJob());
}

TEST_F(PreCacheHandlers, GuestCannotStartCaching)
{
    dispatcher.posted.clear();
    // Built with request() rather than owner(), so the caller is not the owner. The single answer
    // is then read with onlyAnswer().
    MessagePtr message = request("startcaching", "sharename=" + share->sharename, 70, 30);
    plugin->processOperation(message);
    const std::string answer = bodyOf(onlyAnswer());
    EXPECT_NE(std::string::npos, answer.find("Bad Role"));
    EXPECT_EQ(nullptr, plugin->pictures()->cacheJob());
}

TEST_F(PreCacheHandlers, ClearCacheWithoutImageCacheStoreSucceeds)
{
    ASSERT_FALSE(plugin->pictures()->imageStore());
    // With no image-cache store open, clearcache still answers the same success result as a store
    // that was cleared.
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("clearcache", true, ""), bodyOf(onlyAnswerOf(owner("clearcache"))));
}

TEST_F(PreCacheHandlers, ShutdownStopsARunningJobAndFreesIt)
{
    for (int i = 0; i < 10; ++i)
        writePicture(folder + "/p" + std::to_string(i) + ".jpg", 800, 600);
    // Ten 800 x 600 pictures keep the job running when shutdown is called.
    start();
    ASSERT_TRUE(plugin->pictures()->cacheJob());
    EXPECT_TRUE(plugin->shutdown());
    // After shutdown the plug-in hands out no pictures object, so nothing of the job is left
    // reachable.
    EXPECT_EQ(nullptr, plugin->pictures()) << "the pre-cache job outlived the plug-in's stop";
    plugin.reset();
}

class PreCacheWithStore : public MediaPlugin
{
protected:
    // One row goes into each table of the image-cache store file. The file is closed before the
    // plug-in starts, so the plug-in finds an existing store and opens it.
    void SetUp() override
    {
        MediaPlugin::SetUp();
        Mavrin::Quorvale::QuorvaleImageDB store;
        store.openDB(imageCachePath(), "");
        boost::shared_ptr<Mavrin::Data::RawData> picture = marker("picture");
        ASSERT_TRUE(store.addThumbCache("128_/a.jpg", 10, 1, picture));
        ASSERT_TRUE(store.addViewCache("800_/a.jpg", 10, 1, picture));
        store.closeDB();
        startPlugin();
        ASSERT_TRUE(plugin->pictures()->imageStore());
    }

    // Counts a table's rows through a separate connection to the same file, so the check sees what
    // the plug-in wrote, not what it holds in memory.
    int rows(const std::string& table)
    {
        wxSQLite3Database database;
        database.Open(imageCachePath());
        const int count = database.ExecuteScalar("select count(*) from " + table + ";");
        database.Close();
        return count;
    }
};

TEST_F(PreCacheWithStore, ClearCacheEmptiesBothTables)
{
    // The store starts with one row in THUMBNAILCACHE, put there by SetUp.
    ASSERT_EQ(1, rows("THUMBNAILCACHE"));
    MessagePtr message = ownerRequest("clearcache");
    plugin->processOperation(message);
    // Clearing answers the same success result as the case without a store, and leaves both tables
    // empty.
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("clearcache", true, ""), bodyOf(onlyAnswer()));
    EXPECT_EQ(0, rows("THUMBNAILCACHE"));
    EXPECT_EQ(0, rows("VIEWIMAGECACHE"));
}

// Through the loaded library: the job's messages come back and are counted.
TEST(PreCacheThroughTheHost, EveryImageIsCountedAndEndsInThePictureCache)
{
    // This runs through the real runtime with the library loaded, so the job's messages are
    // counted by the plug-in itself.
    QuorvaleServiceTest::PluginRuntime runtime;
    runtime.start();
    const std::string folder = QuorvaleServiceTest::makeFolder(runtime.storage(), "Pictures/Trip");
    writePicture(folder + "/one.jpg", 1600, 1200);
    writePicture(folder + "/two.png", 640, 480);
    // broken.jpg has a picture's name but no picture data. It shows a failed make is still counted
    // as completed.
    writeFile(folder + "/broken.jpg", "not a picture");
    std::string location;
    // Percent-encodes "&", "=", "+", "%" and "#" in the folder path, so the path cannot split or
    // change the form body it is sent in.
    Poco::URI::encode(folder, "&=+%#", location);
    const std::string added = runtime.sendForBody(
        QuorvaleServiceTest::Request("addshare").body("sharename=Trip&viewmode=GALLERY&viewsize=1&thumbsize=0&sharelocation=" + location));
    ASSERT_NE(std::string::npos, added.find("<sharename>Trip</sharename>")) << added;

    const std::string listed = runtime.sendForBody(QuorvaleServiceTest::Request("startcaching").query("sharename=Trip"));
    // Three files are listed, broken.jpg among them, because the list goes by file name, not
    // content.
    ASSERT_EQ(3u, imagesOf(listed).size()) << listed;

    // A deadline rather than a number of rounds: picture work is many times
    // slower under the race checker. Well below the test's own time limit,
    // so a job that never ends fails here, with its last status.
    std::string status;
    // The loop polls every 20 ms. The last status is kept outside the lambda so the failure
    // message can print it.
    EXPECT_TRUE(Mavrin::Test::eventually(
        [&] {
            status = runtime.sendForBody(QuorvaleServiceTest::Request("getcachestatus"));
            return status == statusText(3, 3);
        },
        std::chrono::seconds(180), std::chrono::milliseconds(20)))
        << "the job did not count all three pictures within 180 s; last status: " << status;
    // Repeating the comparison makes a mismatch print both documents.
    EXPECT_EQ(statusText(3, 3), status);

    // These are the core picture-cache entries for the folder. Each is keyed by file name plus
    // "_WxH" and tied to the file's stamp.
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> cache = Mavrin::System::LocalCacheDBHolder().GetCacheDB(folder);
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->isThumbPresent("one.jpg_64x64", stampOf(folder + "/one.jpg")));
    EXPECT_TRUE(cache->isSlidePresent("one.jpg_1024x768", stampOf(folder + "/one.jpg")));
    EXPECT_TRUE(cache->isThumbPresent("two.png_64x64", stampOf(folder + "/two.png")));
    // Counted but never made, the broken file leaves no thumbnail behind.
    EXPECT_FALSE(cache->isThumbPresent("broken.jpg_64x64", stampOf(folder + "/broken.jpg")));
}

} // namespace
} // namespace MediaTest
