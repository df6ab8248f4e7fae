/*
 * Receives every message and answers names that no handler takes. Messages not delivered by the
 * deferred dispatcher are reposted to it, so handling happens only in a deferred delivery. Special
 * names are routed first: the share-page prefix, guest deletion, lane-job completion and finished
 * pictures. Then comes the operation table, and any name left over is served from the resource
 * archive. Exceptions from every route are logged and swallowed.
 */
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
#include "pictures/Pictures.h"
#include "shares/ShareLogin.h"
#include "shares/Shares.h"
#include "support/Product.h"
#include "support/LaneJobs.h"
#include "support/Responder.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

void QuorvalePlugin::onMessage(const void* sender, MessagePtr& message)
{
    const Mavrin::System::MessageDispatcher* from = static_cast<const Mavrin::System::MessageDispatcher*>(sender);
    // A null sender counts as not deferred. The message is reposted unchanged and handled when it
    // arrives again from the deferred dispatcher.
    if (!from || !from->isDeferred())
    {
        Mavrin::DeferredDispatcher()->postMessage(message);
        return;
    }

    try
    {
        // Prefix match on the first five characters: "sharepage" matches, "sendsharetoemail" does
        // not, and shorter names never match.
        if (message->operation.compare(0, 5, "share") == 0)
        {
            onGetShare(sender, message);
            return;
        }
        if (message->operation == Mavrin::Constants::GUESTUSER_DELETED)
        {
            if (m_shares)
                m_shares->onGuestUserDeleted(sender, message);
            return;
        }
        if (message->operation == LaneJobsDoneOperation)
        {
            if (m_laneJobs)
                m_laneJobs->resume();
            return;
        }
        if (message->operation == Pictures::PicturesMadeOperation)
        {
            if (m_pictures)
                m_pictures->onPicturesMade(sender, message);
            return;
        }
        if (m_processor.processOperation(message, true))
            return;
        // Any name the table lacks is taken as a file name, so an unknown operation gets the
        // archive's 404 page.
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
    // Set lazily as well, in case no archive was set before this request.
    if (m_resources->getArchive().empty())
        m_resources->setArchive(m_pluginDir + "resource.zip");

    const std::string& fileName = request->operation;
    // Only the challenge file checks credentials; when they were sent it is served like any other
    // file.
    if (fileName == "force_auth.gif" && !ShareLogin::sentCredentials(request))
    {
        sendLoginChallenge(request);
        return;
    }

    MessagePtr answer = Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    std::string contentType = Mavrin::Util::HTTP::getHTTPContentType(fileName);
    std::ostringstream content;
    unsigned long long size = 0;
    // A name the archive lacks is missing: 404, and not kept by caches.
    bool found = false;
    try
    {
        m_resources->readFile(fileName, content, size);
        // An empty file counts as missing and gets the 404 page.
        if (size > 0)
        {
            const std::string bytes = content.str();
            answer->setRawData(bytes.data(), bytes.size());
            found = true;
        }
    }
    catch (Mavrin::Exception& e)
    {
        logger().error(e.message());
    }
    if (!found)
    {
        // An empty message gives the fixed missing-share page.
        const std::string page = getErrorHTML("");
        answer->setRawData(page.data(), page.size());
        contentType = "text/html";
    }
    // The request's token is copied so the answer reaches the right request.
    Responder::copyToken(answer, request);
    (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_CACHE_CONTROL] =
        std::string(found ? "max-age=1800" : "no-store");
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, found ? 200 : 404, contentType);
    m_dispatcher->postMessage(answer);
}

void QuorvalePlugin::sendLoginChallenge(MessagePtr& request)
{
    MessagePtr answer = Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    // Unlike static files, the challenge sets the plug-in as the answer's source.
    answer->source = m_pluginName;
    const std::string page = getErrorHTML("Invalid Authorization to Access Page");
    answer->setRawData(page.data(), page.size());
    Responder::copyToken(answer, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, 200, Names::HtmlContentType);
    (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_AUTHENTICATION_REALM] = getProductName() + " Quorvale";
    m_dispatcher->postMessage(answer);
}

bool QuorvalePlugin::processOperation(MessagePtr& message)
{
    // The table step alone: no deferred repost, no prefix routes and no static-file fallback.
    return m_processor.processOperation(message, true);
}

} // namespace Quorvale
} // namespace Mavrin
