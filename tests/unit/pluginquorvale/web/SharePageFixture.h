#ifndef MAVRIN_TESTS_QUORVALE_SHAREPAGEFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_SHAREPAGEFIXTURE_H

// The share plug-in object on its own for the guest pages: every test starts
// it on a fresh share database. Requests are built as the core's web front
// builds them.

#include <fstream>
#include <string>
#include <vector>

#include <Poco/File.h>

#include "Mavrin/HostConstants.h"
#include "PluginFixture.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "shares/ShareValidity.h"

namespace SharePageTest {

using QuorvalePluginTest::MessagePtr;
using QuorvalePluginTest::bodyOf;
using QuorvalePluginTest::field;

inline std::string response(const MessagePtr& message, const std::string& name)
{
    return field(message, Mavrin::Constants::HTTP_RESPONSE_ROW, name);
}

inline void writeText(const std::string& path, const std::string& content)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

class SharePages : public QuorvalePluginTest::PluginFixture
{
public:
    void SetUp() override
    {
        removeStore(shareDatabasePath());
        makeFolder("page");
        startPlugin();
    }

    void TearDown() override
    {
        Mavrin::Quorvale::ShareValidity::setClock(Mavrin::Quorvale::ShareValidity::Clock());
        PluginFixture::TearDown();
    }

    // A stored share of a folder (created) below this test's folder; its id.
    int addShare(const std::string& name, const std::string& subFolder, int publicAccess,
                 const std::string& validity = "", const std::string& viewmode = "LIST")
    {
        const std::string location = folder + "/" + subFolder;
        Poco::File(location).createDirectories();
        Mavrin::Quorvale::Quorvale share(name, location, viewmode, validity, 0, 0, 1, publicAccess);
        EXPECT_TRUE(plugin->shareStore().addShare(share));
        return share.shareid;
    }

    // A share-page request as the web front hands it over: source 70, the
    // path in "HTTPFullURL" and the query in "HTTPRequest".
    static MessagePtr request(const std::string& operation, const std::string& query = "")
    {
        MessagePtr message = proxyRequest(operation, query, 70, 0, "");
        (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_FULL_URL] =
            Mavrin::Data::VariantField("/app/quorvalepro/" + operation);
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

};

} // namespace SharePageTest

#endif
