/*
 * Answers the owner's requests for the plugin status, the showgs flag, the custom header mode and
 * the e-mailed share links. Each handler first passes the request through m_responder.checkOwner
 * and stops without any reply when that refuses. Otherwise it reads its form from the query (from
 * the body for the e-mail), reads or writes settings in m_db, and sends exactly one synchronous
 * reply. Handlers that read form fields catch the Poco exceptions a missing field throws and still
 * reply, with a default: a false result, an empty link or an e-mail status of 0.
 */
#include <string>

#include <boost/shared_ptr.hpp>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/NumberFormatter.h>

#include "Mavrin/API/EmailManager.h"
#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/HostDefaults.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "support/PluginConstants.h"
#include "shares/Shares.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/QuorvaleDB.h"
#include "Mavrin/Util/XmlText.h"
#include "support/Product.h"
#include "support/WebText.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// Separates the paragraphs of the e-mail body: two CRLF line ends leave one empty line between
// them.
const char* const BlankLine = "\r\n\r\n";


// The share's part of a link encoded on its own: a name with "?" or "#"
// would otherwise end the path there.
std::string shareLink(const std::string& shareName)
{
    return WebText::encodePath(shareName) + "/";
}

// A failed e-mail status with a reason; the reason goes in as given, without escaping, and the
// callers here pass fixed text only.
std::string emailStatus(const std::string& reason)
{
    return "<emailstatus><status>0</status><reason>" + reason + "</reason></emailstatus>";
}

} // namespace

void Shares::onGetStatus(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    m_responder.sendSyncResponse(request, "<systemstatus><status><version>" + Names::PluginVersion + "</version></status></systemstatus>");
}

void Shares::onShowGS(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    // An unset value reads as shown; any stored text other than TRUE_VALUE reads as hidden.
    const bool shown = m_db->getConfigValue("quorvale", "showgs", Mavrin::Defaults::TRUE_VALUE) == Mavrin::Defaults::TRUE_VALUE;
    m_responder.sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("showgs", shown, ""));
}

void Shares::onSetShowGS(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
    // Starts as false, so a missing or non-numeric show field, caught below, still gets a reply.
    std::string answer = Mavrin::Util::HTTP::getXMLResult("setshowgs", false, "");
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    try
    {
        // Any non-zero number shows and 0 hides; e.g. show=2 stores TRUE_VALUE.
        const int show = Mavrin::Util::RequestForm::toNumber(form["show"]);
        m_db->setConfigValue("quorvale", "showgs", show != 0 ? Mavrin::Defaults::TRUE_VALUE : Mavrin::Defaults::FALSE_VALUE);
        answer = Mavrin::Util::HTTP::getXMLResult("setshowgs", true, "");
    }
    catch (Poco::Exception& e)
    {
        ls.error() << "onSetShowGS" << " - Caught unhandled Poco exception [" << e.message() << "]" << std::endl;
    }
    m_responder.sendSyncResponse(request, answer);
}

void Shares::onGetCustomHeader(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    // The stored mode is whatever the owner sent; escaped so the document stays well-formed.
    const std::string mode = m_db->getConfigValue("CUSTOMHEADER", "ENABLED", "DEFAULT_IMAGE");
    // DEFAULT_IMAGE is the mode reported when none has been stored.
    m_responder.sendSyncResponse(request, "<configitems><configitem><customheader>" + Mavrin::Util::xmlEscape(mode) +
                                  "</customheader></configitem></configitems>");
}

void Shares::onSetCustomHeader(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    try
    {
        // The text is stored unchecked; when the customheader field is missing nothing is stored,
        // yet the reply below still reports success.
        m_db->setConfigValue("CUSTOMHEADER", "ENABLED", form["customheader"]);
    }
    catch (Poco::NotFoundException&)
    {
    }
    m_responder.sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("setcustomheader", true, ""));
}

