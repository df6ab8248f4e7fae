#ifndef MAVRIN_TESTS_QUORVALE_SERVICETESTSUPPORT_H
#define MAVRIN_TESTS_QUORVALE_SERVICETESTSUPPORT_H

// Helpers of the share service tests: the runtime with the real share plug-in
// library loaded by the real host, a stand-in for the web front's
// "SyncProxyService" that keeps the plug-in's answers, requests built the
// way the core builds them, one such runtime per suite, and (from the shared
// test support) a recording dispatcher for the plug-in object itself and a
// working-directory switch for the device configuration.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <gtest/gtest.h>

#include "Mavrin/Data/Message.h"
#include "MessageSink.h"
#include "RecordingDispatcher.h"
#include "RuntimeFixture.h"
#include "WorkingDirectory.h"

namespace QuorvaleServiceTest {

typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;
typedef std::map<std::string, std::string> Settings;

// One request as the core hands it to the plug-in. Defaults are the owner's
// values (source 100, role 100, location 0) and a fresh token.
struct Request
{
    explicit Request(const std::string& operation);

    Request& query(const std::string& text);
    Request& body(const std::string& text);
    Request& auth(int source, int role, int location = 0, const std::string& user = "");
    Request& credentials(const std::string& nameColonPassword);
    Request& withoutToken();

    MessagePtr build() const;

    std::string operation;
    bool hasQuery = false;
    std::string queryText;
    bool hasBody = false;
    std::string bodyText;
    int source = 100;
    int role = 100;
    int location = 0;
    std::string user;
    bool hasCredentials = false;
    std::string credentialText;
    std::string token;
};

std::string bodyOf(const MessagePtr& answer);
// Inner texts of every <tag>...</tag> of an XML text, in order.
std::vector<std::string> elements(const std::string& xml, const std::string& tag);
// The first <tag> text, "" when there is none.
std::string element(const std::string& xml, const std::string& tag);
// The "<share>" element of the list whose sharename is name, "" when absent.
std::string shareNamed(const std::string& sharesXml, const std::string& name);
// Adds a guest user of the core; its id.
int addGuest(const std::string& name, const std::string& password);
std::string responseField(const MessagePtr& answer, const std::string& field);
std::string tokenOf(const MessagePtr& message);
// A form or query value, with the characters that would end it escaped.
std::string formValue(const std::string& text);

// A fresh folder (with its parents) below the given root.
std::string makeFolder(const std::string& root, const std::string& name);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// The runtime in a temporary app root with "quorvalepro" loaded, the owner's
// profile logged in, and the web front's answer service replaced by a sink,
// so that messages posted here get their answers recorded by token.
class PluginRuntime
{
public:
    explicit PluginRuntime(const Settings& settings = Settings(), bool withPlugin = true);
    ~PluginRuntime();

    // Before start(): things that must exist when the runtime comes up.
    const std::string& appRoot() const { return m_runtime.appRoot(); }
    void start();

    std::string storage() const { return m_runtime.storage(); }
    std::string dataFolder() const { return appRoot() + "/profile/plugindata/quorvalepro"; }
    std::string databasePath() const { return dataFolder() + "/quorvalepro.db"; }
    std::string userDataFolder() const { return appRoot() + "/profile/userdata/quorvalepro"; }
    Mavrin::Test::RuntimeFixture& runtime() { return m_runtime; }

    // Posts the request through the main dispatcher and waits for the answer
    // that carries its token; null when none came.
    MessagePtr send(const Request& request, long timeoutMs = 10000);
    // Posts and waits until both dispatchers are idle; the answers with its
    // token (none when the plug-in stayed silent).
    std::vector<MessagePtr> sendAndSettle(const Request& request);
    std::string sendForBody(const Request& request);

    std::vector<MessagePtr> answersFor(const std::string& token) const;

private:
    Mavrin::Test::RuntimeFixture m_runtime;
    std::unique_ptr<Mavrin::Test::MessageSink> m_answers;
};

using Mavrin::Test::RecordingDispatcher;
using Mavrin::Test::WorkingDirectory;

// One runtime with the loaded plug-in for a whole suite of owner requests.
class PluginRuntimeSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        runtime = new PluginRuntime;
        runtime->start();
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    static std::string ask(const std::string& operation, const std::string& query)
    {
        return runtime->sendForBody(Request(operation).query(query));
    }
    // A share named name of a fresh folder folderName below the storage root; its id.
    static int addShareOf(const std::string& name, const std::string& folderName)
    {
        const std::string answer = runtime->sendForBody(Request("addshare").body(
            "sharename=" + name + "&sharelocation=" + formValue(makeFolder(runtime->storage(), folderName))));
        return std::stoi(element(answer, "shareid"));
    }
    static std::string shares() { return runtime->sendForBody(Request("getshares")); }
    static std::size_t shareCount() { return elements(shares(), "share").size(); }

    static inline PluginRuntime* runtime = nullptr;
};

} // namespace QuorvaleServiceTest

#endif
