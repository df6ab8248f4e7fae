// The test plug-in "echoplugin": every answer shows what the front delivered.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/ClassLibrary.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Thread.h>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/LaneTurn.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/MessageEventInfo.h"
#include "Mavrin/System/Service.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/RequestForm.h"

namespace Mavrin {
namespace Test {

using Mavrin::Data::Message;
using Mavrin::Data::MessagePtr;
using Mavrin::Data::VariantField;

namespace {

// Returns an empty string when the row or the field is absent, so callers need no existence check;
// an absent field and an empty one look the same here, and hasField tells them apart.
std::string fieldText(const Message& message, const std::string& row, const std::string& field)
{
    Message::RowMap::const_iterator r = message.rows().find(row);
    if (r == message.rows().end())
        return std::string();
    Mavrin::Data::VariantRow::FieldMap::const_iterator f = r->second.fields().find(field);
    return f == r->second.fields().end() ? std::string() : f->second.getString();
}

bool hasField(const Message& message, const std::string& row, const std::string& field)
{
    Message::RowMap::const_iterator r = message.rows().find(row);
    return r != message.rows().end() && r->second.fields().count(field) > 0;
}

// Builds a SYNC answer for SyncProxyService that copies the request's SyncProxyService token and
// carries a status, a content type and the body as raw data; the const_cast is there because the
// indexing operator is used on the request.
MessagePtr answerTo(const Message& request, int status, const std::string& body, const std::string& type)
{
    MessagePtr answer(new Message("SyncProxyService", "SYNC"));
    answer->source = "echoplugin";
    (*answer)["SyncProxyService"]["Token"] = const_cast<Message&>(request)["SyncProxyService"]["Token"];
    (*answer)["HTTPResponse"]["Status"] = VariantField(status);
    (*answer)["HTTPResponse"]["Content-Type"] = VariantField(type);
    answer->setRawData(body.data(), body.size());
    return answer;
}

// One line per value: "key=value", new lines escaped.
std::string dump(const Message& message)
{
    std::ostringstream out;
    // Example: for operation "x" and an HTTPRequest field A holding "a", a line break and "b", the
    // output has the lines operation=x and HTTPRequest.A=a\nb, so each value stays on one line
    // that a test can split on.
    out << "operation=" << message.operation << "\n";
    out << "auth.source=" << message.getAuthSource() << "\n";
    out << "auth.role=" << message.getAuthRole() << "\n";
    out << "auth.location=" << message.getAuthLocation() << "\n";
    out << "auth.user=" << message.getAuthUser() << "\n";
    // The body line is empty when the message has no raw data.
    out << "body=" << (message.getRawData() ? std::string(message.getRawData(), message.getRawDataLen()) : "") << "\n";
    for (const auto& row : message.rows())
        for (const auto& field : row.second.fields())
        {
            std::string value = field.second.getString();
            std::string::size_type at;
            while ((at = value.find('\n')) != std::string::npos)
                value.replace(at, 1, "\\n");
            out << row.first << "." << field.first << "=" << value << "\n";
        }
    return out.str();
}

} // namespace

class EchoPlugin : public Mavrin::System::Service
{
public:
    // m_dispatcher stays null until startup, and every post and unregister goes through it.
    EchoPlugin() : m_name("echoplugin"), m_dispatcher(nullptr) {}

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }

    // Registers two services on one dispatcher: this object under its own name and "echohelper"
    // with a separate event info; the && skips the helper when the first registration fails, and
    // startup fails if either one does.
    bool startup(Mavrin::System::MessageDispatcher* dispatcher) override
    {
        m_dispatcher = dispatcher;
        m_eventInfo.reset(new Mavrin::System::MessageEventInfo);
        m_eventInfo->messageEvent += Poco::delegate(this, &EchoPlugin::onMessage);
        m_helperInfo.reset(new Mavrin::System::MessageEventInfo);
        m_helperInfo->messageEvent += Poco::delegate(this, &EchoPlugin::onHelperMessage);
        return dispatcher->registerService(this, m_eventInfo) &&
               dispatcher->registerService(std::string("echohelper"), m_helperInfo);
    }

    bool shutdown() override
    {
        // The helper's unregistration result is ignored; only the object's own result is returned.
        m_dispatcher->unregisterService(std::string("echohelper"));
        return m_dispatcher->unregisterService(this);
    }

