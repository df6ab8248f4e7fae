/*
 * Serves the owner-only core endpoints: listing, adding, re-passwording and deleting guest users,
 * plus shutdown and restart. serve checks in a fixed order: known endpoint, not from another site,
 * owner credentials through LoginGuard, then method. Only after all four checks pass does it touch
 * the guest store or the owner's callbacks. Form fields come from the request body, and form
 * endpoints answer with an XML result document alongside the matching status.
 */
#include "net/CoreEndpoints.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/NumberParser.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PluginManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/RequestForm.h"
#include "net/AnswerWriter.h"
#include "net/FrontRoutes.h"
#include "net/FrontContext.h"
#include "net/LoginGuard.h"
#include "net/RequestContext.h"

namespace Mavrin {
namespace Net {

namespace {

const char* const XML_TYPE = "text/xml; charset=utf-8";

// Wraps getXMLResult in an XML reply, so every form endpoint answers in one format with the HTTP
// status alongside.
Reply result(int status, const std::string& operation, bool success, const std::string& message)
{
    return AnswerWriter::text(status, Mavrin::Util::HTTP::getXMLResult(operation, success, message), XML_TYPE);
}

// Plug-ins keep rights by guest id: they drop them when told the guest is gone.
void announceDeletedGuest(int id)
{
    // One GUESTUSER_DELETED message goes to each loaded plug-in, posted through the deferred
    // dispatcher.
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
    // A missing, non-numeric, zero or negative id fails, so "0" and "-3" are refused with 400.
    return form.has("id") && Poco::NumberParser::tryParse(form.get("id"), id) && id > 0;
}

} // namespace

bool CoreEndpoints::known(const std::string& endpoint)
{
    return endpoint == "guestusers" || endpoint == "guestusers/add" || endpoint == "guestusers/password" ||
           endpoint == "guestusers/delete" || endpoint == "shutdown" || endpoint == "restart";
}

Reply CoreEndpoints::serve(FrontContext& context, const RequestContext& request)
{
    const std::string& endpoint = request.target.operation;
    if (!known(endpoint))
        return AnswerWriter::text(404, "Not Found");
    // The owner's endpoints never act for another site's page.
    if (request.fromOtherSite())
        return AnswerWriter::text(403, "Forbidden");

    const std::string& peer = request.clientIP;
    const LoginGuard::Verdict verdict = context.logins.checkOwner(peer, request.credentials);
    // A locked-out login gets the lockout reply with the seconds left, rather than a fresh
    // challenge.
    if (verdict == LoginGuard::LOCKED)
        return FrontRoutes::locked(context.logins.secondsLocked(peer, request.credentials.name));
    if (verdict != LoginGuard::OWNER)
        return AnswerWriter::challenge(CORE_REALM, "Authorization required.", "text/plain; charset=utf-8");

    const bool isGet = request.method == "GET" || request.method == "HEAD";
    const bool isPost = request.method == "POST";
    // The listing takes GET or HEAD only; every other endpoint takes POST only, and the 405 names
    // the allowed methods in Allow.
    if ((endpoint == "guestusers" && !isGet) || (endpoint != "guestusers" && !isPost))
    {
        Reply reply = AnswerWriter::text(405, "Method Not Allowed");
        reply.set("Allow", endpoint == "guestusers" ? "GET, HEAD" : "POST");
        return reply;
    }

    Mavrin::Data::GuestUserManager guests;
    if (endpoint == "guestusers")
    {
        std::string xml = "<users>";
        for (const boost::shared_ptr<Mavrin::Data::GuestUser>& user : guests.guestUserCollectionGet())
            xml += user->toXML();
        xml += "</users>";
        return AnswerWriter::text(200, xml, XML_TYPE);
    }

    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromText(request.body, form);

    if (endpoint == "shutdown" || endpoint == "restart")
    {
        // The reply is built before the owner's callback runs; an unset callback is skipped, and
        // the request is still answered as a success.
        Reply reply = result(200, endpoint, true, "");
        Poco::Logger::get("HTTPFront").information("The owner asked for " + endpoint + " from " + peer);
        const std::function<void()>& ask = endpoint == "shutdown" ? context.owner.shutdown : context.owner.restart;
        if (ask)
            ask();
        return reply;
    }
    if (endpoint == "guestusers/add")
    {
        const std::string name = form.get("name", "");
        const std::string password = form.get("password", "");
        // A guest may not take the owner's name, and an empty name or password is refused too.
        if (name.empty() || password.empty() || name == Mavrin::API::ProfileManager::getOwnerName())
        {
            return result(400, "add", false, "A guest needs a name (not the owner's) and a password.");
        }
        Mavrin::Data::GuestUser user(name, password);
        if (!guests.guestUserAdd(user))
        {
            return result(409, "add", false, "The guest could not be added.");
        }
        // On success the message is the new guest's id, read from the user after guestUserAdd.
        return result(200, "add", true, std::to_string(user.getId()));
    }
    int id = 0;
    if (!readId(form, id))
    {
        // substr(11) drops "guestusers/", so "guestusers/delete" reports its operation as
        // "delete".
        return result(400, endpoint.substr(11), false, "A guest id is needed.");
    }
    boost::shared_ptr<Mavrin::Data::GuestUser> user = guests.guestUserGet(id);
    if (!user)
    {
        return result(404, endpoint.substr(11), false, "No such guest.");
    }
    if (endpoint == "guestusers/password")
    {
        const std::string password = form.get("password", "");
        if (password.empty())
        {
            return result(400, "password", false, "A password is needed.");
        }
        // The name is kept and only the password is replaced, through a fresh user built with the
        // same id.
        Mavrin::Data::GuestUser changed(id, user->getName(), password);
        const bool done = guests.guestUserUpdate(changed);
        return result(done ? 200 : 500, "password", done, "");
    }
    const bool deleted = guests.guestUserDelete(id);
    // Plug-ins are told only when the delete succeeded.
    if (deleted)
        announceDeletedGuest(id);
    return result(deleted ? 200 : 500, "delete", deleted, "");
}

} // namespace Net
} // namespace Mavrin
