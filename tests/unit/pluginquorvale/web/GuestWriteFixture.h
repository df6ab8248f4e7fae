#ifndef MAVRIN_TESTS_QUORVALE_GUESTWRITEFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_GUESTWRITEFIXTURE_H

// The share plug-in object on its own, for tables of the upload, WebDAV and
// guest-access answers: the runtime runs in a temporary app root (settings,
// guest users, path rules), the plug-in is started with a dispatcher that
// keeps what it posts, and every test gets a fresh share database and a
// fresh folder below the storage root.

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Data/Message.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "RuntimeFixture.h"
#include "service/QuorvalePlugin.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "web/ShareValidity.h"

namespace GuestWriteTest {

typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;

// Keeps every message the plug-in posts; deliveries through it count as deferred.
class KeepingDispatcher : public Mavrin::System::MessageDispatcher
{
public:
    bool registerService(Mavrin::System::Service*, const Mavrin::System::MessageEventInfoPtr&) override { return true; }
    bool unregisterService(Mavrin::System::Service*) override { return true; }
    bool registerService(const std::string&, const Mavrin::System::MessageEventInfoPtr&) override { return true; }
    bool unregisterService(const std::string&) override { return true; }
    void postMessage(boost::shared_ptr<Mavrin::Data::Message> message) override { posted.push_back(message); }
    bool isDeferred() const override { return true; }

    std::vector<MessagePtr> posted;
};

inline std::string field(const MessagePtr& message, const std::string& row, const std::string& name)
{
    if (!message->hasRow(row) || !(*message)[row].hasField(name))
        return "<absent>";
    return (*message)[row][name].getString();
}

inline std::string bodyOf(const MessagePtr& message)
{
    return message->getRawData() ? std::string(message->getRawData(), message->getRawDataLen()) : std::string();
}

inline void writeBytes(const std::string& path, std::size_t count)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << std::string(count, 'x');
}

class PluginTable : public ::testing::Test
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

    void SetUp() override
    {
        const std::string data = runtime()->appRoot() + "/profile/plugindata/quorvalepro";
        for (const char* suffix : {"", "-wal", "-shm"})
        {
            Poco::File file(data + "/quorvalepro.db" + suffix);
            if (file.exists())
                file.remove();
        }
        folder = runtime()->storage() + "/" + unique("t");
        Poco::File(folder).createDirectories();
        plugin.reset(new Mavrin::Quorvale::QuorvalePlugin);
        ASSERT_TRUE(plugin->init(Mavrin::Test::RuntimeFixture::builtPluginFolder("quorvalepro") + "/"));
        ASSERT_TRUE(plugin->startup(&dispatcher));
        dispatcher.posted.clear();
    }

    void TearDown() override
    {
        Mavrin::Quorvale::ShareValidity::setClock(Mavrin::Quorvale::ShareValidity::Clock());
        if (plugin)
            plugin->shutdown();
        plugin.reset();
    }

    static std::string unique(const std::string& prefix)
    {
        static std::atomic<int> counter(0);
        return prefix + std::to_string(++counter);
    }

    // A stored share of a folder below this test's folder (created).
    int addShare(const std::string& name, const std::string& location, int publicAccess = 0,
                 long long limitKB = 0, const std::string& validity = "")
    {
        Poco::File(location).createDirectories();
        Mavrin::Quorvale::Quorvale share(name, location, "LIST", validity, limitKB, 0, 1, publicAccess);
        if (!plugin->db->addShare(share))
            return -1;
        return share.shareid;
    }

    // A guest user of the core with a name no other test uses.
    int addGuest(std::string& name, const std::string& password = "guest-pass-1")
    {
        name = unique("guest");
        Mavrin::Data::GuestUser user(name, password);
        Mavrin::Data::GuestUserManager manager;
        return manager.guestUserAdd(user) ? user.getId() : -1;
    }

    // A request as the core hands it over: source 70, the given role and user.
    static MessagePtr request(const std::string& operation, const std::string& query, int role = 0,
                              const std::string& user = "", int source = 70)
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

    static void credentials(MessagePtr& message, const std::string& nameColonPassword)
    {
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_CRED_INFO] =
            Mavrin::Data::VariantField(nameColonPassword);
    }

    static void body(MessagePtr& message, const std::string& text) { message->setRawData(text.data(), text.size()); }

    // Runs the message through the operation table, as a delivery would.
    void deliver(MessagePtr& message) { plugin->processor.processOperation(message, true); }

    void addAttempt() { plugin->attempts.addAttempt(); }

    std::string folder;
    KeepingDispatcher dispatcher;
    std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> plugin;
};

} // namespace GuestWriteTest

#endif
