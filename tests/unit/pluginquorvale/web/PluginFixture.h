#ifndef MAVRIN_TESTS_QUORVALE_PLUGINFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_PLUGINFIXTURE_H

// The share plug-in object on its own: the runtime runs in a temporary app
// root (settings, guest users, path rules, picture cache) for a whole suite,
// the plug-in is started with a dispatcher that keeps what it posts, and a
// test makes a fresh share database and a fresh folder below the storage root.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Data/Message.h"
#include "Mavrin/HostConstants.h"
#include "RecordingDispatcher.h"
#include "RuntimeFixture.h"
#include "pages/SharePages.h"
#include "plugin/QuorvalePlugin.h"

namespace QuorvalePluginTest {

typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;

// A field's text, "<absent>" when the row or field is missing.
inline std::string field(const MessagePtr& message, const std::string& row, const std::string& name)
{
    if (!message->hasRow(row) || !(*message)[row].hasField(name))
        return "<absent>";
    return (*message)[row][name].getString();
}

// Credentials as the front hands them over: it has checked them already, so
// a guest's right password arrives as that guest's login (role 30); the text
// travels along either way, and anything else is an anonymous request.
inline void frontCredentials(MessagePtr& message, const std::string& nameColonPassword)
{
    (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_CRED_INFO] =
        Mavrin::Data::VariantField(nameColonPassword);
    message->setAuthKey(Mavrin::Data::AuthKey(70, 0, 0, ""));
    const std::string::size_type colon = nameColonPassword.find(':');
    if (colon == std::string::npos)
        return;
    const std::string name = nameColonPassword.substr(0, colon);
    if (Mavrin::API::GuestUserManager::getGuestUserID(name, nameColonPassword.substr(colon + 1)) != -1)
        message->setAuthKey(Mavrin::Data::AuthKey(70, 30, 0, name));
}

inline std::string bodyOf(const MessagePtr& message)
{
    return message->getRawData() ? std::string(message->getRawData(), message->getRawDataLen()) : std::string();
}

class PluginFixture : public ::testing::Test
{
public:
    static Mavrin::Test::RuntimeFixture*& runtime()
    {
        static Mavrin::Test::RuntimeFixture* instance = nullptr;
        return instance;
    }
    static void SetUpTestSuite()
    {
        runtime() = new Mavrin::Test::RuntimeFixture();
        runtime()->start();
    }
    static void TearDownTestSuite()
    {
        delete runtime();
        runtime() = nullptr;
    }

    void TearDown() override
    {
        if (plugin)
            plugin->shutdown();
        plugin.reset();
    }

    static std::string unique(const std::string& prefix)
    {
        static std::atomic<int> counter(0);
        return prefix + std::to_string(++counter);
    }

    // Removes a store file with its -wal and -shm companions.
    static void removeStore(const std::string& path)
    {
        for (const char* suffix : {"", "-wal", "-shm"})
        {
            Poco::File file(path + suffix);
            if (file.exists())
                file.remove();
        }
    }

    static std::string shareDatabasePath()
    {
        return runtime()->appRoot() + "/profile/plugindata/quorvalepro/quorvalepro.db";
    }

    // A fresh folder below the storage root, in "folder".
    void makeFolder(const std::string& prefix)
    {
        folder = runtime()->storage() + "/" + unique(prefix);
        Poco::File(folder).createDirectories();
    }

    // A guest user of the core with a name no other test uses; its id.
    static int addGuest(std::string& name, const std::string& password = "guest-pass-1")
    {
        name = unique("guest");
        Mavrin::Data::GuestUser user(name, password);
        Mavrin::Data::GuestUserManager manager;
        return manager.guestUserAdd(user) ? user.getId() : -1;
    }

    // The plug-in from the built plug-in folder, started; nothing posted yet.
    void startPlugin(Mavrin::Quorvale::AddressAttempts::Clock clock = Mavrin::Quorvale::AddressAttempts::Clock())
    {
        plugin.reset(new Mavrin::Quorvale::QuorvalePlugin(clock));
        ASSERT_TRUE(plugin->init(Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro") + "/"));
        ASSERT_TRUE(plugin->startup(&dispatcher));
        dispatcher.posted.clear();
    }

    // A request as the core hands it over, with the query and a fresh sync token.
    static MessagePtr proxyRequest(const std::string& operation, const std::string& query, int source, int role,
                                   const std::string& user)
    {
        MessagePtr message(new Mavrin::Data::Message("quorvalepro", operation));
        message->source = "SyncProxyService";
        message->setAuthKey(Mavrin::Data::AuthKey(source, role, 0, user));
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_REQUEST_QUERY] =
            Mavrin::Data::VariantField(query);
        (*message)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] = Mavrin::Data::VariantField(
            Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
        return message;
    }

    std::string folder;
    Mavrin::Test::RecordingDispatcher dispatcher;
    std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> plugin;
};

} // namespace QuorvalePluginTest

#endif
