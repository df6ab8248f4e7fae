#ifndef MAVRIN_EXPLORER_EXPLORERPLUGIN_H
#define MAVRIN_EXPLORER_EXPLORERPLUGIN_H

#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/Message.h"
#include "Mavrin/System/Service.h"
#include "Mavrin/Util/OpProcessor.h"

namespace Poco {
class LogStream;
namespace Net {
class HTMLForm;
}
} // namespace Poco

namespace Mavrin {
namespace System {
class MessageDispatcher;
}
namespace Util {
class FolderCopyActivity;
}

namespace Explorer {

// The web file manager: answers the core web interface's file operations
// (create, exists, rename, rename-or-move, delete, background copy and its
// status, the pre-upload check) for the owner, and for guests once the share
// plug-in has granted the operation. Owns at most one background copy job.
// No exception leaves onMessage.
class ExplorerPlugin : public Mavrin::System::Service
{
public:
    typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;

    ExplorerPlugin();
    ~ExplorerPlugin() override;

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(Mavrin::System::MessageDispatcher* dispatcher) override;
    bool shutdown() override;
    void onMessage(const void* sender, MessagePtr& message) override;

    // AuthRole and AuthSource are one integer type, so the two tests carry
    // their subject in the name.
    bool onAuthenticationRole(MessagePtr& message, Mavrin::Data::AuthKey::AuthRole minimum);
    bool onAuthenticationSource(MessagePtr& message, Mavrin::Data::AuthKey::AuthSource minimum);
    void sendSyncResponse(MessagePtr& message, const std::string& body);
    // 404 and a short page for an operation no handler claims.
    void answerUnknownOperation(MessagePtr& message);

    void onCreateFolder(const void* sender, MessagePtr& message);
    void onRenameFile(const void* sender, MessagePtr& message);
    void onFileExists(const void* sender, MessagePtr& message);
    void onRenameOrMove(const void* sender, MessagePtr& message);
    void onDeleteFile(const void* sender, MessagePtr& message);
    void onCopyFile(const void* sender, MessagePtr& message);
    void onCopyFileStatus(const void* sender, MessagePtr& message);
    void onUploadFile(const void* sender, MessagePtr& message);

private:
    ExplorerPlugin(const ExplorerPlugin&) = delete;
    ExplorerPlugin& operator=(const ExplorerPlugin&) = delete;

    // What an operation answers: its XML result, or for the upload check the
    // page text with "ALLOW" and "DIRNAME".
    struct Answer
    {
        std::string operation;
        std::string text;
        bool upload;
        bool allow;
        std::string folder;

        static Answer xml(const std::string& operation, bool success, const std::string& text);
        static Answer uploadCheck(bool allow, const std::string& text, const std::string& folder);
        // The operation's XML result.
        void set(bool success, const std::string& text = std::string());
    };

    // Where an operation's parameters come from.
    enum class FormFrom
    {
        Body,
        Query,
        Nothing
    };

    // How one operation runs from request to answer.
    struct Steps
    {
        std::string operation; // gated and answered under this name
        const char* handler;   // begins each error line the guard logs
        bool withGuestBranch;  // false sends guests down the owner checks
        FormFrom form;
        // Runs after the gate and before the form is read; false when it
        // has answered the request itself.
        std::function<bool(MessagePtr&, Poco::LogStream&)> admit;
    };

    typedef std::function<void(const Poco::Net::HTMLForm& form, Answer& answer, Poco::LogStream& log)> Body;

    // The gate, the form, the default answer (the operation's failure without
    // text), the body under guard, then the answer sent. A form that cannot
    // be read ends the request without an answer.
    void runOperation(MessagePtr& message, const Steps& steps, const Body& body);
    // The checks every handler passes before its work; false when the
    // request was answered, forwarded or dropped. withGuestBranch false sends
    // guests down the owner checks (they fail on the role).
    bool passGate(MessagePtr& message, const std::string& operation, bool withGuestBranch);
    void forwardToSharePlugin(MessagePtr& message);
    void answer(MessagePtr& message, const std::string& operation, bool success, const std::string& text);
    void send(MessagePtr& message, const Answer& answer);
    // The upload check's own answer: page text, "ALLOW" and "DIRNAME".
    void sendUploadAnswer(MessagePtr& message, bool allow, const std::string& text, const std::string& folder);
    // Stops, waits for and frees the copy job, if any.
    void releaseCopyJob();

    Mavrin::System::MessageDispatcher* dispatcher;
    std::string pluginName;
    std::string pluginDir;
    std::unique_ptr<Mavrin::Util::FolderCopyActivity> copyJob;
    Mavrin::Util::OpProcessor<ExplorerPlugin> processor;
};

} // namespace Explorer
} // namespace Mavrin

#endif
