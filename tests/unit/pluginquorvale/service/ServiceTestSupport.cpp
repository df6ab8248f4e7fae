/*
 * Test-side plumbing for driving the share plug-in through the real dispatchers. Request collects
 * options through chained setters and build() turns them into the message the plug-in receives,
 * tagged with a random token. PluginRuntime::start() must run before any send: it starts the host,
 * logs the profile in and puts a MessageSink in place of "SyncProxyService", where the plug-in's
 * answers are recorded. send() and sendAndSettle() then pick answers out of that sink by token.
 * The remaining functions read fields and XML text from answers and handle files for the tests.
 */
#include "ServiceTestSupport.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <Poco/File.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/System/Dispatchers.h"

namespace QuorvaleServiceTest {

// A fresh random UUID per request, so its answer can be told apart from every other answer in the
// shared sink.
Request::Request(const std::string& op)
    : operation(op), token(Poco::UUIDGenerator::defaultGenerator().createRandom().toString())
{
}

// Each setter returns the request itself, so options can be chained in any order; a later call
// replaces an earlier value.
Request& Request::query(const std::string& text)
{
    hasQuery = true;
    queryText = text;
    return *this;
}

Request& Request::body(const std::string& text)
{
    hasBody = true;
    bodyText = text;
    return *this;
}

// All four key values are overwritten together. Omitted arguments fall back to location 0 and an
// empty user, not to the earlier values.
Request& Request::auth(int source_, int role_, int location_, const std::string& user_)
{
    source = source_;
    role = role_;
    location = location_;
    user = user_;
    return *this;
}

Request& Request::credentials(const std::string& nameColonPassword)
{
    hasCredentials = true;
    credentialText = nameColonPassword;
    return *this;
}

// An empty token makes build() leave the Token field out altogether.
Request& Request::withoutToken()
{
    token.clear();
    return *this;
}

// The message names "SyncProxyService" as its sender, the service whose place the sink takes in
// start(). Query and credentials go into the "HTTPRequest" row, and the form body becomes the raw
// data.
MessagePtr Request::build() const
{
    MessagePtr message(new Mavrin::Data::Message("quorvalepro", operation));
    message->source = "SyncProxyService";
    message->setAuthKey(Mavrin::Data::AuthKey(source, role, location, user));
    if (hasQuery)
        (*message)["HTTPRequest"]["HTTPRequest"] = Mavrin::Data::VariantField(queryText);
    if (hasCredentials)
        (*message)["HTTPRequest"]["CRED_INFO"] = Mavrin::Data::VariantField(credentialText);
    if (hasBody)
        message->setRawData(bodyText.data(), bodyText.size());
    if (!token.empty())
        (*message)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(token);
    return message;
}

// Empty for a null answer or one without raw data. The explicit length keeps any zero bytes in
// binary bodies such as images.
std::string bodyOf(const MessagePtr& answer)
{
    if (!answer || !answer->getRawData())
        return std::string();
    return std::string(answer->getRawData(), static_cast<std::size_t>(answer->getRawDataLen()));
}

// Plain text search with no XML parsing: tags with attributes are not matched, and an open tag
// without a close ends the scan. For example, "<s>1</s><s>2</s>" with tag "s" gives {"1", "2"}.
// With nesting, "<a><a>x</a></a>" gives "<a>x" because the first close tag ends the element.
std::vector<std::string> elements(const std::string& xml, const std::string& tag)
{
    std::vector<std::string> found;
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    std::string::size_type at = 0;
    while ((at = xml.find(open, at)) != std::string::npos)
    {
        std::string::size_type end = xml.find(close, at + open.size());
        if (end == std::string::npos)
            break;
        found.push_back(xml.substr(at + open.size(), end - at - open.size()));
        at = end + close.size();
    }
    return found;
}

std::string element(const std::string& xml, const std::string& tag)
{
    std::vector<std::string> found = elements(xml, tag);
    return found.empty() ? std::string() : found.front();
}

// The first share whose sharename equals name exactly, compared on the element's inner text.
std::string shareNamed(const std::string& sharesXml, const std::string& name)
{
    for (const std::string& share : elements(sharesXml, "share"))
        if (element(share, "sharename") == name)
            return share;
    return std::string();
}

// Throws when the core refuses the guest. The id is read from the same object after the add.
int addGuest(const std::string& name, const std::string& password)
{
    Mavrin::Data::GuestUser user(name, password);
    Mavrin::Data::GuestUserManager guests;
    if (!guests.guestUserAdd(user))
        throw std::runtime_error("cannot add the guest user " + name);
    return user.getId();
}

// A missing answer, row or field all give "". So a missing field compares equal to an empty one,
// which the realm checks depend on.
std::string responseField(const MessagePtr& answer, const std::string& field)
{
    if (!answer || !answer->hasRow("HTTPResponse") || !(*answer)["HTTPResponse"].hasField(field))
        return std::string();
    return (*answer)["HTTPResponse"][field].getString();
}

// Absent row, absent field and null value all read as "". The message itself must not be null.
std::string tokenOf(const MessagePtr& message)
{
    if (!message->hasRow("SyncProxyService") || !(*message)["SyncProxyService"].hasField("Token"))
        return std::string();
    const Mavrin::Data::VariantField& token = (*message)["SyncProxyService"]["Token"];
    return token.isNull() ? std::string() : token.getString();
}

// Escapes the listed form delimiters along with what the library always escapes. For example,
// "a&b" becomes "a%26b", so it stays one value.
std::string formValue(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, "&=+%#", encoded);
    return encoded;
}

