/*
 * Tests loading of the test plug-in library, first directly through Poco's ClassLoader and its
 * manifest, then inside a runtime built by RuntimeFixture. In that runtime a MessageSink named
 * "testsink" collects the plug-in's answers. Posted messages name "testsink" as their source, and
 * the tests expect the answers to arrive at the sink. Functions exported by the plug-in, found
 * with dlsym, let a test hold its handlers and read how many ran at once. The last tests check
 * that broken plug-in folders are logged and skipped, and that plug-ins go at stop and return at
 * the next start.
 */
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <Poco/ClassLoader.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Manifest.h>

#include "Eventually.h"
#include "LogCapture.h"
#include "MessageSink.h"
#include "RuntimeFixture.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PluginManager.h"
#include "Mavrin/System/Service.h"
#include "testplugin/TestPluginControl.h"

namespace {

using Mavrin::Data::Message;
using Mavrin::Test::eventually;
using Mavrin::Data::MessagePtr;
using Mavrin::Test::RuntimeFixture;


// The library sits in the folder the build made for the "testplugin" plug-in.
std::string testPluginLibrary()
{
    return RuntimeFixture::builtPluginFolder("testplugin") + "/libtestplugin.so";
}

// A class hierarchy unrelated to Service: its manifest must stay empty.
class OtherBase
{
public:
    virtual ~OtherBase() {}
};

// Loading the library must fill its manifest with exactly one class, which can be created by its
// qualified name. The object is deleted before unloadLibrary, because its destructor code lives in
// that library.
TEST(PluginManifestTest, TestPluginIsFoundAndConstructedThroughTheClassLoader)
{
    Poco::ClassLoader<Mavrin::System::Service> loader;
    loader.loadLibrary(testPluginLibrary());
    const Poco::ClassLoader<Mavrin::System::Service>::Manif& manifest = loader.manifestFor(testPluginLibrary());
    ASSERT_EQ(1u, manifest.size());
    ASSERT_TRUE(loader.canCreate("Mavrin::Test::TestPlugin"));
    Mavrin::System::Service* plugin = loader.create("Mavrin::Test::TestPlugin");
    EXPECT_EQ("testplugin", plugin->name());
    delete plugin;
    loader.unloadLibrary(testPluginLibrary());
}

// pocoBuildManifest is called directly. Given a manifest of an unrelated base class, it returns
// false and adds nothing; given a Service manifest, it returns true and adds one class.
TEST(PluginManifestTest, ManifestOfAnotherBaseClassRegistersNothing)
{
    void* handle = ::dlopen(testPluginLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle);
    typedef bool (*BuildManifest)(Poco::ManifestBase*);
    BuildManifest build = reinterpret_cast<BuildManifest>(::dlsym(handle, "pocoBuildManifest"));
    ASSERT_NE(nullptr, build);
    Poco::Manifest<OtherBase> other;
    EXPECT_FALSE(build(&other));
    EXPECT_EQ(0u, other.size());
    Poco::Manifest<Mavrin::System::Service> services;
    EXPECT_TRUE(build(&services));
    EXPECT_EQ(1u, services.size());
    ::dlclose(handle);

    Poco::ClassLoader<OtherBase> loader;
    // A ClassLoader for the unrelated base fails to build its manifest from this library, so
    // loadLibrary throws.
    EXPECT_THROW(loader.loadLibrary(testPluginLibrary()), Poco::LibraryLoadException);
}

// The runtime with the test plug-in and a "testsink" service that collects its answers.
class PluginHostRuntimeTest : public ::testing::Test
{
protected:
    PluginHostRuntimeTest() : runtime(std::vector<std::string>{"testplugin"}) {}

