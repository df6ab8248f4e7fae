#include "ExplorerTestFixture.h"

#include <ostream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"

namespace Mavrin {
namespace Test {

// The default caller of request() and of both call() overloads; its fields go into the message's
// auth key as source, role, user.
const Caller OWNER = {100, 100, "owner"};
const Caller GUEST = {70, 30, "alice"};

namespace {

std::string unescape(const std::string& text)
{
    // Only these five entities are decoded; any other "&..." sequence is copied through unchanged.
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::string::size_type i = 0; i < text.size();)
    {
        bool replaced = false;
        for (const auto& entity : entities)
        {
            const std::string name(entity.first);
            // compare() with a length past the end of text just gives a mismatch, so a trailing
            // "&am" is copied as plain characters.
            if (text.compare(i, name.size(), name) == 0)
            {
                out += entity.second;
                // Skipping past the whole entity makes decoding a single pass: "&amp;lt;" becomes
                // "&lt;", not "<".
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

std::string element(const std::string& xml, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    // Both searches use the first match and exact tags only, so an element with attributes or a
    // repeated element is not read.
    const std::string::size_type begin = xml.find(open);
    const std::string::size_type end = xml.find(close);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return "<missing " + name + ">";
    // For "<message>a &lt; b</message>" the text between the tags is "a &lt; b", and unescape()
    // turns it into "a < b".
    return unescape(xml.substr(begin + open.size(), end - begin - open.size()));
}

} // namespace

XmlResult parseXmlResult(const std::string& xml)
{
    return XmlResult{element(xml, "operation"), element(xml, "success"), element(xml, "message")};
}

std::ostream& operator<<(std::ostream& out, const XmlResult& result)
{
    return out << "(" << result.operation << ", " << result.success << ", \"" << result.message << "\")";
}

bool operator==(const XmlResult& left, const XmlResult& right)
{
    return left.operation == right.operation && left.success == right.success && left.message == right.message;
}

std::string encodeForm(const FormFields& fields)
{
    std::string text;
    for (const auto& field : fields)
    {
        if (!text.empty())
            text += "&";
        std::string value;
        // Only values are encoded, and the listed characters are escaped on top of Poco's
        // defaults, so {"name", "a&b"} becomes "name=a%26b". Keys go in as written, and an empty
        // list gives an empty body.
        Poco::URI::encode(field.second, "&=+%#?;", value);
        text += field.first + "=" + value;
    }
    return text;
}

ExplorerTestFixture::ExplorerTestFixture(const std::map<std::string, std::string>& settings, bool withShareName)
    : runtime(std::vector<std::string>{"explorer"}, settings), withSharePluginName(withShareName)
{
    if (withSharePluginName)
        runtime.addPluginFolder("quorvalepro", std::string(MAVRIN_BUILD_DIR) + "/testlibs/quorvalepro-standin");
}

void ExplorerTestFixture::SetUp()
{
    runtime.start();
    // The web front's own service gives way to the stand-in that keeps the answers.
    Mavrin::System::suspendService("SyncProxyService");
    // Removing the service from both dispatchers frees its name, so the sink created next can
    // register under it.
    Mavrin::Dispatcher()->unregisterService("SyncProxyService");
    Mavrin::DeferredDispatcher()->unregisterService("SyncProxyService");
    answers.reset(new MessageSink("SyncProxyService"));
    // A fatal assertion here ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(answers->registered());
    forwards.reset(new MessageSink("quorvale"));
    ASSERT_TRUE(forwards->registered());
    if (withSharePluginName)
    {
        proForwards.reset(new MessageSink("quorvalepro"));
        ASSERT_TRUE(proForwards->registered());
    }
    // Each test runs against a freshly created "work" folder below the storage root.
    Poco::File(work()).createDirectories();
}

void ExplorerTestFixture::TearDown()
{
    // Deliveries still in flight can finish while the sinks they target still exist; the sinks are
    // then released in reverse order of creation.
    Mavrin::System::waitDispatchersIdle(10000);
    proForwards.reset();
    forwards.reset();
    answers.reset();
    runtime.stop();
}

Mavrin::Data::MessagePtr ExplorerTestFixture::request(const std::string& operation, const FormFields& form,
                                                      const Caller& caller)
{
    Mavrin::Data::MessagePtr message(new Mavrin::Data::Message("explorer", operation));
    // The sink named after the source is where the replies of this request are later looked for.
    message->source = "SyncProxyService";
    message->setAuthKey(Mavrin::Data::AuthKey(caller.source, caller.role, 0, caller.user));
    (*message)["SyncProxyService"]["Token"] =
        Mavrin::Data::VariantField(Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
    const std::string body = encodeForm(form);
    message->setRawData(body.data(), body.size());
    (*message)["HTTPRequest"]["HTTPMethod"] = Mavrin::Data::VariantField("POST");
    return message;
}

void ExplorerTestFixture::deliver(const Mavrin::Data::MessagePtr& message)
{
    Mavrin::Dispatcher()->postMessage(message);
    // A fatal failure here returns only from deliver(); a caller such as call() carries on and
    // looks for answers anyway.
    ASSERT_TRUE(Mavrin::System::waitDispatchersIdle(20000)) << "deliveries did not end";
}

std::vector<Mavrin::Data::MessagePtr> ExplorerTestFixture::answersTo(const Mavrin::Data::MessagePtr& request) const
{
    std::vector<Mavrin::Data::MessagePtr> found;
    const std::string token = tokenOf(request);
    // Keeps the sink's order and may return none or several; only call() insists on exactly one.
    for (const Mavrin::Data::MessagePtr& answer : answers->messages())
        if (tokenOf(answer) == token)
            found.push_back(answer);
    return found;
}

XmlResult ExplorerTestFixture::call(const Mavrin::Data::MessagePtr& message)
{
    deliver(message);
    const std::vector<Mavrin::Data::MessagePtr> found = answersTo(message);
    if (found.size() != 1)
    {
        ADD_FAILURE() << found.size() << " answers to " << message->operation;
        // This placeholder operation matches no expected result, so the test's own comparison
        // fails as well.
        return XmlResult{"<no single answer>", "", ""};
    }
    const Mavrin::Data::MessagePtr& answer = found[0];
    // These checks are non-fatal, so the body is still parsed and compared even when a header is
    // wrong.
    EXPECT_EQ("explorer", answer->source);
    EXPECT_EQ("SYNC", answer->operation);
    EXPECT_EQ(200, (*answer)["HTTPResponse"]["Status"].getInt());
    EXPECT_EQ("text/xml; charset=utf-8", (*answer)["HTTPResponse"]["Content-Type"].getString());
    return parseXmlResult(bodyOf(answer));
}

XmlResult ExplorerTestFixture::call(const std::string& operation, const FormFields& form, const Caller& caller)
{
    return call(request(operation, form, caller));
}

std::string ExplorerTestFixture::tokenOf(const Mavrin::Data::MessagePtr& message)
{
    return (*message)["SyncProxyService"]["Token"].getString();
}

std::string ExplorerTestFixture::bodyOf(const Mavrin::Data::MessagePtr& message)
{
    const char* bytes = message->getRawData();
    // A message without raw data gives an empty body; otherwise the stated length is used, so
    // embedded zero bytes are kept.
    return bytes ? std::string(bytes, static_cast<std::size_t>(message->getRawDataLen())) : std::string();
}

bool exists(const std::string& path)
{
    struct stat info;
    // Any lstat failure counts as absent, not only a missing entry.
    return ::lstat(path.c_str(), &info) == 0;
}

void makeLink(const std::string& target, const std::string& link)
{
    // symlink() does not need the target to exist, which lets the tests create dangling links; the
    // thrown exception fails the running test.
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link);
}

} // namespace Test
} // namespace Mavrin