// Creates the folder and any missing parents, returning the joined path.
std::string makeFolder(const std::string& root, const std::string& name)
{
    const std::string path = root + "/" + name;
    Poco::File(path).createDirectories();
    return path;
}

// Binary and truncating, so the file holds exactly content afterwards.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

// Whole file as bytes; a file that cannot be opened reads as "". The extra parentheses stop the
// declaration from being parsed as a function.
std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Without the plug-in the host starts with an empty plug-in list.
PluginRuntime::PluginRuntime(const Settings& settings, bool withPlugin)
    : m_runtime(withPlugin ? std::vector<std::string>{"quorvalepro"} : std::vector<std::string>(), settings)
{
}

PluginRuntime::~PluginRuntime()
{
    // The sink goes before the runtime stops.
    m_answers.reset();
    m_runtime.stop();
}

// Order matters here. The real service is suspended and removed from both dispatchers before the
// sink registers under the same name. If registration still fails, start() throws rather than let
// answers go unrecorded.
void PluginRuntime::start()
{
    m_runtime.start();
    Mavrin::API::ProfileManager::setProfileLoggedIn(true);
    // The web front answers exchanges it opened itself; these requests are the test's own.
    Mavrin::System::suspendService("SyncProxyService");
    Mavrin::Dispatcher()->unregisterService("SyncProxyService");
    Mavrin::DeferredDispatcher()->unregisterService("SyncProxyService");
    m_answers.reset(new Mavrin::Test::MessageSink("SyncProxyService"));
    if (!m_answers->registered())
        throw std::runtime_error("cannot stand in for SyncProxyService");
}

// Empty before start(). Searches every message the sink ever kept, so an empty token gathers all
// token-less answers since start.
std::vector<MessagePtr> PluginRuntime::answersFor(const std::string& token) const
{
    std::vector<MessagePtr> found;
    if (!m_answers)
        return found;
    for (const MessagePtr& message : m_answers->messages())
        if (tokenOf(message) == token)
            found.push_back(message);
    return found;
}

// Waits for the sink to grow one message at a time and scans only what arrived after posting. For
// example, with 3 messages before, an unrelated fourth answer leads to a wait for a fifth. Each
// wait may take up to timeoutMs; a timed-out wait ends with a null result.
MessagePtr PluginRuntime::send(const Request& request, long timeoutMs)
{
    const std::size_t before = m_answers->messages().size();
    Mavrin::Dispatcher()->postMessage(request.build());
    for (std::size_t count = before + 1; m_answers->waitForCount(count, timeoutMs); ++count)
    {
        std::vector<MessagePtr> all = m_answers->messages();
        for (std::size_t i = before; i < all.size(); ++i)
            if (tokenOf(all[i]) == request.token)
                return all[i];
    }
    return MessagePtr();
}

// The idle wait is capped at 10 s and its result is not checked. The returned list is all answers
// with this token, possibly none.
std::vector<MessagePtr> PluginRuntime::sendAndSettle(const Request& request)
{
    Mavrin::Dispatcher()->postMessage(request.build());
    Mavrin::System::waitDispatchersIdle(10000);
    return answersFor(request.token);
}

// Turns a missing answer into an exception naming the operation, so helpers can return plain text.
std::string PluginRuntime::sendForBody(const Request& request)
{
    MessagePtr answer = send(request);
    if (!answer)
        throw std::runtime_error("no answer to " + request.operation);
    return bodyOf(answer);
}

} // namespace QuorvaleServiceTest
