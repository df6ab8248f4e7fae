#include "net/CoreEndpoints.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/NumberParser.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/Misc/AppRunner.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PluginManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "net/AnswerWriter.h"
#include "net/FrontContext.h"
#include "net/FrontRequestHandler.h"
#include "net/LoginGuard.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

namespace {

const char* const XML_TYPE = "text/xml; charset=utf-8";

void sendResult(FrontContext& context, Poco::Net::HTTPServerResponse& response, int status,
                const std::string& operation, bool success, const std::string& message, ResponseRecord& record)
{
    AnswerWriter::sendText(context, response, status, Mavrin::Util::HTTP::getXMLResult(operation, success, message),
                           record, XML_TYPE);
}

// Plug-ins keep rights by guest id: they drop them when told the guest is gone.
void announceDeletedGuest(int id)
{
    for (const std::string& plugin : Mavrin::PluginManager()->loadedPluginNames())
    {
        boost::shared_ptr<Mavrin::Data::Message> notice =
            Mavrin::Util::MessageUtil::createNewMessage(plugin, Mavrin::Constants::GUESTUSER_DELETED);
        (*notice)[Mavrin::Constants::GUESTUSER_ROW][Mavrin::Constants::GUESTUSER_ID] = Mavrin::Data::VariantField(id);
        Mavrin::DeferredDispatcher()->postMessage(notice);
    }
}

bool readId(const Poco::Net::HTMLForm& form, int& id)
{
    return form.has("id") && Poco::NumberParser::tryParse(form.get("id"), id) && id > 0;
}

} // namespace

void CoreEndpoints::serve(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                          Poco::Net::HTTPServerResponse& response, const RequestTarget& target,
                          ResponseRecord& record)
{
    const std::string& endpoint = target.operation;
    const bool known = endpoint == "guestusers" || endpoint == "guestusers/add" ||
                       endpoint == "guestusers/password" || endpoint == "guestusers/delete" ||
                       endpoint == "shutdown" || endpoint == "restart";
    // Refusals read the unused body first, so that the connection carries the next request.
    if (!known)
    {
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::sendText(context, response, 404, "Not Found", record);
        return;
    }

    const std::string peer = request.clientAddress().host().toString();
    const LoginGuard::Verdict verdict = context.logins.checkOwner(peer, readCredentials(request));
    if (verdict == LoginGuard::LOCKED)
    {
        response.set("Retry-After", std::to_string(context.config.loginLockSeconds));
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::sendText(context, response, 429, "Too many failed logins; try again later.", record);
        return;
    }
    if (verdict != LoginGuard::OWNER)
    {
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::sendChallenge(context, response, CORE_REALM, "Authorization required.",
                                    "text/plain; charset=utf-8", record);
        return;
    }

    const bool isGet = request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET ||
                       request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
    const bool isPost = request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST;
    if ((endpoint == "guestusers" && !isGet) || (endpoint != "guestusers" && !isPost))
    {
        response.set("Allow", endpoint == "guestusers" ? "GET, HEAD" : "POST");
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::sendText(context, response, 405, "Method Not Allowed", record);
        return;
    }

    Mavrin::Data::GuestUserManager guests;
    if (endpoint == "guestusers")
    {
        std::string xml = "<users>";
        for (const boost::shared_ptr<Mavrin::Data::GuestUser>& user : guests.guestUserCollectionGet())
            xml += user->toXML();
        xml += "</users>";
        AnswerWriter::sendText(context, response, 200, xml, record, XML_TYPE);
        return;
    }

    std::string body;
    if (!FrontRequestHandler::readBody(request, context.config.maxFormBytes, body))
    {
        response.setKeepAlive(false);
        AnswerWriter::sendText(context, response, 413, "Request Entity Too Large", record);
        return;
    }
    Poco::Net::HTTPRequest formRequest(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + body);
    Poco::Net::HTMLForm form(formRequest);

    if (endpoint == "shutdown" || endpoint == "restart")
    {
        sendResult(context, response, 200, endpoint, true, "", record);
        Poco::Logger::get("HTTPFront").information("The owner asked for " + endpoint + " from " + peer);
        if (endpoint == "shutdown")
            Mavrin::requestShutdown();
        else
            Mavrin::requestRestart();
        return;
    }
    if (endpoint == "guestusers/add")
    {
        const std::string name = form.get("name", "");
        const std::string password = form.get("password", "");
        if (name.empty() || password.empty() || name == Mavrin::API::ProfileManager::getOwnerName())
        {
            sendResult(context, response, 400, "add", false, "A guest needs a name (not the owner's) and a password.",
                       record);
            return;
        }
        Mavrin::Data::GuestUser user(name, password);
        if (!guests.guestUserAdd(user))
        {
            sendResult(context, response, 409, "add", false, "The guest could not be added.", record);
            return;
        }
        sendResult(context, response, 200, "add", true, std::to_string(user.getId()), record);
        return;
    }
    int id = 0;
    if (!readId(form, id))
    {
        sendResult(context, response, 400, endpoint.substr(11), false, "A guest id is needed.", record);
        return;
    }
    boost::shared_ptr<Mavrin::Data::GuestUser> user = guests.guestUserGet(id);
    if (!user)
    {
        sendResult(context, response, 404, endpoint.substr(11), false, "No such guest.", record);
        return;
    }
    if (endpoint == "guestusers/password")
    {
        const std::string password = form.get("password", "");
        if (password.empty())
        {
            sendResult(context, response, 400, "password", false, "A password is needed.", record);
            return;
        }
        Mavrin::Data::GuestUser changed(id, user->getName(), password);
        const bool done = guests.guestUserUpdate(changed);
        sendResult(context, response, done ? 200 : 500, "password", done, "", record);
        return;
    }
    const bool deleted = guests.guestUserDelete(id);
    if (deleted)
        announceDeletedGuest(id);
    sendResult(context, response, deleted ? 200 : 500, "delete", deleted, "", record);
}

} // namespace Net
} // namespace Mavrin
