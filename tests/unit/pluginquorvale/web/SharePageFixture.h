#ifndef MAVRIN_TESTS_QUORVALE_SHAREPAGEFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_SHAREPAGEFIXTURE_H

// The share plug-in object on its own for the guest pages: the runtime runs
// in a temporary app root (settings, guest users, path rules), the plug-in is
// started with a dispatcher that keeps what it posts, and each test gets a
// fresh share database and a fresh folder below the storage root. Requests
// are built as the core's web front builds them.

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

namespace SharePageTest {

typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;

class PostedMessages : public Mavrin::System::MessageDispatcher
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

// A field's text, "<absent>" when the row or field is missing.
inline std::string field(const MessagePtr& message, const std::string& row, const std::string& name)
{
    if (!message->hasRow(row) || !(*message)[row].hasField(name))
        return "<absent>";
    return (*message)[row][name].getString();
}

inline std::string response(const MessagePtr& message, const std::string& name)
{
    return field(message, Mavrin::Constants::HTTP_RESPONSE_ROW, name);
}

inline std::string bodyOf(const MessagePtr& message)
{
    return message->getRawData() ? std::string(message->getRawData(), message->getRawDataLen()) : std::string();
}

inline void writeText(const std::string& path, const std::string& content)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

class SharePages : public ::testing::Test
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
        folder = runtime()->storage() + "/" + unique("page");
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

    // A stored share of a folder (created) below this test's folder; its id.
    int addShare(const std::string& name, const std::string& subFolder, int publicAccess,
                 const std::string& validity = "", const std::string& viewmode = "LIST")
    {
        const std::string location = folder + "/" + subFolder;
        Poco::File(location).createDirectories();
        Mavrin::Quorvale::Quorvale share(name, location, viewmode, validity, 0, 0, 1, publicAccess);
        EXPECT_TRUE(plugin->db->addShare(share));
        return share.shareid;
    }

    // A guest user of the core with a name no other test uses; its id.
    int addGuest(std::string& name, const std::string& password = "guest-pass-1")
    {
        name = unique("visitor");
        Mavrin::Data::GuestUser user(name, password);
        Mavrin::Data::GuestUserManager manager;
        return manager.guestUserAdd(user) ? user.getId() : -1;
    }

    // A share-page request as the web front hands it over: source 70, the
    // path in "HTTPFullURL" and the query in "HTTPRequest".
    static MessagePtr request(const std::string& operation, const std::string& query = "")
    {
        MessagePtr message(new Mavrin::Data::Message("quorvalepro", operation));
        message->source = "SyncProxyService";
        message->setAuthKey(Mavrin::Data::AuthKey(70, 0, 0, ""));
        Mavrin::Data::VariantRow& row = (*message)[Mavrin::Constants::HTTP_REQUEST_ROW];
        row[Mavrin::Constants::HTTP_REQUEST_QUERY] = Mavrin::Data::VariantField(query);
        row[Mavrin::Constants::HTTP_FULL_URL] = Mavrin::Data::VariantField("/app/quorvalepro/" + operation);
        (*message)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] = Mavrin::Data::VariantField(
            Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
        return message;
    }

    static std::string tokenOf(const MessagePtr& message)
    {
        return field(message, Mavrin::Constants::SYNC_PROXY_ROW, Mavrin::Constants::SYNC_TOKEN);
    }

    // Hands the request to the share entry as the routing does; the answers it posted.
    std::vector<MessagePtr> open(MessagePtr message)
    {
        dispatcher.posted.clear();
        plugin->onGetShare(&dispatcher, message);
        return dispatcher.posted;
    }

    // The page of a folder, which must be answered with one 200 HTML page.
    std::string page(const std::string& operation, const std::string& query = "")
    {
        std::vector<MessagePtr> answers = open(request(operation, query));
        if (answers.size() != 1 || response(answers[0], "Status") != "200")
        {
            ADD_FAILURE() << operation << " was not answered with one page";
            return std::string();
        }
        return bodyOf(answers[0]);
    }

    std::string folder;
    PostedMessages dispatcher;
    std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> plugin;
};

} // namespace SharePageTest

#endif
