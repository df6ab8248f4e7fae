#include <exception>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Exception.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/VirtualFS.h"
#include "support/PluginConstants.h"
#include "plugin/QuorvalePlugin.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {



} // namespace

void QuorvalePlugin::onMessage(const void* sender, MessagePtr& message)
{
    const Mavrin::System::MessageDispatcher* from = static_cast<const Mavrin::System::MessageDispatcher*>(sender);
    if (!from || !from->isDeferred())
    {
        Mavrin::DeferredDispatcher()->postMessage(message);
        return;
    }

    try
    {
        if (message->operation.compare(0, 5, "share") == 0)
        {
            onGetShare(sender, message);
            return;
        }
        if (message->operation == Mavrin::Constants::GUESTUSER_DELETED)
        {
            onGuestUserDeleted(sender, message);
            return;
        }
        if (processor.processOperation(message, true))
            return;
        sendStaticFile(message);
    }
    catch (Poco::Exception& e)
    {
        Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
        ls.error() << "onMessage" << " Caught UnHandled Poco::Exception : " << e.what() << ": " << e.className()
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

void QuorvalePlugin::sendStaticFile(MessagePtr& request)
{
    if (resources->getArchive().empty())
        resources->setArchive(pluginDir + "resource.zip");

    const std::string& fileName = request->operation;
    if (fileName == "force_auth.gif" && request->getAuthRole() != Mavrin::Data::AuthKey::ROLE_GUEST &&
        !(*request)[Mavrin::Constants::HTTP_REQUEST_ROW].hasField(Mavrin::Constants::HTTP_CRED_INFO))
    {
        sendLoginChallenge(request);
        return;
    }

    MessagePtr answer = Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    std::string contentType = Mavrin::Util::HTTP::getHTTPContentType(fileName);
    std::ostringstream content;
    unsigned long long size = 0;
    try
    {
        resources->readFile(fileName, content, size);
        if (size > 0)
        {
            const std::string bytes = content.str();
            answer->setRawData(bytes.data(), bytes.size());
        }
        else
        {
            const std::string page = getErrorHTML("");
            answer->setRawData(page.data(), page.size());
            contentType = "text/html";
        }
    }
    catch (Mavrin::Exception& e)
    {
        const std::string page = getErrorHTML("");
        answer->setRawData(page.data(), page.size());
        contentType = "text/html";
        logger().error(e.message());
    }
    Responder::copyToken(answer, request);
    (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_CACHE_CONTROL] = std::string("max-age=1800");
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, 200, contentType);
    dispatcher->postMessage(answer);
}

void QuorvalePlugin::sendLoginChallenge(MessagePtr& request)
{
    MessagePtr answer = Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    answer->source = pluginName;
    const std::string page = getErrorHTML("Invalid Authorization to Access Page");
    answer->setRawData(page.data(), page.size());
    Responder::copyToken(answer, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, 200, Names::HtmlContentType);
    (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_AUTHENTICATION_REALM] = getProductName() + " Quorvale";
    dispatcher->postMessage(answer);
}

bool QuorvalePlugin::onAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthSource minimum)
{
    return Responder::onAuthentication(message, minimum);
}

bool QuorvalePlugin::onRoleAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthRole minimum)
{
    return Responder::onRoleAuthentication(message, minimum);
}

bool QuorvalePlugin::checkOwner(MessagePtr& request)
{
    return Responder(*dispatcher, pluginName).checkOwner(request);
}

void QuorvalePlugin::sendSyncResponse(MessagePtr& request, const std::string& body)
{
    Responder(*dispatcher, pluginName).sendSyncResponse(request, body);
}

} // namespace Quorvale
} // namespace Mavrin
