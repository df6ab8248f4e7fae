/*
 * Brings up and tears down one in-process runtime for all suites of a test program: settings,
 * owner and guest accounts, dispatchers, the echo plug-in and the HTTP front. The plug-in host and
 * the front live in a function-local static, so one suite's startFront and stopFront act on the
 * same objects the next suite reuses. startFront must run before port() returns anything but 0.
 * stopFront undoes the start in reverse: front first, then plug-ins, then dispatchers. Every path
 * comes from one temporary folder.
 */
#include "HttpFrontFixture.h"


#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Net/HTTPFront.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PluginHost.h"
#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace Test {

const char* const HttpFrontFixture::OWNER_PASSWORD = "owner-secret-1";
const char* const HttpFrontFixture::GUEST_PASSWORD = "alice-secret-1";

namespace {

// The running plug-in host and front; both are null before the first startFront and after each
// stopFront.
struct Runtime
{
    std::unique_ptr<Mavrin::System::PluginHost> plugins;
    std::unique_ptr<Mavrin::Net::HTTPFront> front;
};

Runtime& runtime()
{
    static Runtime instance;
    return instance;
}

// One app root per test program, removed at exit.
const std::string& rootFolder()
{
    static Poco::TemporaryFile folder;
    // TemporaryFile only chooses a name, so the folder is created here, once, on first use.
    static const std::string path = [] {
        Poco::File(folder.path()).createDirectories();
        return Poco::Path(folder.path()).absolute().toString();
    }();
    return path;
}

} // namespace

void HttpFrontFixture::startFront(const std::map<std::string, std::string>& settings,
                                  std::function<Poco::Timestamp()> loginClock)
{
    Mavrin::Data::VariantRow start;
    start["AppRoot"] = Mavrin::Data::VariantField(rootFolder());
    // AppRoot is loaded first, so the settings written below go into this test program's temporary
    // root.
    Mavrin::Settings().load(start);
    Poco::File(storage()).createDirectories();
    const std::map<std::string, std::string> defaults = {
        {"HttpPort", "0"},          {"HTTPBindAddress", "127.0.0.1"}, {"StorageRoots", storage()},
        {"RequestTimeoutSeconds", "30"}, {"MaxFormBytes", "1048576"},    {"MaxUploadBytes", "0"},
        {"HTTPThreads", "4"},       {"LoginLockSeconds", "600"},     {"OwnerName", "owner"},
        // Every login hashes the password: the deployed strength would make
        // the hashing most of each case's time.
        {"PasswordHashIterations", "1000"}};
    // Every default is written again on each start, taking the suite's value when it gives one.
    // For example, LoginLockSeconds 10 from LoginLockTest replaces 600 here, and the next suite
    // gets 600 back.
    for (const auto& entry : defaults)
        Mavrin::Settings().set(entry.first, settings.count(entry.first) ? settings.at(entry.first) : entry.second);
    // This pass adds the keys that have no default, such as MaxConnections 6 or
    // HeaderTimeoutSeconds 1.
    for (const auto& entry : settings)
        Mavrin::Settings().set(entry.first, entry.second);

    ASSERT_TRUE(Mavrin::API::ProfileManager::setOwnerPassword(OWNER_PASSWORD));
    // The app root outlives each suite, so a later start already finds alice (-1 means absent);
    // adding her again is skipped.
    if (Mavrin::API::GuestUserManager::getGuestUserID("alice") == -1)
    {
        Mavrin::Data::GuestUser alice("alice", GUEST_PASSWORD);
        Mavrin::Data::GuestUserManager guests;
        ASSERT_TRUE(guests.guestUserAdd(alice));
    }

    // Dispatchers start before the plug-in loads, because the load is handed Mavrin::Dispatcher().
    Mavrin::System::startDispatchers();
    Runtime& r = runtime();
    r.plugins.reset(new Mavrin::System::PluginHost);
    ASSERT_TRUE(r.plugins->load("echoplugin", std::string(MAVRIN_BUILD_DIR) + "/plugins/echoplugin/",
                                Mavrin::Dispatcher()));
    r.front.reset(new Mavrin::Net::HTTPFront);
    r.front->setLoginClock(loginClock);
    std::string error;
    ASSERT_TRUE(r.front->start(error)) << error;
    // HttpPort 0 lets the system pick a port; a positive one proves the front is listening.
    ASSERT_GT(r.front->port(), 0);
}

// Each step checks its pointer, so with nothing running this only resets what is already null.
void HttpFrontFixture::stopFront()
{
    Runtime& r = runtime();
    if (r.front)
        r.front->stop();
    r.front.reset();
    if (r.plugins)
    {
        r.plugins->shutdownAll();
        Mavrin::System::stopDispatchers();
        r.plugins->unloadAll();
    }
    r.plugins.reset();
}

int HttpFrontFixture::port()
{
    return runtime().front ? runtime().front->port() : 0;
}

std::string HttpFrontFixture::appRoot()
{
    return rootFolder();
}

std::string HttpFrontFixture::storage()
{
    return rootFolder() + "/storage";
}

// The random UUID suffix gives each call its own folder in the shared storage root.
std::string HttpFrontFixture::freshFolder(const std::string& name)
{
    const std::string path =
        storage() + "/" + name + "-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    Poco::File(path).createDirectories();
    return path;
}

} // namespace Test
} // namespace Mavrin