    void onMessage(const void* sender, MessagePtr& message) override
    {
        // A delivery from a dispatcher that is not deferred is re-posted unchanged to the deferred
        // dispatcher, so handle runs only on deferred deliveries.
        if (!static_cast<const Mavrin::System::MessageDispatcher*>(sender)->isDeferred())
        {
            Mavrin::DeferredDispatcher()->postMessage(message);
            return;
        }
        // Only Poco exceptions are caught here, so the std::runtime_error of "throw" and any
        // std::stoi failure leave onMessage to its caller.
        try
        {
            handle(message);
        }
        catch (const Poco::Exception&)
        {
            // Like the real plug-ins: a failing handler answers nothing.
        }
    }

private:
    void post(const MessagePtr& message) { m_dispatcher->postMessage(message); }

    // A second service for forward chains: answers what reaches it, except "silent".
    void onHelperMessage(const void*, MessagePtr& message)
    {
        // No answer for "silent", so a forwardsilent request reaches the helper and gets no answer
        // from it.
        if (message->operation == "silent")
            return;
        post(answerTo(*message, 200, "helper answered " + message->operation, "text/plain"));
    }

    void handle(MessagePtr& message)
    {
        // op is a reference to message->operation, so it changes when a branch below assigns a new
        // operation.
        const std::string& op = message->operation;
        Poco::Net::HTMLForm form;
        // Request parameters such as code, ms, type, path, allow, deny, dir and markdone come from
        // this form; each read supplies its own default.
        Mavrin::Util::RequestForm::fromText(fieldText(*message, "HTTPRequest", "HTTPRequest"), form);
        // WebDAV requests go to webdav before any operation name is checked, because their
        // operation holds a path.
        if (hasField(*message, "HTTPRequest", "WEBDAV_OPERATION"))
            return webdav(message);
        if (op == "silent")
            return;
        if (op == "nocontent")
            return post(Mavrin::Util::MessageUtil::createNoContentAnswer(*message, m_name));
        if (op == "throw")
            throw std::runtime_error("echo handler failed");
        if (op == "throwpoco")
            throw Poco::RuntimeException("echo handler failed");
        if (op == "status")
            return post(answerTo(*message, std::stoi(form.get("code", "200")), "status", "text/plain"));
        if (op == "delay")
        {
            // Holds this handler for ms milliseconds (0 when absent) and then echoes the request.
            Poco::Thread::sleep(std::stol(form.get("ms", "0")));
            return post(answerTo(*message, 200, dump(*message), "text/plain"));
        }
        if (op == "realm")
        {
            // Once the request carries CRED_INFO it is echoed; before that, the answer is status
            // 200 with a login page body and the realm set.
            if (hasField(*message, "HTTPRequest", "CRED_INFO"))
                return post(answerTo(*message, 200, dump(*message), "text/plain"));
            MessagePtr challenge = answerTo(*message, 200, "login please", "text/html; charset=utf-8");
            (*challenge)["HTTPResponse"]["AUTHENTICATION_REALM"] = VariantField("Echo Realm");
            return post(challenge);
        }
        if (op == "sendfile")
        {
            // Built without answerTo, so it has no status and no body: the HTTPResponse row
            // carries the file path, the optional spooled value and this plug-in's name as the
            // completion service.
            MessagePtr answer(new Message("SyncProxyService", "SYNC"));
            (*answer)["SyncProxyService"]["Token"] = (*message)["SyncProxyService"]["Token"];
            (*answer)["HTTPResponse"]["Content-Type"] = VariantField(form.get("type", "application/octet-stream"));
            (*answer)["HTTPResponse"]["Content-Disposition"] = VariantField("attachment; filename=\"f.bin\"");
            (*answer)["HTTPResponse"]["SEND_FILE"] = VariantField(form.get("path", ""));
            if (form.has("spooled"))
                (*answer)["HTTPResponse"]["SEND_FILE_SPOOLED"] = VariantField(form.get("spooled"));
            (*answer)["HTTPResponse"]["SEND_FILE_COMPLETE_SERVICE"] = VariantField(m_name);
            {
                Poco::FastMutex::ScopedLock lock(m_mutex);
                // The token is recorded before the answer is posted, so a completion that follows
                // this answer finds it in m_started.
                m_started.insert(fieldText(*message, "SyncProxyService", "Token"));
            }
            return post(answer);
        }
        if (op == "SEND_FILE_COMPLETE")
        {
            Poco::FastMutex::ScopedLock lock(m_mutex);
            const std::string token = fieldText(*message, "SyncProxyService", "Token");
            // A completion whose auth source or role is not 100 counts as bad and is not stored; a
            // token already completed counts as a duplicate; any other token joins m_completed.
            if (message->getAuthSource() != 100 || message->getAuthRole() != 100)
                ++m_badCompletions;
            else if (!m_completed.insert(token).second)
                ++m_duplicateCompletions;
            return;
        }
        if (op == "sendstats")
        {
            // Example: sendfile ran for tokens a and b, and good completions came for a and c; the
            // answer reads started=2, completed=2, duplicates=0, badauth=0, unmatched=1.
            std::ostringstream out;
            Poco::FastMutex::ScopedLock lock(m_mutex);
            std::size_t unmatched = 0;
            // Counts the completed tokens that no sendfile answer recorded.
            for (const std::string& token : m_completed)
                unmatched += m_started.count(token) ? 0 : 1;
            out << "started=" << m_started.size() << "\ncompleted=" << m_completed.size()
                << "\nduplicates=" << m_duplicateCompletions << "\nbadauth=" << m_badCompletions
                << "\nunmatched=" << unmatched << "\n";
            return post(answerTo(*message, 200, out.str(), "text/plain"));
        }
        if (op == "forward" || op == "forwardsilent")
        {
            // The same message is rewritten and posted on, so it keeps its token; the helper's
            // answer copies that token back.
            message->destination = "echohelper";
            // The comparison reads op before the assignment changes it: "forward" becomes "chain",
            // which the helper answers with "helper answered chain", and "forwardsilent" becomes
            // "silent", which it ignores.
            message->operation = op == "forward" ? "chain" : "silent";
            return post(message);
        }
        if (op == "forwardnowhere")
        {
            // No service is registered under this name here, so the message goes to a destination
            // that nothing here handles.
            message->destination = "nosuchservice";
            return post(message);
        }
        if (op == "downloadfile" || op == "getfsthumbimage" || op == "getfsslideimage")
        {
            (*message)["GUESTACCESS"]["ALLOW"] = VariantField(std::stoi(form.get("allow", "1")));
            message->destination = "UserManager";
            return post(message);
        }
        if (op == "START_UPLOAD")
        {
            // With realm=1 the answer is the same login challenge that the realm operation sends.
            if (form.get("realm", "") == "1")
            {
                MessagePtr challenge = answerTo(*message, 200, "login please", "text/html");
                (*challenge)["HTTPResponse"]["AUTHENTICATION_REALM"] = VariantField("Echo Realm");
                return post(challenge);
            }
            // deny=1 gives ALLOW 0, an empty DIRNAME and the body "upload denied"; otherwise ALLOW
            // is 1 and DIRNAME is the dir parameter.
            const bool allow = form.get("deny", "0") != "1";
            MessagePtr answer = answerTo(*message, 200, allow ? "upload page" : "upload denied",
                                         "text/html; charset=utf-8");
            (*answer)["HTTPResponse"]["ALLOW"] = VariantField(allow ? 1 : 0);
            (*answer)["HTTPResponse"]["DIRNAME"] = VariantField(allow ? form.get("dir", "") : std::string());
            Poco::FastMutex::ScopedLock lock(m_mutex);
            // The full dump of each check is kept, in arrival order, for uploadchecks.
            m_uploadChecks.push_back(dump(*message));
            return post(answer);
        }
        if (op == "FINISH_UPLOAD")
        {
            // "markdone": the lane's end work of this turn (slow on purpose) notes the file.
            const std::string mark = form.get("markdone", "");
            if (!mark.empty())
            {
                const std::string stored = fieldText(*message, "HTTPRequest", "UPLOADFILEPATH");
                // The values are captured by copy because the end-of-turn work runs after this
                // handler has returned.
                Mavrin::System::LaneTurn::atEnd([mark, stored] {
                    Poco::Thread::sleep(200);
                    // Opens the mark file in append mode on each run, so each marked upload adds
                    // one line with its stored path.
                    std::ofstream(mark, std::ios::app) << stored << "\n";
                });
            }
            Poco::FastMutex::ScopedLock lock(m_mutex);
            // One line per finished upload: path|size|share|role, for example p|5|s|2;
            // FINISH_UPLOAD itself posts no answer.
            m_uploads.push_back(fieldText(*message, "HTTPRequest", "UPLOADFILEPATH") + "|" +
                                fieldText(*message, "HTTPRequest", "UPLOADFILESIZE") + "|" +
                                fieldText(*message, "HTTPRequest", "SHARENAME") + "|" +
                                std::to_string(message->getAuthRole()));
            return;
        }
        if (op == "uploads")
        {
            std::string text;
            Poco::FastMutex::ScopedLock lock(m_mutex);
            for (const std::string& line : m_uploads)
                text += line + "\n";
            return post(answerTo(*message, 200, text, "text/plain"));
        }
        if (op == "uploadchecks")
        {
            std::string text;
            Poco::FastMutex::ScopedLock lock(m_mutex);
            for (const std::string& check : m_uploadChecks)
                text += check + "----\n";
            return post(answerTo(*message, 200, text, "text/plain"));
        }
        // Any other operation gets its request echoed back as dump text.
        post(answerTo(*message, 200, dump(*message), "text/plain; charset=utf-8"));
    }