    // The sink is registered after the runtime starts and is checked with ASSERT, since every test
    // here expects answers to reach it.
    void SetUp() override
    {
        runtime.start();
        sink.reset(new Mavrin::Test::MessageSink("testsink"));
        ASSERT_TRUE(sink->registered());
    }
    void TearDown() override
    {
        // Waits for pending deliveries before the sink is destroyed and the runtime stopped.
        Mavrin::System::waitDispatchersIdle(10000);
        sink.reset();
        runtime.stop();
    }

    // The source names the sink, so the plug-in's answer goes there.
    void post(const std::string& operation)
    {
        MessagePtr message(new Message("testplugin", operation));
        message->source = "testsink";
        Mavrin::Dispatcher()->postMessage(message);
    }

    template <class Function>
    Function control(const char* symbol)
    {
        // RTLD_NOLOAD returns a handle only if the runtime already loaded the library, so no
        // second copy is loaded. The dlclose below drops just this extra reference, and the
        // pointer stays usable while the runtime keeps the library loaded.
        void* handle = ::dlopen(testPluginLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(nullptr, handle);
        Function function = reinterpret_cast<Function>(::dlsym(handle, symbol));
        ::dlclose(handle);
        return function;
    }

    RuntimeFixture runtime;
    std::unique_ptr<Mavrin::Test::MessageSink> sink;
};

// The name must match exactly: the class name "TestPlugin" is not a loaded plug-in name.
TEST_F(PluginHostRuntimeTest, LoadedPluginIsKnownByName)
{
    EXPECT_TRUE(Mavrin::PluginManager()->isPluginNameLoaded("testplugin"));
    EXPECT_FALSE(Mavrin::PluginManager()->isPluginNameLoaded("TestPlugin"));
}

TEST_F(PluginHostRuntimeTest, InitGetsThePluginFolderEndingInSlash)
{
    post("echo");
    ASSERT_TRUE(sink->waitForCount(1));
    MessagePtr answer = sink->messages()[0];
    // The plug-in reports the folder string it got in init: the app root plus
    // "/plugins/testplugin/", with the trailing slash.
    EXPECT_EQ(runtime.appRoot() + "/plugins/testplugin/", (*answer)["TestPlugin"]["Init"].getString());
}

// A message posted to the main dispatcher is answered. DeferredDelivery of 1 in the answer shows
// that the plug-in handler ran from the deferred dispatcher.
TEST_F(PluginHostRuntimeTest, MessagePostedToMainReachesTheHandlerOnlyThroughDeferred)
{
    post("echo");
    ASSERT_TRUE(sink->waitForCount(1));
    MessagePtr answer = sink->messages()[0];
    EXPECT_EQ("testplugin", answer->source);
    EXPECT_EQ("echo", (*answer)["TestPlugin"]["Operation"].getString());
    EXPECT_EQ("echo", (*answer)["TestPlugin"]["Result"].getString());
    EXPECT_EQ(1, (*answer)["TestPlugin"]["DeferredDelivery"].getInt());
}

// The std exception from "throwstd" gives exactly one line on the "Processor" logger, with this
// exact text, and the following "echo" is still answered.
TEST_F(PluginHostRuntimeTest, HandlerExceptionIsLoggedOnProcessor)
{
    Mavrin::Test::LogCapture log("Processor");
    post("throwstd");
    post("echo");
    ASSERT_TRUE(sink->waitForCount(1));
    ASSERT_TRUE(log.waitFor("test std failure"));
    EXPECT_EQ(1u, log.lines().size());
    EXPECT_EQ("OpProcessor: Caught unhandled std exception [test std failure]", log.lines()[0].text);
}

// Two "block" posts: only one handler may enter at a time. While it is held, a probe to the sink's
// own lane is served. After two releases, the sink has 3 messages (probe plus two answers), and
// mostAtOnce stays 1.
TEST_F(PluginHostRuntimeTest, PluginLaneNeverRunsTwoHandlersAtOnce)
{
    TestPluginCounterFunction blockedNow = control<TestPluginCounterFunction>("TestPluginBlockedNow");
    TestPluginCounterFunction mostAtOnce = control<TestPluginCounterFunction>("TestPluginMostAtOnce");
    TestPluginReleaseFunction release = control<TestPluginReleaseFunction>("TestPluginRelease");
    // Any missing export yields a null pointer, and calling it would crash, so the test stops
    // here.
    ASSERT_TRUE(blockedNow && mostAtOnce && release);

    post("block");
    post("block");
    ASSERT_TRUE(eventually([&] { return blockedNow() != 0; })) << "no handler came in";
    ASSERT_EQ(1, blockedNow());

    // The sink's own lane is served while the plug-in's is held.
    MessagePtr probe(new Message("testsink", "probe"));
    Mavrin::DeferredDispatcher()->postMessage(probe);
    ASSERT_TRUE(sink->waitForCount(1));
    EXPECT_EQ("probe", sink->messages()[0]->operation);
    EXPECT_EQ(1, blockedNow());

    release();
    release();
    ASSERT_TRUE(sink->waitForCount(3));
    EXPECT_EQ(1, mostAtOnce());
}

// Three bad folders: a library without the plug-in exports, a file that is no library, and an
// empty folder. The runtime must still start with only testplugin loaded and log one skip line for
// each case.
TEST(PluginHostSkipTest, BrokenLibrariesAreLoggedAndSkippedAndTheRuntimeStarts)
{
    RuntimeFixture runtime(std::vector<std::string>{"testplugin"});
    // A library without any plug-in export, and a file that is no library at all.
    runtime.addPluginFolder("noexports", std::string(MAVRIN_BUILD_DIR) + "/testlibs/noexports");
    const std::string brokenFolder = runtime.appRoot() + "/brokenlib";
    Poco::File(brokenFolder).createDirectories();
    std::ofstream(brokenFolder + "/libbroken.so") << "not a shared library";
    runtime.addPluginFolder("broken", brokenFolder);
    // A folder without a library.
    Poco::File(runtime.appRoot() + "/plugins/empty").createDirectories();

    runtime.start();
    EXPECT_TRUE(Mavrin::PluginManager()->isPluginNameLoaded("testplugin"));
    EXPECT_EQ(std::vector<std::string>{"testplugin"}, Mavrin::PluginManager()->loadedPluginNames());
    runtime.stop();

    std::ifstream in(runtime.logFile().c_str());
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, log.find("libnoexports.so lacks the export(s) GetPluginName, GetPluginVersion, "
                                          "GetPluginDescription, GetPluginType, GetPluginURL, pocoBuildManifest, "
                                          "pocoInitializeLibrary, pocoUninitializeLibrary; skipped"));
    EXPECT_NE(std::string::npos, log.find("Cannot load plug-in library " + runtime.appRoot() +
                                          "/plugins/broken/libbroken.so"));
    EXPECT_NE(std::string::npos, log.find("holds no libempty.so; skipped"));
    EXPECT_NE(std::string::npos, log.find("Loaded plug-in testplugin 1.0"));
    EXPECT_NE(std::string::npos, log.find("Mavrin started"));
}

// Two rounds of start, echo and stop. The plug-in must answer in both rounds and be unloaded after
// each stop.
TEST(PluginHostSkipTest, PluginsGoAtStopAndComeBackOnTheNextStart)
{
    RuntimeFixture runtime(std::vector<std::string>{"testplugin"});
    for (int round = 0; round < 2; ++round)
    {
        runtime.start();
        EXPECT_TRUE(Mavrin::PluginManager()->isPluginNameLoaded("testplugin"));
        Mavrin::Test::MessageSink sink("testsink");
        MessagePtr message(new Message("testplugin", "echo"));
        message->source = "testsink";
        Mavrin::Dispatcher()->postMessage(message);
        EXPECT_TRUE(sink.waitForCount(1)) << "round " << round;
        runtime.stop();
        EXPECT_FALSE(Mavrin::PluginManager()->isPluginNameLoaded("testplugin"));
    }
}

} // namespace
