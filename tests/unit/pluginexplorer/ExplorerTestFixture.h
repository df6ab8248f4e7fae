#ifndef MAVRIN_TEST_EXPLORERTESTFIXTURE_H
#define MAVRIN_TEST_EXPLORERTESTFIXTURE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Mavrin/Data/Message.h"
#include "MessageSink.h"
#include "RuntimeFixture.h"
#include "TempFolder.h"

namespace Mavrin {
namespace Test {

// The three parts of the core's XML result document.
struct XmlResult
{
    std::string operation;
    std::string success; // "true" or "false"
    std::string message;
};
XmlResult parseXmlResult(const std::string& xml);
std::ostream& operator<<(std::ostream& out, const XmlResult& result);
bool operator==(const XmlResult& left, const XmlResult& right);

// Who sends a request: the authentication values the core would stamp.
struct Caller
{
    int source;
    int role;
    std::string user;
};
extern const Caller OWNER;
extern const Caller GUEST;

typedef std::vector<std::pair<std::string, std::string>> FormFields;
// "name=value&..." with every value percent-encoded, as a browser posts it.
std::string encodeForm(const FormFields& fields);

// The real runtime with the real file-manager library, its answers caught by
// a "SyncProxyService" stand-in and its guest forwards by a stand-in for the
// share plug-in ("quorvale"; "quorvalepro" too when withSharePluginName).
// Each test gets a fresh app root whose storage root holds "work/".
class ExplorerTestFixture : public ::testing::Test
{
protected:
    explicit ExplorerTestFixture(const std::map<std::string, std::string>& settings = {},
                                 bool withSharePluginName = false);

    void SetUp() override;
    void TearDown() override;

    // A request to the file manager with a fresh token, its form as the body.
    Mavrin::Data::MessagePtr request(const std::string& operation, const FormFields& form,
                                     const Caller& caller = OWNER);
    // Posts through the main dispatcher and waits until every delivery it set off has ended.
    void deliver(const Mavrin::Data::MessagePtr& message);
    // The answers posted to the "SyncProxyService" stand-in for the token of request.
    std::vector<Mavrin::Data::MessagePtr> answersTo(const Mavrin::Data::MessagePtr& request) const;
    // Delivers and returns the one XML answer (fails the test when there is not exactly one).
    XmlResult call(const Mavrin::Data::MessagePtr& request);
    XmlResult call(const std::string& operation, const FormFields& form, const Caller& caller = OWNER);

    static std::string tokenOf(const Mavrin::Data::MessagePtr& message);
    static std::string bodyOf(const Mavrin::Data::MessagePtr& message);

    std::string storage() const { return runtime.storage(); }
    std::string work() const { return runtime.storage() + "/work"; }
    std::string appRoot() const { return runtime.appRoot(); }

    RuntimeFixture runtime;
    std::unique_ptr<MessageSink> answers;
    std::unique_ptr<MessageSink> forwards;    // "quorvale"
    std::unique_ptr<MessageSink> proForwards; // "quorvalepro", with withSharePluginName
    bool withSharePluginName;
};

// Small file helpers of the tests (readFile and writeFile come with TempFolder.h).
bool exists(const std::string& path); // lstat: links count, dangling or not
void makeLink(const std::string& target, const std::string& link);

} // namespace Test
} // namespace Mavrin

#endif