void Shares::onGetPrivateURLForEmail(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    std::string address;
    // When no private address is found, the error is logged and the loopback address is used
    // instead.
    if (!Mavrin::Util::getPrivateIPAddress(address))
    {
        logger().error("Unable to get Private IP Address of this peer");
        address = "127.0.0.1";
    }
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    std::string answer;
    try
    {
        std::string url = Mavrin::API::ProfileManager::isHTTPS() ? "https://" : "http://";
        url += address + ":" + Poco::NumberFormatter::format(Mavrin::API::ProfileManager::getHTTPPort());
        // The share name is trimmed before encoding, so surrounding spaces never reach the link.
        url += shareURL() + shareLink(Mavrin::Util::trim(form["sharename"]));
        answer = url;
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.what());
    }
    // An empty reply means the link could not be built, for instance when sharename is missing.
    m_responder.sendSyncResponse(request, answer);
}

void Shares::onGetURLForEmail(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    std::string answer;
    try
    {
        // The same link as the private one, but rooted at the public base URL instead of scheme,
        // address and port.
        answer = Mavrin::Util::getPublicBaseURL() + shareURL() + shareLink(Mavrin::Util::trim(form["sharename"]));
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.what());
    }
    m_responder.sendSyncResponse(request, answer);
}

void Shares::onSendShareToEmail(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    // Status 0 with no reason is the reply when a field is missing or, for a private share, the id
    // matches no guest; no mail is sent then.
    std::string answer = "<emailstatus><status>0</status></emailstatus>";
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromBody(request, form);
    try
    {
        const std::string message = form["message"];
        const std::string from = form["from"];
        // Checks run in a fixed order and the first failing one answers alone: sender name, share
        // name present, recipient, reply address, then the guest id for a private share.
        if (!Mavrin::Util::isAlphaSpace(from))
        {
            m_responder.sendSyncResponse(request, emailStatus("Only letters [A-z] and Space are allowed in Your Name Field"));
            return;
        }
        form.get("sharename"); // required, though the mail does not name the share
        const std::string to = form["toemailid"];
        if (!Mavrin::Util::isEmailID(to))
        {
            m_responder.sendSyncResponse(request, emailStatus("Invalid Email ID"));
            return;
        }
        const std::string replyTo = form["replyto"];
        if (!Mavrin::Util::isEmailID(replyTo))
        {
            m_responder.sendSyncResponse(request, emailStatus("From Email ID is invalid"));
            return;
        }
        const std::string url = form["url"];
        // Only the exact text true makes the share public; any other value asks for a guest id.
        const bool isPublic = form["publicshare"] == "true";

        boost::shared_ptr<Mavrin::Data::GuestUser> guest;
        if (!isPublic)
        {
            const std::string userId = form["userid"];
            if (!Mavrin::Util::isNumeric(userId))
            {
                m_responder.sendSyncResponse(request, emailStatus("Invalid User ID"));
                return;
            }
            // Without a guest manager no guest is found, so a private share sends nothing.
            if (m_guests)
                guest = m_guests->guestUserGet(Mavrin::Util::RequestForm::toNumber(userId));
        }

        if (isPublic || guest)
        {
            const std::string product = getProductName();
            // The sender's name is cut to six characters in the subject; e.g. abcdefgh becomes
            // abcdef... while abc stays abc.
            std::string subject = from.size() > 6 ? from.substr(0, 6) + "..." : from;
            subject += " has shared files with you through " + product + " Quorvale";

            std::string body = from + " has shared some files for you through " + product + " Quorvale at: " +
                               BlankLine + url + BlankLine;
            // Only a private share's mail names the guest account to log in with.
            if (!isPublic)
                body += std::string("Use the following username to access the files:") + BlankLine + "Username: " +
                        guest->getName() + BlankLine;
            body += from + " has also sent the following message: " + BlankLine + message + BlankLine;

            // Reason reported when sending fails, unless sendEmail writes another into error; it
            // is escaped before going into the reply.
            std::string error = "Failed to send email via server";
            if (Mavrin::API::EmailManager::sendEmail(from, to, subject, body, replyTo, error))
                answer = "<emailstatus><status>1</status><reason></reason></emailstatus>";
            else
                answer = "<emailstatus><status>0</status><reason>" + Mavrin::Util::xmlEscape(error) + "</reason></emailstatus>";
        }
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.what());
    }
    m_responder.sendSyncResponse(request, answer);
}

} // namespace Quorvale
} // namespace Mavrin
