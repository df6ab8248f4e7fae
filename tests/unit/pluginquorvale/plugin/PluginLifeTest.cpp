// The plug-in object's life: its operation table, startup, shutdown and the
// migration of legacy users; once on the object itself with a recording
// dispatcher, once through the library as the host loads it.

#include <dlfcn.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/UUID.h>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Misc/wxSQLite3.h"
#include "Mavrin/System/PoManager.h"
#include "../fixtures/ServiceTestSupport.h"
#include "guests/GuestAccess.h"
#include "pictures/Pictures.h"
#include "plugin/QuorvalePlugin.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleImageDB.h"
#include "Mavrin/HostConstants.h"
#include "downloads/Downloads.h"
#include "zip/ZipJobs.h"

namespace QuorvaleServiceTest {
namespace {

using Mavrin::Quorvale::QuorvalePlugin;

// The 48 names in the order they are registered. getfsthumbimage is at index 38 and
// getfsslideimage at 39.
const std::vector<std::string> kOperationNames = {
    "getshares", "getusersforshare", "getaddusersforshare", "getuseraccessforshare", "setuseraccessforshare",
    "addshare", "updateshare", "deleteshare", "addusertoshare", "deleteuserfromshare", "gethistory",
    "clearhistory", "clearcache", "getstatus", "sendsharetoemail", "geturlforemail", "showgs", "setshowgs",
    "getcustomheader", "setcustomheader", "startcaching", "cancelcaching", "imageprecache", "getcachestatus",
    "getsharedfoldersize", "getprivateurlforemail", "getdownloadlist", "setallowpublicaccess", "quickshare",
    "SEND_FILE_COMPLETE", "CANCELSYNC", "START_UPLOAD", "FINISH_UPLOAD", "TIMER", "START_WEBDAV_REQ",
    "getguestshares", "getfilelist", "getdirectorylist", "getfsthumbimage", "getfsslideimage", "GETFILE",
    "downloadfile", "START_GUEST_UPLOAD", "createfolder", "renamefile", "deletefile", "copyfile", "renameormove"};

// Handlers that answer nothing to a request without a form: notices, forwards
// to other services, jobs whose form is missing.
const std::set<std::string> kSilentWithoutAForm = {
    "startcaching", "imageprecache", "SEND_FILE_COMPLETE", "FINISH_UPLOAD", "TIMER", "START_WEBDAV_REQ",
    "GETFILE", "START_GUEST_UPLOAD", "createfolder", "renamefile", "deletefile", "copyfile", "renameormove"};
// Handlers that have nothing to say to the owner and say so (204): the
// guests' listings, and the operations without an answer of their own.
const std::set<std::string> kNoContentForTheOwner = {"cancelcaching", "getsharedfoldersize", "CANCELSYNC",
                                                     "getguestshares", "getfilelist", "getdirectorylist"};

std::string builtPluginDir()
{
    // The trailing slash is part of the folder that init() receives.
    return Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro") + "/";
}

// The plug-in object of the test program itself, driven through a recording
// dispatcher inside a runtime that has no share plug-in of its own.
class PluginObject : public ::testing::Test
{
protected:
    // German is set so that startup's loading of translations can be seen in getTranslation.
    PluginObject() : runtime(Settings{{"Language", "german"}}, false) {}

    void SetUp() override { runtime.start(); }

    void TearDown() override
    {
        // Shutdown runs only after a startup that succeeded, because several tests make startup
        // fail on purpose.
        if (plugin && started)
            plugin->shutdown();
        plugin.reset();
    }

    void construct()
    {
        plugin.reset(new QuorvalePlugin);
        ASSERT_TRUE(plugin->init(builtPluginDir()));
    }

    bool startPlugin()
    {
        // The recording dispatcher keeps registrations and posts as events instead of delivering
        // them.
        started = plugin->startup(&dispatcher);
        return started;
    }

    // Keeps only the "post" events, in the order they were recorded, and drops registrations.
    std::vector<RecordingDispatcher::Event> posts() const
    {
        std::vector<RecordingDispatcher::Event> found;
        for (const RecordingDispatcher::Event& event : dispatcher.events)
            if (event.kind == "post")
                found.push_back(event);
        return found;
    }

