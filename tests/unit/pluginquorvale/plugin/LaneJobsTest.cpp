// Slow work handed off the plug-in's lane: the share plug-in object on the
// real dispatchers, its answers caught in place of the web front, and the
// lane jobs' probe holding one kind of job until the test lets it go. While a
// size count, a large folder's page or a pre-cache list is held, other
// guests' downloads, WebDAV checks and pages are answered; the request that
// asked gets its answer once the job ends.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "../fixtures/ServiceTestSupport.h"
#include "Eventually.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "RuntimeFixture.h"
#include "plugin/QuorvalePlugin.h"
#include "support/LaneJobs.h"

namespace {

using Mavrin::Test::eventually;
using QuorvaleServiceTest::MessagePtr;
using QuorvaleServiceTest::Request;
using QuorvaleServiceTest::bodyOf;
using QuorvaleServiceTest::responseField;

// Holds every job of one kind until opened; counts the ones that came.
class JobGate
{
public:
    explicit JobGate(const std::string& kind) : m_kind(kind) {}

    // Called through the probe set in start(), on whatever thread runs the lane job. A job of
    // another kind returns at once. A matching job is counted first and then blocks, so a test can
    // see it arrive while it is still held. After open() has run, later jobs of the kind are still
    // counted but pass without waiting.
    void enter(const std::string& kind)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (kind != m_kind)
            return;
        ++m_entered;
        // The predicate form copes with spurious wakeups and with an open() that ran before this
        // wait began.
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Opening is one-way because nothing sets m_open back to false. notify_all releases every job
    // of the kind that is held at once.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // m_mutex is mutable so this const reader can still lock it against enter() on the job's
    // thread.
    int entered() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

private:
    const std::string m_kind;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_entered = 0;
};

// Truncates and fills the file with count 'x' bytes. For example, 1024 bytes fills a 1 KB limit
// exactly and 1025 goes one byte over it.
void writeBytes(const std::string& path, std::size_t count)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << std::string(count, 'x');
}

