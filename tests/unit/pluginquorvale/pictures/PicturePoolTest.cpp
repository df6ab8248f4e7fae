// Pictures made beside the lane: the share plug-in object on the real
// dispatchers, its answers caught in place of the web front, and the picture
// maker's probe holding a make until the test lets it go. While a picture is
// made the lane answers other requests; the same picture asked by many, or
// by the pre-cache job at the same time, is made once.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../fixtures/ServiceTestSupport.h"
#include "../fixtures/MediaFixture.h"
#include "Eventually.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "RuntimeFixture.h"
#include "pictures/PictureMaker.h"
#include "pictures/Pictures.h"
#include "plugin/QuorvalePlugin.h"

namespace {

using Mavrin::Quorvale::PictureOrder;
using Mavrin::Test::eventually;
using QuorvaleServiceTest::MessagePtr;
using QuorvaleServiceTest::Request;

// Counts the makes and keeps each one waiting until released.
class MakeGate
{
public:
    // The count is raised and waiters are woken before the make blocks. A test can therefore see a
    // make has begun while it is still held. Once opened, the gate never closes, so later makes
    // pass straight through.
    void enter(const PictureOrder& order)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++(order.thumbnail ? m_thumbnails : m_views);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int thumbnails() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thumbnails;
    }
    int views() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_views;
    }

private:
    // Mutable so the const getters can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_thumbnails = 0;
    int m_views = 0;
};

