/*
 * Decides which guest a request reaches a private share as, and answers with a login challenge
 * when it reaches it as none. getShareUserID takes the guest the front admitted for the request's
 * credentials and keeps it only when the store lists that guest for the share. Otherwise it posts
 * a page built by challengePage, carrying an authentication realm and the request's token, and
 * returns -1. Only credentials that the front matched to no guest and no owner count as a bad
 * login, recorded per client address in m_attempts.
 */
#include "shares/ShareLogin.h"

#include <string>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/XmlText.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "support/ErrorPages.h"
#include "support/PageHead.h"
#include "support/PluginConstants.h"
#include "support/Product.h"

namespace Mavrin {
namespace Quorvale {

namespace {

std::string translated(const std::string& text)
{
    // Every text shown on the challenge page goes through the translation manager first.
    return Mavrin::PoManager()->getTranslation(text);
}

} // namespace

// From AddressAttempts' parameters: 5 wrong passwords within 60 seconds lock the address for 600
// seconds.
ShareLogin::ShareLogin(const Responder& responder, const ErrorPages& errorPages,
                       const boost::shared_ptr<QuorvaleDB>& db, AddressAttempts::Clock clock)
    : m_responder(responder), m_errorPages(errorPages), m_db(db), m_attempts(5, 60, 600, clock)
{
}

std::string ShareLogin::challengePage(const std::string& refusedGuest)
{
    const std::string product = getProductName();
    std::string page;
    PageHead::html(page);
    page += "<head>";
    PageHead::title(page, "Mavrin - Quorvale Login");
    page += PageHead::ICON;
    page += PageHead::VIEWPORT;
    page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
    page += baseURL();
    page += "/quorvalepro.css\" /></head><body>";
    page += "<!-- MESSAGE:Invalid Authorization to Access Page-->";
    PageHead::wrappers(page);
    PageHead::logoLink(page, "mavrin_quorvale_logo", "/ui/guest/index.html", product, "");
    page += "</div>";
    page += "<main><div id=\"quorvale_box\" class=\"private_share\"><h1>";
    // Translations are escaped before they go into the HTML, the same as the guest name below.
    page += Mavrin::Util::htmlEscape(translated("This share is private."));
    page += "</h1><p>";
    if (refusedGuest.empty())
    {
        page += Mavrin::Util::htmlEscape(translated("Log in with the name and password the owner gave you."));
    }
    else
    {
        std::string text = translated("This share was not shared with the guest \"%s\".");
        // Only the first "%s" is replaced; a translation without one shows no name.
        const std::string::size_type mark = text.find("%s");
        if (mark != std::string::npos)
            text.replace(mark, 2, refusedGuest);
        page += Mavrin::Util::htmlEscape(text);
        page += "</p><p>";
        page += Mavrin::Util::htmlEscape(translated("Log in as a guest it was shared with to open it."));
    }
    // An empty address reloads the page, which asks for the login again.
    page += "</p><p><a href=\"\">";
    page += Mavrin::Util::htmlEscape(translated("Log in again"));
    page += "</a></p></div></main></div></div></body></html>";
    return page;
}

bool ShareLogin::sentCredentials(const MessagePtr& request)
{
    // A guest role means the front matched the credentials; the credentials field with any other
    // role means they were sent but did not match.
    return request->getAuthRole() == Mavrin::Data::AuthKey::ROLE_GUEST ||
           (*request)[Mavrin::Constants::HTTP_REQUEST_ROW].hasField(Mavrin::Constants::HTTP_CRED_INFO);
}

int ShareLogin::getShareUserID(boost::shared_ptr<Quorvale> share, MessagePtr& request)
{
    // The front has checked any credentials already (no password is checked
    // here): a right guest password arrives as a guest login, anything else
    // that came with credentials was wrong.
    std::string refusedGuest;
    if (request->getAuthRole() == Mavrin::Data::AuthKey::ROLE_GUEST)
    {
        // -1 stands for a name the guest manager does not know.
        const int id = Mavrin::API::GuestUserManager::getGuestUserID(request->getAuthUser());
        if (id != -1 && m_db->checkCredentials(share->shareid, id))
            return id;
        // A known guest without a right to this share is named on the page rather than counted as
        // a bad login.
        if (id != -1)
            refusedGuest = request->getAuthUser();
    }

    MessagePtr challenge =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    challenge->source = m_responder.pluginName();
    const std::string page = challengePage(refusedGuest);
    challenge->setRawData(page.data(), page.size());
    // The challenge carries the request's token so that it answers this request.
    Responder::copyToken(challenge, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(challenge, 200, Names::HtmlContentType);
    (*challenge)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_AUTHENTICATION_REALM] =
        getProductName() + " Quorvale";
    m_responder.post(challenge);
    // Only a wrong password is a bad login: not a guest (or the owner) whose
    // password was right for a share not given to them.
    const bool wrongPassword =
        (*request)[Mavrin::Constants::HTTP_REQUEST_ROW].hasField(Mavrin::Constants::HTTP_CRED_INFO) &&
        refusedGuest.empty() && request->getAuthRole() != Mavrin::Data::AuthKey::ROLE_OWNER &&
        request->getAuthRole() != Mavrin::Data::AuthKey::ROLE_GUEST;
    if (wrongPassword)
        m_attempts.addAttempt(Responder::clientAddress(request));
    return -1;
}

} // namespace Quorvale
} // namespace Mavrin