    PluginRuntime runtime;
    RecordingDispatcher dispatcher;
    std::unique_ptr<QuorvalePlugin> plugin;
    bool started = false;
};

TEST(OperationTable, HoldsTheFortyEightNamesInRegistrationOrder)
{
    std::vector<std::string> names;
    // operations() is static, so no plug-in object is needed to read the table.
    for (const QuorvalePlugin::Operation& operation : QuorvalePlugin::operations())
        names.push_back(operation.name);
    EXPECT_EQ(kOperationNames, names);
}

TEST(OperationTable, ThumbAndSlideImagesShareOneHandler)
{
    const std::vector<QuorvalePlugin::Operation>& table = QuorvalePlugin::operations();
    ASSERT_EQ(48u, table.size());
    EXPECT_EQ("getfsthumbimage", table[38].name);
    EXPECT_EQ("getfsslideimage", table[39].name);
    // Compares member-function pointers. Both entries name the same GuestAccess::onGetFSThumbImage
    // instantiation.
    EXPECT_TRUE(table[38].handler == &QuorvalePlugin::toGuests<&Mavrin::Quorvale::GuestAccess::onGetFSThumbImage>);
    EXPECT_TRUE(table[39].handler == &QuorvalePlugin::toGuests<&Mavrin::Quorvale::GuestAccess::onGetFSThumbImage>);
}

TEST_F(PluginObject, RegistersEveryNameOnceAndNoneIsDropped)
{
    construct();
    // Equal names and a size of 48 show the registration neither lost nor merged any entry.
    EXPECT_EQ(kOperationNames, plugin->operationTable().names());
    EXPECT_EQ(48u, plugin->operationTable().size());
}

struct SizeCode
{
    int code;
    int thumb;
    int viewWidth;
    int viewHeight;
};

void PrintTo(const SizeCode& row, std::ostream* out)
{
    *out << "code " << row.code;
}

class SizeCodes : public PluginObject, public ::testing::WithParamInterface<SizeCode>
{
};

TEST_P(SizeCodes, MapToPixels)
{
    construct();
    // The code is fed into all three size functions.
    EXPECT_EQ(GetParam().thumb, Mavrin::Quorvale::thumbSizePx(GetParam().code));
    EXPECT_EQ(GetParam().viewWidth, Mavrin::Quorvale::viewSizeWidthPx(GetParam().code));
    EXPECT_EQ(GetParam().viewHeight, Mavrin::Quorvale::viewSizeHeightPx(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(Codes, SizeCodes,
                         ::testing::Values(SizeCode{0, 64, 800, 600}, SizeCode{1, 128, 1024, 768},
                                           SizeCode{2, 256, 800, 600}, SizeCode{7, 128, 800, 600},
                                           SizeCode{-1, 128, 800, 600}),
                         [](const ::testing::TestParamInfo<SizeCode>& info) {
                             // gtest names may not hold '-', so -1 becomes "CodeMinus1".
                             return "Code" + std::string(info.param.code < 0 ? "Minus" : "") +
                                    std::to_string(info.param.code < 0 ? -info.param.code : info.param.code);
                         });

TEST_F(PluginObject, StartupPreparesFoldersStoreStyleSheetTimerAndTranslations)
{
    construct();
    ASSERT_TRUE(startPlugin());

    EXPECT_TRUE(Poco::File(runtime.dataFolder()).isDirectory());
    EXPECT_TRUE(Poco::File(runtime.databasePath()).exists());
    EXPECT_TRUE(plugin->shareStore().isOpen());
    EXPECT_TRUE(Poco::File(runtime.userDataFolder()).isDirectory());
    // No imagecache.db exists here, so no image store is opened and none is created.
    EXPECT_FALSE(plugin->pictures()->imageStore());
    EXPECT_FALSE(Poco::File(runtime.userDataFolder() + "/imagecache.db").exists());

    EXPECT_EQ(readFile(std::string(MAVRIN_SOURCE_DIR) + "/plugins/pluginquorvale/resources/quorvalepro.css"),
              plugin->styleSheet());

    ASSERT_FALSE(dispatcher.events.empty());
    // Registration is the first thing recorded, and it comes with event info.
    EXPECT_EQ("register", dispatcher.events[0].kind);
    ASSERT_TRUE(dispatcher.eventInfo);

    std::vector<RecordingDispatcher::Event> sent = posts();
    // Startup posts exactly one message, to TimerService. The test pins its service, tag, interval
    // in milliseconds and repeat value.
    ASSERT_EQ(1u, sent.size());
    MessagePtr timer = sent[0].message;
    EXPECT_EQ("TimerService", timer->destination);
    EXPECT_EQ("START", timer->operation);
    EXPECT_EQ("quorvalepro", (*timer)["TimerService"]["Service"].getString());
    EXPECT_EQ("QUORVALEPRO_TIMER", (*timer)["TimerService"]["Tag"].getString());
    EXPECT_EQ(60000u, (*timer)["TimerService"]["Interval"].getUInt64());
    EXPECT_EQ(-1, (*timer)["TimerService"]["NumRepeats"].getInt());

    // The German translation is in place once startup returns.
    EXPECT_EQ("Ungültige Quelle", Mavrin::PoManager()->getTranslation("Bad Source"));
}

TEST_F(PluginObject, OpensTheImageCacheOnlyWhenItsFileExists)
{
    makeFolder(runtime.userDataFolder(), "");
    {
        wxSQLite3Database cache;
        cache.Open(runtime.userDataFolder() + "/imagecache.db");
        // Any table makes SQLite write the file; only the file's existence matters to the plug-in.
        cache.ExecuteUpdate("CREATE TABLE IF NOT EXISTS PLACEHOLDER (ID INTEGER);");
    }
    construct();
    ASSERT_TRUE(startPlugin());
    ASSERT_TRUE(plugin->pictures()->imageStore());
    EXPECT_TRUE(plugin->pictures()->imageStore()->isOpen());
}

TEST_F(PluginObject, DataFolderThatCannotBeCreatedFailsStartupBeforeRegistering)
{
    // A file where the plug-in data folder belongs.
    writeFile(runtime.appRoot() + "/profile/plugindata", "not a folder");
    construct();
    EXPECT_FALSE(startPlugin());
    // Startup failed before registering, so nothing was recorded. The German translations were not
    // loaded either.
    EXPECT_TRUE(dispatcher.events.empty());
    EXPECT_EQ("Bad Source", Mavrin::PoManager()->getTranslation("Bad Source"));
}

TEST_F(PluginObject, ShutdownClearsTablesStopsTimerRemovesTranslationsThenUnregisters)
{
    construct();
    ASSERT_TRUE(startPlugin());
    // A send under way, of a file below the storage root.
    writeFile(runtime.storage() + "/a.jpg", "jpeg");
    MessagePtr send(new Mavrin::Data::Message("quorvalepro", "share/a.jpg"));
    (*send)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        Mavrin::Data::VariantField(std::string("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    // Starts one chunked send so that shutdown has a download table entry to clear.
    plugin->downloads()->sendChunkedFile(send, runtime.storage() + "/a.jpg", "a.jpg", -1, false);
    ASSERT_EQ(1u, plugin->downloads()->table().size());
    // Records the translation as it reads at the moment of unregistering; it ends up in that
    // event's note.
    dispatcher.onUnregister = [] { return Mavrin::PoManager()->getTranslation("Bad Source"); };
    // Cleared so that only shutdown's own events are counted.
    dispatcher.events.clear();

    EXPECT_TRUE(plugin->shutdown());
    started = false;

    EXPECT_EQ(nullptr, plugin->downloads()) << "the download table outlived the plug-in's stop";
    EXPECT_EQ(nullptr, plugin->zip()) << "zip jobs outlived the plug-in's stop";
    EXPECT_EQ(nullptr, plugin->guestUsers());
    // Shutdown records exactly two events: first the post stopping the timer by its tag, then the
    // unregister.
    ASSERT_EQ(2u, dispatcher.events.size());
    EXPECT_EQ("post", dispatcher.events[0].kind);
    EXPECT_EQ("STOP", dispatcher.events[0].message->operation);
    EXPECT_EQ("QUORVALEPRO_TIMER", (*dispatcher.events[0].message)["TimerService"]["Tag"].getString());
    EXPECT_EQ("unregister", dispatcher.events[1].kind);
    // The translations were already gone when the plug-in unregistered.
    EXPECT_EQ("Bad Source", dispatcher.events[1].note);
}

// A share database of an older version that still holds its own users.
void writeLegacyDatabase(const std::string& path)
{
    // Legacy user 7 (alice) may write on share 3 and legacy user 8 (bruno) may only read share 4.
    wxSQLite3Database db;
    db.Open(path);
    db.ExecuteUpdate("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, "
                     "USERPASSWORD TEXT);");
    db.ExecuteUpdate("CREATE TABLE PERMISSION (ID INTEGER PRIMARY KEY AUTOINCREMENT, SHAREID INTEGER, "
                     "USERID INTEGER, WRITEMODE INTEGER);");
    db.ExecuteUpdate("INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (7, 'alice', 'legacy-alice-1');");
    db.ExecuteUpdate("INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (8, 'bruno', 'legacy-bruno-1');");
    db.ExecuteUpdate("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (3, 7, 1);");
    db.ExecuteUpdate("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (4, 8, 0);");
}

int permissionUser(const std::string& path, int shareId)
{
    // Returns the USERID of the share's permission row.
    wxSQLite3Database db;
    db.Open(path);
    wxSQLite3StatementBuffer sql;
    sql.Format("SELECT USERID FROM PERMISSION WHERE SHAREID=%d;", shareId);
    return db.ExecuteScalar(sql);
}

TEST_F(PluginObject, MigratesLegacyUsersKeepingExistingGuestIdsAndDropsTheirTable)
{
    Mavrin::Data::GuestUserManager guests;
    Mavrin::Data::GuestUser placeholder("placeholder", "placeholder-1");
    // The placeholder takes a guest id before alice's does.
    ASSERT_TRUE(guests.guestUserAdd(placeholder));
    Mavrin::Data::GuestUser alice("alice", "core-alice-1");
    ASSERT_TRUE(guests.guestUserAdd(alice));

    makeFolder(runtime.dataFolder(), "");
    writeLegacyDatabase(runtime.databasePath());
    construct();
    ASSERT_TRUE(startPlugin());

    // alice keeps her existing guest id but now answers to her legacy password, and her core
    // password no longer works.
    EXPECT_EQ(alice.getId(), Mavrin::API::GuestUserManager::getGuestUserID("alice", "legacy-alice-1"));
    EXPECT_EQ(-1, Mavrin::API::GuestUserManager::getGuestUserID("alice", "core-alice-1"));
    const int bruno = Mavrin::API::GuestUserManager::getGuestUserID("bruno", "legacy-bruno-1");
    ASSERT_GT(bruno, 0);

    // The permission rows now hold guest ids in place of the legacy ones.
    EXPECT_EQ(alice.getId(), permissionUser(runtime.databasePath(), 3));
    EXPECT_EQ(bruno, permissionUser(runtime.databasePath(), 4));
    wxSQLite3Database db;
    db.Open(runtime.databasePath());
    // The legacy USER table is removed once its users have moved.
    EXPECT_FALSE(db.TableExists("USER"));
}

// Legacy ids and guest ids both count from 1: renumbering one user must not
// carry along rows already renumbered for another, and the rows of a user the
// core refuses must reach no guest.
TEST_F(PluginObject, MigrationGivesEveryLegacyUserOnlyHisOwnRights)
{
    makeFolder(runtime.dataFolder(), "");
    {
        wxSQLite3Database db;
        db.Open(runtime.databasePath());
        db.ExecuteUpdate("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, "
                         "USERPASSWORD TEXT);");
        db.ExecuteUpdate("CREATE TABLE PERMISSION (ID INTEGER PRIMARY KEY AUTOINCREMENT, SHAREID INTEGER, "
                         "USERID INTEGER, WRITEMODE INTEGER);");
        // By name alice comes first and takes guest id 1, bruno's legacy id.
        db.ExecuteUpdate("INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (1, 'bruno', 'legacy-bruno-1');");
        db.ExecuteUpdate("INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (2, 'alice', 'legacy-alice-1');");
        // A name the core refuses; its legacy id is the one carla gets.
        db.ExecuteUpdate("INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (3, 'bad:name', 'legacy-bad-1');");
        db.ExecuteUpdate("INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES (9, 'carla', 'legacy-carla-1');");
        db.ExecuteUpdate("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (4, 1, 0);");
        db.ExecuteUpdate("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (5, 2, 1);");
        db.ExecuteUpdate("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (6, 3, 1);");
        db.ExecuteUpdate("INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (7, 9, 0);");
    }
    construct();
    ASSERT_TRUE(startPlugin());

    const int alice = Mavrin::API::GuestUserManager::getGuestUserID("alice", "legacy-alice-1");
    const int bruno = Mavrin::API::GuestUserManager::getGuestUserID("bruno", "legacy-bruno-1");
    const int carla = Mavrin::API::GuestUserManager::getGuestUserID("carla", "legacy-carla-1");
    ASSERT_GT(alice, 0);
    ASSERT_GT(bruno, 0);
    ASSERT_GT(carla, 0);
    // Each share's row must hold the guest id of the user who owned it under the legacy id.
    EXPECT_EQ(bruno, permissionUser(runtime.databasePath(), 4));
    EXPECT_EQ(alice, permissionUser(runtime.databasePath(), 5));
    EXPECT_EQ(carla, permissionUser(runtime.databasePath(), 7));
    Mavrin::Data::GuestUserManager guests;
    // The row of the refused user names no existing guest.
    EXPECT_FALSE(guests.guestUserGet(permissionUser(runtime.databasePath(), 6)));
    wxSQLite3Database db;
    db.Open(runtime.databasePath());
    EXPECT_FALSE(db.TableExists("USER"));
}

long long fileSize(const std::string& path)
{
    Poco::File file(path);
    // A missing file counts as 0 bytes, for example when no -wal file is present.
    return file.exists() ? static_cast<long long>(file.getSize()) : 0;
}

struct LargeHistoryCase
{
    const char* name;
    bool emptyLegacyUserTable; // as earlier versions of this plug-in left one at every other start
};

// Listed by the row's name, the same in every build.
void PrintTo(const LargeHistoryCase& row, std::ostream* out)
{
    *out << row.name;
}

class LargeHistoryStarts : public PluginObject, public ::testing::WithParamInterface<LargeHistoryCase>
{
};

// A start reads the store and writes next to nothing: compacting it (VACUUM)
// would copy every page into the write-ahead log, as large as the file.
TEST_P(LargeHistoryStarts, TwoStartsInARowDoNotRewriteTheStore)
{
    // The rows go in before the indexes, which the first start then builds in one pass.
    makeFolder(runtime.dataFolder(), "");
    {
        wxSQLite3Database db;
        db.Open(runtime.databasePath());
        // The test needs no durability; without the syncs the rows go in quickly.
        db.ExecuteUpdate("PRAGMA synchronous=OFF;");
        db.ExecuteUpdate("CREATE TABLE HISTORY (HISTORYID INTEGER primary key AUTOINCREMENT, SHAREID INTEGER, "
                         "SHARELOCATION TEXT, DATE TEXT, FILESIZE INTEGER, USERID INTEGER, USERNAME TEXT, "
                         "ISUPLOAD INTEGER);");
        // A recursive query inserts 100000 history rows in one statement, spread over share ids 0
        // to 6.
        db.ExecuteUpdate("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                         "INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) "
                         "SELECT i % 7, '/photos/' || i || '.jpg', "
                         "'2024-05-01 10:00:00.' || i, i, -1, '', 0 FROM n;");
    }
    construct();
    ASSERT_TRUE(startPlugin());
    // The first start builds the indexes. It is shut down before the starts that are measured.
    plugin->shutdown();
    started = false;
    plugin.reset();
    // In the second case an empty USER table is put back before the measured starts.
    if (GetParam().emptyLegacyUserTable)
    {
        wxSQLite3Database db;
        db.Open(runtime.databasePath());
        db.ExecuteUpdate("CREATE TABLE USER (USERID INTEGER primary key AUTOINCREMENT, USERNAME TEXT, "
                         "USERPASSWORD TEXT);");
    }
    const long long storeSize = fileSize(runtime.databasePath());
    // The store must exceed 4 MiB (4 << 20 bytes) for the write-ahead-log bound to mean anything.
    ASSERT_GT(storeSize, 4LL << 20);

    for (int start = 1; start <= 2; ++start)
    {
        construct();
        ASSERT_TRUE(startPlugin());
        // The log must stay under a tenth of the store's size; for a 10 MB store that means under
        // 1 MB.
        EXPECT_LT(fileSize(runtime.databasePath() + "-wal"), storeSize / 10) << "start " << start << " rewrote the store";
        // Neither start reports a user table found, even in the case where an empty one was left.
        EXPECT_FALSE(plugin->shareStore().userTableFound) << "start " << start;
        plugin->shutdown();
        started = false;
        plugin.reset();
        wxSQLite3Database db;
        db.Open(runtime.databasePath());
        EXPECT_FALSE(db.TableExists("USER")) << "start " << start;
        // Every history row survives both starts.
        EXPECT_EQ(100000, db.ExecuteScalar("SELECT count(*) FROM HISTORY;"));
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LargeHistoryStarts,
                         ::testing::Values(LargeHistoryCase{"MadeByThisVersion", false},
                                           LargeHistoryCase{"WithAnEmptyLegacyUserTable", true}),
                         [](const ::testing::TestParamInfo<LargeHistoryCase>& info) { return info.param.name; });

// The library's exports as the host reads them before it loads the class.
TEST(LoadedPlugin, ExportsDescribeTheSharePlugin)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here. RTLD_LOCAL keeps
    // the library's symbols out of the global scope.
    void* library = ::dlopen((builtPluginDir() + "libquorvalepro.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << ::dlerror();
    // Each described export is a function with no arguments that returns a C string.
    typedef const char* (*Text)();
    const std::pair<const char*, const char*> exports[] = {
        {"GetPluginName", "quorvalepro"},
        {"GetPluginVersion", "2.38.0.19922"},
        {"GetPluginDescription", "Share files and photos directly from your desktop"},
        {"GetPluginType", "ApplicationPlugin"},
        {"GetPluginURL", ""}};
    for (const auto& item : exports)
    {
        Text text = reinterpret_cast<Text>(::dlsym(library, item.first));
        ASSERT_TRUE(text) << item.first;
        EXPECT_STREQ(item.second, text()) << item.first;
    }
    // The entry points by which Poco's class loader reads and sets up the library.
    for (const char* name : {"pocoBuildManifest", "pocoInitializeLibrary", "pocoUninitializeLibrary"})
        EXPECT_TRUE(::dlsym(library, name)) << name;
    ::dlclose(library);
}

// Through the library the host loads: startup failure leaves it deaf.
TEST(LoadedPlugin, WithoutItsDataFolderGetsNoMessages)
{
    PluginRuntime runtime;
    Poco::File(runtime.appRoot() + "/profile").createDirectories();
    writeFile(runtime.appRoot() + "/profile/plugindata", "not a folder");
    runtime.start();
    // The failed startup left the plug-in unregistered, so getstatus gets no answer at all.
    EXPECT_TRUE(runtime.sendAndSettle(Request("getstatus")).empty());
    EXPECT_NE(std::string::npos, readFile(runtime.runtime().logFile()).find("Failed creating quorvale data directory!"));
}

TEST(LoadedPlugin, EveryTableNameReachesItsHandlerAndNoneIsAStaticFile)
{
    PluginRuntime runtime;
    runtime.start();
    for (const std::string& name : kOperationNames)
    {
        // Each request is sent without a form.
        const std::vector<MessagePtr> answers = runtime.sendAndSettle(Request(name));
        // A static file would always have been answered: silence is the handler's.
        if (kSilentWithoutAForm.count(name))
        {
            EXPECT_TRUE(answers.empty()) << name;
            continue;
        }
        if (kNoContentForTheOwner.count(name))
        {
            // These handlers answer the owner with exactly one 204.
            ASSERT_EQ(1u, answers.size()) << name;
            EXPECT_EQ("204", responseField(answers[0], "Status")) << name;
            continue;
        }
        ASSERT_EQ(1u, answers.size()) << name;
        // A handler's answer must not carry the max-age=1800 cache header, which the test
        // associates with static files.
        EXPECT_NE("max-age=1800", responseField(answers[0], "Cache-Control")) << name;
    }
}

} // namespace
} // namespace QuorvaleServiceTest
