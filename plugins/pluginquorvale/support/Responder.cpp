/*
 * Builds answers to requests that came through the sync proxy and posts them to the dispatcher the
 * responder was constructed with. Each send method creates a new message for the sync proxy
 * service, sets the body, marks the plug-in as its source, copies the request's sync token, adds
 * the status and content type, and then posts it. The check methods answer the request themselves
 * whenever they fail. A handler that gets false from one of them must therefore return at once,
 * without sending a second answer.
 */
#include "support/Responder.h"

#include <utility>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "support/Log.h"
#include "support/PluginConstants.h"

namespace Mavrin {
namespace Quorvale {

Responder::Responder(Mavrin::System::MessageDispatcher& dispatcher, const std::string& pluginName)
    : m_dispatcher(dispatcher), m_pluginName(pluginName)
{
}

void Responder::post(const MessagePtr& message) const
{
    m_dispatcher.postMessage(message);
}

void Responder::copyToken(MessagePtr& answer, MessagePtr& request)
{
    (*answer)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        (*request)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN];
}

void Responder::sendSyncResponse(MessagePtr& request, const std::string& body) const
{
    MessagePtr answer =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    answer->setRawData(body.data(), body.size());
    answer->source = m_pluginName;
    // The token ties this answer to the request it belongs to.
    copyToken(answer, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, 200, Names::XmlContentType);
    m_dispatcher.postMessage(answer);
}

void Responder::sendSyncHTTPResponse(MessagePtr& request, std::string body, int status) const
{
    MessagePtr answer =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    // body was taken by value, so it is moved into the message rather than copied a second time.
    answer->setRawData(std::move(body));
    answer->source = m_pluginName;
    copyToken(answer, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, status, Names::HtmlContentType);
    m_dispatcher.postMessage(answer);
}

void Responder::sendMovedPermanently(MessagePtr& request, std::string body, const std::string& location) const
{
    MessagePtr answer =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    answer->setRawData(std::move(body));
    answer->source = m_pluginName;
    copyToken(answer, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, 301, Names::HtmlContentType);
    (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW]["Location"] = location;
    m_dispatcher.postMessage(answer);
}

void Responder::sendNoContent(MessagePtr& request) const
{
    MessagePtr answer = Mavrin::Util::MessageUtil::createNoContentAnswer(*request, m_pluginName);
    // An empty pointer means that no answer is due for this request, so nothing is posted.
    if (answer)
        m_dispatcher.postMessage(answer);
}

bool Responder::onAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthSource minimum)
{
    // The test relies on the order of the enum values: any source that ranks at or above minimum
    // passes.
    return message->getAuthSource() >= minimum;
}

bool Responder::onRoleAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthRole minimum)
{
    return message->getAuthRole() >= minimum;
}

bool Responder::checkWebSource(MessagePtr& request) const
{
    // Only a failure is logged and answered; a success sends nothing, and the caller goes on to
    // answer the request itself.
    if (onAuthentication(request, Mavrin::Data::AuthKey::SOURCE_WEB))
        return true;
    logger().error("Authentication Failed.");
    sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("Authentication Failed", false,
                                                               Mavrin::PoManager()->getTranslation("Bad Source")));
    return false;
}

bool Responder::checkOwner(MessagePtr& request) const
{
    // The failed check has already sent its answer, so this returns without answering again.
    if (!checkWebSource(request))
        return false;
    // The tests run in a fixed order: source, then role, then profile. Only the first one that
    // fails produces an answer.
    if (!onRoleAuthentication(request, Mavrin::Data::AuthKey::ROLE_OWNER))
    {
        logger().error("Authentication Failed.");
        sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("Authentication Failed", false,
                                                                   Mavrin::PoManager()->getTranslation("Bad Role")));
        return false;
    }
    // This test is global rather than per request: it asks whether any profile is logged in at
    // all.
    if (!Mavrin::API::ProfileManager::isProfileLoggedIn())
    {
        logger().error("Profile Unavailable.");
        sendSyncResponse(request,
                         Mavrin::Util::HTTP::getXMLResult(
                             "Profile Unavailable", false,
                             Mavrin::PoManager()->getTranslation("No Profile Available for Operation")));
        return false;
    }
    return true;
}

std::string Responder::clientAddress(MessagePtr& request)
{
    // A null request, or one without the request row, yields an empty address instead of an error.
    if (!request || !request->hasRow(Mavrin::Constants::HTTP_REQUEST_ROW))
        return std::string();
    Mavrin::Data::VariantRow& row = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW];
    // When both fields are present, the client IP is preferred over the host IP.
    if (row.hasField(Mavrin::Constants::HTTP_CLIENT_IP))
        return row[Mavrin::Constants::HTTP_CLIENT_IP].getString();
    if (row.hasField(Mavrin::Constants::HTTP_HOST_IP))
        return row[Mavrin::Constants::HTTP_HOST_IP].getString();
    return std::string();
}

} // namespace Quorvale
} // namespace Mavrin