    // share/<rw|ro|other>/<rest>: a share folder below the first storage root's "dav".
    void webdav(MessagePtr& message)
    {
        const std::string& op = message->operation;
        const std::string root = Mavrin::Settings().storageRoots().front() + "/dav";
        // Drops the first six characters of the operation. Example: "share/rw/a/b.txt" gives rel
        // "rw/a/b.txt", share "rw", rest "a/b.txt", DIRNAME root/a/b.txt and BASE
        // "/app/echoplugin/share/rw/a/b.txt"; an operation of six characters or fewer gives an
        // empty share, which is refused.
        std::string rel = op.size() > 6 ? op.substr(6) : std::string();
        const std::string::size_type slash = rel.find('/');
        const std::string share = rel.substr(0, slash);
        // When rel has no slash, share is all of rel and rest is empty.
        const std::string rest = slash == std::string::npos ? std::string() : rel.substr(slash + 1);
        const bool allow = share == "rw" || share == "ro";
        MessagePtr answer = answerTo(*message, 200, "", "text/html");
        Mavrin::Data::VariantRow& row = (*answer)["HTTPResponse"];
        row["ALLOW"] = VariantField(allow ? 1 : 0);
        // Only rw allows writing; ro allows access without writing, and any other share name gets
        // neither.
        row["ALLOW_WRITE"] = VariantField(share == "rw" ? 1 : 0);
        row["DIRNAME"] = VariantField(allow ? root + "/" + rest : std::string());
        row["BASE"] = VariantField("/app/echoplugin/share/" + rel);
        std::string destination;
        const std::string prefix = "/app/echoplugin/share/" + share + "/";
        const std::string sent = fieldText(*message, "HTTPRequest", "DESTINATION");
        // Example: "/app/echoplugin/share/rw/c.txt" in share rw becomes root/c.txt; a destination
        // in another share, one holding "..", or one on a refused share leaves DESTINATION empty.
        if (allow && sent.compare(0, prefix.size(), prefix) == 0 && sent.find("..") == std::string::npos)
            destination = root + "/" + sent.substr(prefix.size());
        row["DESTINATION"] = VariantField(destination);
        row["SHARENAME"] = VariantField(share);
        post(answer);
    }

