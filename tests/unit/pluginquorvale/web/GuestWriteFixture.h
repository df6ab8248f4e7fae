#ifndef MAVRIN_TESTS_QUORVALE_GUESTWRITEFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_GUESTWRITEFIXTURE_H

// The share plug-in object on its own, for tables of the upload, WebDAV and
// guest-access answers: every test starts it on a fresh share database.

#include <fstream>
#include <string>

#include <Poco/File.h>

#include "Mavrin/HostConstants.h"
#include "PluginFixture.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "shares/ShareValidity.h"
#include "shares/ShareLogin.h"

namespace GuestWriteTest {

using QuorvalePluginTest::MessagePtr;
using QuorvalePluginTest::bodyOf;
using QuorvalePluginTest::field;

inline void writeBytes(const std::string& path, std::size_t count)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << std::string(count, 'x');
}

class PluginTable : public QuorvalePluginTest::PluginFixture
{
public:
    void SetUp() override
    {
        removeStore(shareDatabasePath());
        makeFolder("t");
        startPlugin();
    }

    void TearDown() override
    {
        Mavrin::Quorvale::ShareValidity::setClock(Mavrin::Quorvale::ShareValidity::Clock());
        PluginFixture::TearDown();
    }

    // A stored share of a folder below this test's folder (created).
    int addShare(const std::string& name, const std::string& location, int publicAccess = 0,
                 long long limitKB = 0, const std::string& validity = "")
    {
        Poco::File(location).createDirectories();
        Mavrin::Quorvale::Quorvale share(name, location, "LIST", validity, limitKB, 0, 1, publicAccess);
        if (!plugin->shareStore().addShare(share))
            return -1;
        return share.shareid;
    }

    // A request as the core hands it over: source 70, the given role and user.
    static MessagePtr request(const std::string& operation, const std::string& query, int role = 0,
                              const std::string& user = "", int source = 70)
    {
        return proxyRequest(operation, query, source, role, user);
    }

    static void credentials(MessagePtr& message, const std::string& nameColonPassword)
    {
        QuorvalePluginTest::frontCredentials(message, nameColonPassword);
    }

    static void body(MessagePtr& message, const std::string& text) { message->setRawData(text.data(), text.size()); }

    // Runs the message through the operation table, as a delivery would.
    void deliver(MessagePtr& message) { plugin->processOperation(message); }

    void addAttempt() { plugin->shareLogin()->attempts().addAttempt(""); }

};

} // namespace GuestWriteTest

#endif
