/*
 * Runs the plug-in's life cycle and routes each request to its handler. The constructor maps
 * operation names to handlers, and startup registers the service and loads translations. onMessage
 * re-posts any message not sent by the deferred dispatcher, then hands it to the processor and
 * logs any exception that escapes. Handlers go through runOperation, which passes the gate
 * (source, guest grant, owner role, logged-in profile) and an optional admit step, then reads the
 * form, runs the body under guard and sends the Answer. Each reply is a SYNC message that carries
 * back the request's Token. copyJob is shared by the copy handlers and shutdown.
 */
#include "ExplorerPlugin.h"

#include <exception>

#include <Poco/Bugcheck.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/MessageEventInfo.h"
#include "Mavrin/System/PluginManager.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/FolderCopyActivity.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/RequestForm.h"
#include "Mavrin/Util/XmlText.h"
#include "HandlerSupport.h"

namespace Mavrin {
namespace Explorer {

using HandlerSupport::logger;
using HandlerSupport::tr;
using Mavrin::Data::AuthKey;

ExplorerPlugin::ExplorerPlugin() : dispatcher(0), pluginName("explorer")
{
    // The true argument makes the delegate pass the sender, which matches the handlers' (const
    // void*, MessagePtr&) signature.
    typedef Poco::Delegate<ExplorerPlugin, MessagePtr, true> Handler;
    // These names are the operation strings that requests carry; when processOperation in
    // onMessage returns false, answerUnknownOperation replies instead.
    processor.registerOperation("createfolder", Handler(this, &ExplorerPlugin::onCreateFolder));
    processor.registerOperation("renamefile", Handler(this, &ExplorerPlugin::onRenameFile));
    processor.registerOperation("fileexists", Handler(this, &ExplorerPlugin::onFileExists));
    processor.registerOperation("renameormove", Handler(this, &ExplorerPlugin::onRenameOrMove));
    processor.registerOperation("deletefile", Handler(this, &ExplorerPlugin::onDeleteFile));
    processor.registerOperation("copyfile", Handler(this, &ExplorerPlugin::onCopyFile));
    processor.registerOperation("copyfilestatus", Handler(this, &ExplorerPlugin::onCopyFileStatus));
    processor.registerOperation("START_UPLOAD", Handler(this, &ExplorerPlugin::onUploadFile));
}

// Only reached with a job when the host skipped shutdown; the job's own
// destructor stops and waits, so its thread does not outlive the object (nor
// the library) it came from.
ExplorerPlugin::~ExplorerPlugin() = default;

bool ExplorerPlugin::init(const std::string& directory)
{
    // The directory is kept only to locate translations.zip in startup and shutdown.
    pluginDir = directory;
    return true;
}

const std::string& ExplorerPlugin::name() const
{
    return pluginName;
}

bool ExplorerPlugin::startup(Mavrin::System::MessageDispatcher* messageDispatcher)
{
    // Every reply is posted through this pointer, so handlers rely on startup having run.
    dispatcher = messageDispatcher;
    {
        Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
        eventInfo->messageEvent += Poco::Delegate<ExplorerPlugin, MessagePtr, true>(this, &ExplorerPlugin::onMessage);
        // A refused registration trips the assertion instead of making startup return false.
        bool retval = dispatcher->registerService(this, eventInfo);
        poco_assert(retval);
    }
    // Missing translations are only traced; startup still succeeds.
    if (!Mavrin::PoManager()->addPoVfs(pluginDir + "translations.zip", "explorer"))
        Poco::Logger::root().trace("Failed to load Explorer translations");
    return true;
}

bool ExplorerPlugin::shutdown()
{
    // The copy job is stopped and joined first, so its thread does not run past shutdown.
    releaseCopyJob();
    if (!Mavrin::PoManager()->removePoVfs(pluginDir + "translations.zip"))
        Poco::Logger::root().error("Failed to remove Explorer translations");
    // Returns false when startup never set the dispatcher.
    return dispatcher && dispatcher->unregisterService(this);
}

void ExplorerPlugin::onMessage(const void* sender, MessagePtr& message)
{
    // The sender is taken to be a dispatcher. If it is null or not the deferred one, the message
    // is re-posted there, so handlers run only on the deferred path.
    const Mavrin::System::MessageDispatcher* from = static_cast<const Mavrin::System::MessageDispatcher*>(sender);
    if (!from || !from->isDeferred())
    {
        Mavrin::DeferredDispatcher()->postMessage(message);
        return;
    }
    try
    {
        // The catches below keep any exception from leaving onMessage; each is logged at error
        // level, and the request gets no reply.
        if (!processor.processOperation(message, true))
            answerUnknownOperation(message);
    }
    catch (Poco::Exception& e)
    {
        Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
        ls.error() << "onMessage" << " Caught UnHandled Poco::Exception : " << e.displayText() << ": " << e.className()
                   << " : " << e.message() << std::endl;
    }
    catch (std::exception& e)
    {
        Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
        ls.error() << "onMessage" << " Caught UnHandled std::exception : " << e.what() << std::endl;
    }
    catch (...)
    {
        Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
        ls.error() << "onMessage" << " Caught UnHandled Unknown Exception " << std::endl;
    }
}

bool ExplorerPlugin::onAuthenticationRole(MessagePtr& message, Mavrin::Data::AuthKey::AuthRole minimum)
{
    // Roles compare as ordered integers, so any role at or above the minimum passes; the source
    // test below works the same way.
    return message->getAuthRole() >= minimum;
}

bool ExplorerPlugin::onAuthenticationSource(MessagePtr& message, Mavrin::Data::AuthKey::AuthSource minimum)
{
    return message->getAuthSource() >= minimum;
}

void ExplorerPlugin::sendSyncResponse(MessagePtr& message, const std::string& body)
{
    // The request's Token goes into the reply so the proxy can match the waiting HTTP request. The
    // status is always 200; a failure is reported inside the XML.
    MessagePtr reply = Mavrin::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(body.data(), body.size());
    reply->source = pluginName;
    (*reply)["SyncProxyService"]["Token"] = (*message)["SyncProxyService"]["Token"];
    Mavrin::Util::MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    dispatcher->postMessage(reply);
}

void ExplorerPlugin::answerUnknownOperation(MessagePtr& message)
{
    // Only a request that waits for its answer gets one; messages from inside the system are dropped.
    if (!message->hasRow("SyncProxyService") || !(*message)["SyncProxyService"].hasField("Token"))
        return;
    // The translated text is HTML-escaped before it fills both the title and the paragraph; the
    // page's lang takes the current language tag.
    const std::string text = Mavrin::Util::htmlEscape(Mavrin::PoManager()->getTranslation("Unknown operation"));
    std::string page = "<!doctype html><html lang=\"" + Mavrin::PoManager()->languageTag() +
                       "\"><head><meta charset=\"utf-8\" /><title>" + text + "</title></head><body><p>" + text +
                       "</p></body></html>";
    MessagePtr reply = Mavrin::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(page.data(), page.size());
    reply->source = pluginName;
    (*reply)["SyncProxyService"]["Token"] = (*message)["SyncProxyService"]["Token"];
    Mavrin::Util::MessageUtil::addHTTPResponse(reply, 404, "text/html; charset=utf-8");
    dispatcher->postMessage(reply);
}

void ExplorerPlugin::answer(MessagePtr& message, const std::string& operation, bool success, const std::string& text)
{
    // Replies at once, outside any Answer; the gate and the admit steps use this when they end a
    // request themselves.
    sendSyncResponse(message, Mavrin::Util::HTTP::getXMLResult(operation, success, text));
}

ExplorerPlugin::Answer ExplorerPlugin::Answer::xml(const std::string& operation, bool success,
                                                   const std::string& text)
{
    // upload is false, so send takes the XML path and ignores allow and folder.
    return Answer{operation, Mavrin::Util::HTTP::getXMLResult(operation, success, text), false, false, std::string()};
}

void ExplorerPlugin::Answer::set(bool success, const std::string& result)
{
    // Each call rebuilds the XML under the stored operation name, so the body's last call decides
    // the answer.
    text = Mavrin::Util::HTTP::getXMLResult(operation, success, result);
}

ExplorerPlugin::Answer ExplorerPlugin::Answer::uploadCheck(bool allow, const std::string& text,
                                                           const std::string& folder)
{
    // The text goes out as the page as it is, not wrapped in XML.
    return Answer{"START_UPLOAD", text, true, allow, folder};
}

void ExplorerPlugin::send(MessagePtr& message, const Answer& reply)
{
    if (reply.upload)
        sendUploadAnswer(message, reply.allow, reply.text, reply.folder);
    else
        sendSyncResponse(message, reply.text);
}

void ExplorerPlugin::runOperation(MessagePtr& message, const Steps& steps, const Body& body)
{
    if (!passGate(message, steps.operation, steps.withGuestBranch))
        return;
    Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
    // A false admit has already answered the request, so nothing more is sent.
    if (steps.admit && !steps.admit(message, ls))
        return;
    // With FormFrom::Nothing the form stays empty; reading it from Body or Query happens outside
    // the guard.
    Poco::Net::HTMLForm form;
    if (steps.form == FormFrom::Body)
        Mavrin::Util::RequestForm::fromBody(message, form);
    else if (steps.form == FormFrom::Query)
        Mavrin::Util::RequestForm::fromQuery(message, form);
    // The default is the operation's failure with no text. A body that returns without calling
    // set, as handlers do on malformed input, sends exactly this.
    Answer reply = Answer::xml(steps.operation, false, "");
    // The guard logs under steps.handler; once it returns, reply holds whatever the body had set,
    // and that is sent.
    HandlerSupport::guarded(ls, steps.handler, [&]() { body(form, reply, ls); });
    send(message, reply);
}

void ExplorerPlugin::forwardToSharePlugin(MessagePtr& message)
{
    // The request is re-addressed and re-posted unchanged, apart from the upload check's rename,
    // so the share plug-in answers it instead of this one.
    message->destination =
        Mavrin::PluginManager()->isPluginNameLoaded("quorvalepro") ? "quorvalepro" : "quorvale";
    if (message->operation == "START_UPLOAD")
        message->operation = "START_GUEST_UPLOAD";
    dispatcher->postMessage(message);
}

bool ExplorerPlugin::passGate(MessagePtr& message, const std::string& operation, bool withGuestBranch)
{
    // Every request, guest or not, must come from at least SOURCE_WEB.
    if (!onAuthenticationSource(message, AuthKey::SOURCE_WEB))
    {
        logger().error("Authentication Failed.");
        answer(message, "Authentication Failed", false, tr("Bad Source"));
        return false;
    }
    // A guest request with no ALLOW field is one the share plug-in has not ruled on yet, so it is
    // forwarded. A nonzero ALLOW passes without the owner and profile checks.
    if (withGuestBranch && message->getAuthRole() == AuthKey::ROLE_GUEST)
    {
        Mavrin::Data::VariantRow& access = (*message)["GUESTACCESS"];
        if (!access.hasField("ALLOW"))
        {
            forwardToSharePlugin(message);
            return false;
        }
        if (access["ALLOW"].getInt() == 0)
        {
            // Silence would leave the core to end the upload with a success
            // status; ALLOW 0 has it refused with a reason, as the owner's.
            if (operation == "START_UPLOAD")
                sendUploadAnswer(message, false, "Upload into this directory not permitted", "");
            else
                answer(message, operation, false, "");
            return false;
        }
        return true;
    }
    // Non-guests land here, and so do guests when withGuestBranch is false; they need at least
    // ROLE_OWNER.
    if (!onAuthenticationRole(message, AuthKey::ROLE_OWNER))
    {
        logger().error("Authentication Failed.");
        answer(message, "Authentication Failed", false, tr("Bad Role"));
        return false;
    }
    // Even an owner is refused while no profile is logged in.
    if (!Mavrin::API::ProfileManager::isProfileLoggedIn())
    {
        logger().error("Profile Unavailable.");
        answer(message, "Profile Unavailable", false, tr("No Profile Available for Operation"));
        return false;
    }
    return true;
}

void ExplorerPlugin::releaseCopyJob()
{
    if (!copyJob)
        return;
    // Stop and then wait, so the thread has ended before reset destroys the job.
    copyJob->activity().stop();
    copyJob->activity().wait();
    copyJob.reset();
}

} // namespace Explorer
} // namespace Mavrin
