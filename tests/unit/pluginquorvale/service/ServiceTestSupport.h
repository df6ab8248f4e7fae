#ifndef MAVRIN_TESTS_QUORVALE_SERVICETESTSUPPORT_H
#define MAVRIN_TESTS_QUORVALE_SERVICETESTSUPPORT_H

// Helpers of the share service tests: the runtime with the real share plug-in
// library loaded by the real host, a stand-in for the web front's
// "SyncProxyService" that keeps the plug-in's answers, requests built the
// way the core builds them, a recording dispatcher for the plug-in object
// itself, and a working-directory switch for the device configuration.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "MessageSink.h"
#include "RuntimeFixture.h"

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

// A dispatcher that keeps what the plug-in object does with it, for tests of
// the object on its own. Deliveries through it count as deferred.
class RecordingDispatcher : public Mavrin::System::MessageDispatcher
{
public:
    struct Event
    {
        std::string kind; // "register", "unregister", "post"
        MessagePtr message;
        std::string note;
    };

    bool registerService(Mavrin::System::Service* service, const Mavrin::System::MessageEventInfoPtr& info) override;
    bool unregisterService(Mavrin::System::Service* service) override;
    bool registerService(const std::string& name, const Mavrin::System::MessageEventInfoPtr& info) override;
    bool unregisterService(const std::string& name) override;
    void postMessage(boost::shared_ptr<Mavrin::Data::Message> message) override;
    bool isDeferred() const override { return true; }

    std::vector<Event> events;
    Mavrin::System::MessageEventInfoPtr eventInfo;
    bool answerRegister = true;
    // Called at unregister time, so a test can look at the state then.
    std::function<std::string()> onUnregister;
};

// Runs the test inside another working directory and restores the old one.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::string& folder);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string m_previous;
};

} // namespace QuorvaleServiceTest

#endif