class LaneJobs : public ::testing::Test
{
protected:
    // One runtime serves every test of the suite, so each test must use share and guest names of
    // its own; the shares counter gives them that.
    static void SetUpTestSuite()
    {
        // Without the plug-in library: the test's own plug-in object takes its place.
        runtime = new QuorvaleServiceTest::PluginRuntime({}, false);
        runtime->start();
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    // The gate is opened first so that no job is still blocked in the probe. Only then are the
    // dispatchers waited on and the plug-in shut down.
    void TearDown() override
    {
        if (gate)
            gate->open();
        EXPECT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
        if (plugin)
            plugin->shutdown();
        plugin.reset();
    }

    // The plug-in started, every job of kind held, a public share "open<n>"
    // with a small file, and a private share "docs<n>" of limitKB in which a
    // fresh guest may write.
    void start(const std::string& kind, int limitKB)
    {
        // A fresh plug-in for each test, started on the real dispatchers rather than on a
        // recording one.
        plugin.reset(new Mavrin::Quorvale::QuorvalePlugin);
        ASSERT_TRUE(plugin->init(Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro") + "/"));
        ASSERT_TRUE(plugin->startup(Mavrin::Dispatcher()));
        gate.reset(new JobGate(kind));
        // The probe keeps a raw pointer. This is sound because gate is replaced only here, and
        // TearDown resets plugin before the fixture destroys gate.
        JobGate* held = gate.get();
        plugin->laneJobs()->setProbe([held](const std::string& job) { held->enter(job); });

        // For example, the first start() in the run gives "open1", "docs1" and the guest
        // "lanejobs1".
        const std::string n = std::to_string(++shares);
        openName = "open" + n;
        openFolder = QuorvaleServiceTest::makeFolder(runtime->storage(), openName);
        QuorvaleServiceTest::writeFile(openFolder + "/small.bin", "hi");
        // The public share gets limit 0. setallowpublicaccess lets shareRequest() reach it with no
        // guest credentials.
        const std::string openId = addShare(openName, openFolder, 0);
        runtime->sendForBody(Request("setallowpublicaccess").query("shareid=" + openId + "&allowpublicaccess=1"));

        docsName = "docs" + n;
        docsFolder = QuorvaleServiceTest::makeFolder(runtime->storage(), docsName);
        const std::string docsId = addShare(docsName, docsFolder, limitKB);
        guest = "lanejobs" + n;
        Mavrin::Data::GuestUser user(guest, "guest-pass-1");
        // The guest's id is read from user after the add and is then used to grant it rights on
        // the docs share with write=1.
        ASSERT_TRUE(Mavrin::Data::GuestUserManager().guestUserAdd(user));
        const std::string userId = std::to_string(user.getId());
        runtime->sendForBody(Request("addusertoshare").query("shareid=" + docsId + "&userid=" + userId));
        runtime->sendForBody(
            Request("setuseraccessforshare").query("shareid=" + docsId + "&userid=" + userId + "&write=1"));
    }

    static std::string addShare(const std::string& name, const std::string& folder, int limitKB)
    {
        // Uses EXPECT rather than ASSERT because the function returns a value. An empty shareid
        // prints the whole answer.
        const std::string added = runtime->sendForBody(
            Request("addshare").body("sharename=" + name + "&sharelocation=" + QuorvaleServiceTest::formValue(folder) +
                                     "&sharesizelimit=" + std::to_string(limitKB)));
        const std::string id = QuorvaleServiceTest::element(added, "shareid");
        EXPECT_FALSE(id.empty()) << added;
        return id;
    }

    // A request of the share address as the web front builds it.
    static MessagePtr shareRequest(const std::string& path, const std::string& method = "GET")
    {
        // Fills in the fields the web front would add: the full URL under /app/quorvalepro/share/
        // and the HTTP method. Any method other than GET is also copied into WEBDAV_OPERATION.
        MessagePtr message = Request("share/" + path).auth(70, 0).build();
        Mavrin::Data::VariantRow& row = (*message)["HTTPRequest"];
        row["HTTPFullURL"] = Mavrin::Data::VariantField("/app/quorvalepro/share/" + path);
        row["HTTPMethod"] = Mavrin::Data::VariantField(method);
        if (method != "GET")
            row["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(method);
        return message;
    }
    // The same as the writing guest.
    MessagePtr asGuest(MessagePtr message) const
    {
        (*message)["HTTPRequest"]["CRED_INFO"] = Mavrin::Data::VariantField(guest + ":guest-pass-1");
        // The guest name goes both into CRED_INFO, with the password, and into the auth key.
        message->setAuthKey(Mavrin::Data::AuthKey(70, 30, 0, guest));
        return message;
    }
    MessagePtr uploadCheck() const
    {
        return asGuest(Request("START_UPLOAD").query("sharename=" + docsName + "&dirname=" + docsName).build());
    }
    MessagePtr uploadReport(long long size) const
    {
        // Reports a finished upload of size bytes at new.bin. No such file is written, so only the
        // reported size can change what the plug-in counts.
        MessagePtr message = asGuest(Request("FINISH_UPLOAD").query("sharename=" + docsName).build());
        (*message)["HTTPRequest"]["UPLOADFILEPATH"] = Mavrin::Data::VariantField(docsFolder + "/new.bin");
        (*message)["HTTPRequest"]["UPLOADFILESIZE"] = Mavrin::Data::VariantField(size);
        return message;
    }

    static std::string post(const MessagePtr& message)
    {
        // The token is read before the message is handed to the dispatcher. Answers are later
        // looked up by this token.
        const std::string token = (*message)["SyncProxyService"]["Token"].getString();
        Mavrin::Dispatcher()->postMessage(message);
        return token;
    }
    static MessagePtr answerTo(const std::string& token)
    {
        // Does not block: returns the first answer caught so far, or null while none has come.
        const std::vector<MessagePtr> answers = runtime->answersFor(token);
        return answers.empty() ? MessagePtr() : answers.front();
    }
    static MessagePtr answered(const MessagePtr& message)
    {
        // Polls until an answer arrives. On timeout it records a failure naming the operation and
        // returns null, which callers then ASSERT against.
        const std::string token = post(message);
        EXPECT_TRUE(eventually([&] { return answerTo(token) != nullptr; })) << message->operation;
        return answerTo(token);
    }

    // Another guest's download, WebDAV check and page, each answered.
    void othersAreAnswered()
    {
        const MessagePtr download = answered(shareRequest(openName + "/small.bin"));
        ASSERT_TRUE(download);
        // A download is answered with SEND_FILE naming the file's full path.
        EXPECT_EQ(openFolder + "/small.bin", responseField(download, "SEND_FILE"));
        const MessagePtr propfind = answered(shareRequest(openName + "/", "PROPFIND"));
        ASSERT_TRUE(propfind);
        EXPECT_EQ("1", responseField(propfind, "ALLOW"));
        const MessagePtr page = answered(shareRequest(openName + "/"));
        ASSERT_TRUE(page);
        EXPECT_NE(std::string::npos, bodyOf(page).find("small.bin"));
    }

    // Static so it is shared by every test of the suite along with the runtime.
    static inline QuorvaleServiceTest::PluginRuntime* runtime = nullptr;
    static inline int shares = 0;
    std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> plugin;
    std::unique_ptr<JobGate> gate;
    std::string openName;
    std::string openFolder;
    std::string docsName;
    std::string docsFolder;
    std::string guest;
};

// A check held on the share's size count, and the answer the limit gives it.
struct CountCase
{
    const char* name;
    bool webdav;
    std::size_t bytesInShare; // the limit is 1 KB
    const char* allow;        // "ALLOW" of the upload check, "ALLOW_WRITE" of the WebDAV one
};

// Makes gtest print a case by its name rather than by its bytes.
void PrintTo(const CountCase& row, std::ostream* out)
{
    *out << row.name;
}

class HeldSizeCount : public LaneJobs, public ::testing::WithParamInterface<CountCase>
{
};

TEST_P(HeldSizeCount, OthersAreAnsweredMeanwhileAndTheCheckGetsTheLimitsAnswer)
{
    const CountCase& row = GetParam();
    // Holds every "size count" job. The docs share's limit is 1 KB.
    start("size count", 1);
    writeBytes(docsFolder + "/old.bin", row.bytesInShare);
    const std::string check =
        post(row.webdav ? asGuest(shareRequest(docsName + "/new.bin", "PUT")) : uploadCheck());
    // Waits until the count is actually held, so the requests that follow are asked while it
    // blocks.
    ASSERT_TRUE(eventually([this] { return gate->entered() == 1; }));

    othersAreAnswered();
    // The check must still be unanswered, because its answer depends on the held count.
    EXPECT_FALSE(answerTo(check));

    gate->open();
    ASSERT_TRUE(eventually([&] { return answerTo(check) != nullptr; }));
    EXPECT_EQ(row.allow, responseField(answerTo(check), row.webdav ? "ALLOW_WRITE" : "ALLOW"));
    // Only the upload check's refusal is expected to carry the message text in its body. The PUT
    // case is judged on ALLOW_WRITE alone.
    if (!row.webdav && std::string(row.allow) == "0")
    {
        EXPECT_NE(std::string::npos,
                  bodyOf(answerTo(check)).find("Unable to upload file(s). Size Limit Exceeded"));
    }
}

// 1024 bytes sits exactly at the 1 KB limit and is allowed, while 1025 bytes is refused.
const CountCase kCountCases[] = {
    {"UploadUnderTheLimit", false, 1024, "1"},
    {"UploadOverTheLimit", false, 1025, "0"},
    {"PutUnderTheLimit", true, 1024, "1"},
    {"PutOverTheLimit", true, 1025, "0"},
};

INSTANTIATE_TEST_SUITE_P(Checks, HeldSizeCount, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST_F(LaneJobs, ChecksOfOneShareShareOneCountAndFinishedUploadsGrowIt)
{
    start("size count", 1);
    writeBytes(docsFolder + "/old.bin", 600);
    const std::string first = post(uploadCheck());
    const std::string second = post(uploadCheck());
    // Both checks are posted before the gate opens, yet only one count enters. The second check
    // waits on the first one's count.
    ASSERT_TRUE(eventually([this] { return gate->entered() == 1; }));
    gate->open();
    ASSERT_TRUE(eventually([&] { return answerTo(first) && answerTo(second); }));
    EXPECT_EQ("1", responseField(answerTo(first), "ALLOW"));
    EXPECT_EQ("1", responseField(answerTo(second), "ALLOW"));

    // The stored upload is counted in the kept size, without walking the share again.
    Mavrin::Dispatcher()->postMessage(uploadReport(600));
    // The report must be handled before the third check is posted, or that check could still see
    // 600.
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(10000));
    const MessagePtr third = answered(uploadCheck());
    ASSERT_TRUE(third);
    EXPECT_EQ("0", responseField(third, "ALLOW"));
    // With the gate open, a new count would pass the probe without waiting but would still be
    // counted. A total of 1 therefore shows the share was not walked again.
    EXPECT_EQ(1, gate->entered());
}

TEST_F(LaneJobs, LargeFolderPageIsMadeOffTheLane)
{
    start("folder page", 0);
    const std::string large = openFolder + "/large";
    Poco::File(large).createDirectories();
    const int entries = 50000;
    // Each temporary ofstream creates an empty file and closes it at once.
    for (int i = 0; i < entries; ++i)
        std::ofstream(large + "/f" + std::to_string(i) + ".txt");
    MessagePtr pageRequest = shareRequest(openName + "/large/");
    const std::string page = post(pageRequest);
    ASSERT_TRUE(eventually([this] { return gate->entered() == 1; }));

    const MessagePtr download = answered(shareRequest(openName + "/small.bin"));
    ASSERT_TRUE(download);
    EXPECT_EQ(openFolder + "/small.bin", responseField(download, "SEND_FILE"));
    // The download came back while the page for the large folder is still held.
    EXPECT_FALSE(answerTo(page));

    gate->open();
    // Listing 50000 entries may take a while, so this wait is allowed 60 seconds.
    ASSERT_TRUE(eventually([&] { return answerTo(page) != nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ("200", responseField(answerTo(page), "Status"));
    const std::string body = bodyOf(answerTo(page));
    // Finding both the first and the last name shows the whole folder was listed.
    EXPECT_NE(std::string::npos, body.find("f0.txt"));
    EXPECT_NE(std::string::npos, body.find("f49999.txt"));
}

TEST_F(LaneJobs, PreCacheStartIsAnsweredWithItsListOnceTheWalkEnds)
{
    start("picture list", 0);
    // The content is not a picture. The list names files and does not open them.
    QuorvaleServiceTest::writeFile(openFolder + "/a.jpg", "not decoded here");
    const std::string listing = post(Request("startcaching").query("sharename=" + openName).build());
    ASSERT_TRUE(eventually([this] { return gate->entered() == 1; }));

    othersAreAnswered();
    // A second start while the first is being listed is told a job runs.
    const MessagePtr second = answered(Request("startcaching").query("sharename=" + openName).build());
    ASSERT_TRUE(second);
    // While the first listing is held, the second start's answer has an empty body.
    EXPECT_EQ("", bodyOf(second));
    EXPECT_FALSE(answerTo(listing));

    gate->open();
    ASSERT_TRUE(eventually([&] { return answerTo(listing) != nullptr; }));
    // The list holds each picture by its full path.
    EXPECT_EQ("<images><image>" + openFolder + "/a.jpg</image></images>", bodyOf(answerTo(listing)));
}

} // namespace