    std::string m_name;
    Mavrin::System::MessageDispatcher* m_dispatcher;
    Mavrin::System::MessageEventInfoPtr m_eventInfo;
    Mavrin::System::MessageEventInfoPtr m_helperInfo;
    // Guards the two token sets, the two counters and the two lists below.
    Poco::FastMutex m_mutex;
    // Tokens of the sendfile answers that were posted.
    std::set<std::string> m_started;
    // Distinct tokens of completions whose auth source and role were accepted.
    std::set<std::string> m_completed;
    int m_duplicateCompletions = 0;
    int m_badCompletions = 0;
    std::vector<std::string> m_uploads;
    std::vector<std::string> m_uploadChecks;
};

} // namespace Test
} // namespace Mavrin

extern "C" {

// C linkage keeps these names unmangled, so they can be looked up by name in the shared library.
POCO_LIBRARY_API const char* GetPluginName()
{
    return "echoplugin";
}
POCO_LIBRARY_API const char* GetPluginVersion()
{
    return "1.0";
}
POCO_LIBRARY_API const char* GetPluginDescription()
{
    return "Answers the HTTP front's tests";
}
POCO_LIBRARY_API const char* GetPluginType()
{
    return "ApplicationPlugin";
}
POCO_LIBRARY_API const char* GetPluginURL()
{
    return "";
}
void pocoInitializeLibrary() {}
void pocoUninitializeLibrary() {}

} // extern "C"

// Exports EchoPlugin as the class of this library that implements Mavrin::System::Service.
POCO_BEGIN_MANIFEST(Mavrin::System::Service)
POCO_EXPORT_CLASS(Mavrin::Test::EchoPlugin)
POCO_END_MANIFEST