class PicturePool : public ::testing::Test
{
protected:
    // One runtime serves the whole suite, with two picture threads. Its storage lasts across
    // tests, so each test makes its own share.
    static void SetUpTestSuite()
    {
        // Without the plug-in library: the test's own plug-in object takes its place.
        runtime = new QuorvaleServiceTest::PluginRuntime({{"PictureThreads", "2"}}, false);
        runtime->start();
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    void SetUp() override
    {
        // The test's own plug-in object runs on the global dispatcher. The probe is set before any
        // request, so every make passes through the gate.
        plugin.reset(new Mavrin::Quorvale::QuorvalePlugin);
        ASSERT_TRUE(plugin->init(Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro") + "/"));
        ASSERT_TRUE(plugin->startup(Mavrin::Dispatcher()));
        pictures().maker().setProbe([this](const PictureOrder& order) { gate.enter(order); });

        // The suite-wide counter keeps share names and folders apart between tests.
        shareName = "pool" + std::to_string(++shares);
        folder = QuorvaleServiceTest::makeFolder(runtime->storage(), shareName);
        MediaTest::writePicture(folder + "/photo.jpg", 1600, 1200);
        QuorvaleServiceTest::writeFile(folder + "/small.bin", "hi");
        const std::string added = runtime->sendForBody(Request("addshare").body(
            "sharename=" + shareName + "&sharelocation=" + QuorvaleServiceTest::formValue(folder)));
        const std::string shareId = QuorvaleServiceTest::element(added, "shareid");
        ASSERT_FALSE(shareId.empty()) << added;
        // The share is made public, and the visitor requests below are sent to it.
        runtime->sendForBody(
            Request("setallowpublicaccess").query("shareid=" + shareId + "&allowpublicaccess=1"));
    }

    void TearDown() override
    {
        // Opening the gate first releases any make still held. Otherwise the dispatchers could not
        // go idle within the 10000 wait.
        gate.open();
        EXPECT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
        plugin->shutdown();
        plugin.reset();
    }

    Mavrin::Quorvale::Pictures& pictures() { return *plugin->pictures(); }

    // A visitor's request for a file of the share, as the web front posts it.
    Request visitor(const std::string& file, const std::string& query) const
    {
        // A visitor's request for one file of this test's share.
        return Request("share/" + shareName + "/" + file).query(query).auth(70, 0);
    }
    // Posts without waiting, and returns the token to look up the answer later.
    static std::string post(const Request& request)
    {
        Mavrin::Dispatcher()->postMessage(request.build());
        return request.token;
    }
    static MessagePtr answerTo(const std::string& token)
    {
        // The first answer for the token, or a null pointer while none has come.
        const std::vector<MessagePtr> answers = runtime->answersFor(token);
        return answers.empty() ? MessagePtr() : answers.front();
    }

    static inline QuorvaleServiceTest::PluginRuntime* runtime = nullptr;
    static inline int shares = 0;
    std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> plugin;
    MakeGate gate;
    std::string shareName;
    std::string folder;
};

TEST_F(PicturePool, LaneAnswersASmallDownloadWhileAPictureIsMade)
{
    // The thumbnail's make is held at the gate, so the request stays unanswered.
    const std::string thumbnail = post(visitor("photo.jpg", "thumbsize=1"));
    ASSERT_TRUE(eventually([this] { return gate.thumbnails() == 1; }));

    const MessagePtr download = runtime->send(visitor("small.bin", ""));
    ASSERT_TRUE(download);
    // The download is answered while the picture make still blocks, so the lane is not stuck
    // behind it.
    EXPECT_EQ(folder + "/small.bin", QuorvaleServiceTest::responseField(download, "SEND_FILE"));
    EXPECT_FALSE(answerTo(thumbnail));

    gate.open();
    ASSERT_TRUE(eventually([&] { return answerTo(thumbnail) != nullptr; }));
    EXPECT_EQ("image/jpeg", QuorvaleServiceTest::responseField(answerTo(thumbnail), "Content-Type"));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(MediaTest::pictureSize(QuorvaleServiceTest::bodyOf(answerTo(thumbnail)), width, height));
    EXPECT_EQ(128, width);
}

// Eight posts ask for the same 800 x 600 view.
TEST_F(PicturePool, SamePictureAskedByEightClientsAtOnceIsMadeOnce)
{
    std::vector<std::string> tokens;
    for (int i = 0; i < 8; ++i)
        tokens.push_back(post(visitor("photo.jpg", "viewsize=0")));
    // All eight wait for the one make the gate holds.
    ASSERT_TRUE(eventually([this] { return pictures().maker().waiting() == 8 && gate.views() == 1; }));

    gate.open();
    ASSERT_TRUE(eventually([&] {
        for (const std::string& token : tokens)
            if (!answerTo(token))
                return false;
        return true;
    }));
    const std::string first = QuorvaleServiceTest::bodyOf(answerTo(tokens[0]));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(MediaTest::pictureSize(first, width, height));
    EXPECT_EQ(800, width);
    // Every client gets identical bytes and the same cache header.
    for (const std::string& token : tokens)
    {
        EXPECT_EQ(first, QuorvaleServiceTest::bodyOf(answerTo(token)));
        EXPECT_EQ("max-age=1800", QuorvaleServiceTest::responseField(answerTo(token), "Cache-Control"));
    }
    EXPECT_EQ(1, gate.views());
    EXPECT_EQ(0, gate.thumbnails());
    EXPECT_EQ(0, pictures().picturesUnderWay());
    // "PictureThreads" 2, within the cores.
    EXPECT_EQ(std::min(2, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
              pictures().maker().threadLimit());
}

TEST_F(PicturePool, PreCacheJobWaitsForThePictureARequestIsHavingMade)
{
    // The share's sizes: 128-pixel thumbnails and 800 x 600 views.
    const std::string thumbnail = post(visitor("photo.jpg", "thumbsize=1"));
    ASSERT_TRUE(eventually([this] { return gate.thumbnails() == 1; }));
    // The job starts while the visitor's thumbnail make is held.
    runtime->sendForBody(Request("startcaching").query("sharename=" + shareName));
    // Two waiters on the held make: the visitor's request and the job.
    ASSERT_TRUE(eventually([this] { return pictures().maker().waiting() == 2; }));

    gate.open();
    ASSERT_TRUE(eventually([&] { return answerTo(thumbnail) != nullptr; }));
    // The job counts its one file once both its pictures are done.
    ASSERT_TRUE(eventually([this] {
        return runtime->sendForBody(Request("getcachestatus")).find("<completed>1</completed>") != std::string::npos;
    }));
    // The thumbnail was made once for both waiters. The one view was made by the job alone.
    EXPECT_EQ(1, gate.thumbnails());
    EXPECT_EQ(1, gate.views());
}

} // namespace
