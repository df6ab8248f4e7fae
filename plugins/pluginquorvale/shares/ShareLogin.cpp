#include "shares/ShareLogin.h"

#include <string>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/Util/MessageUtil.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "support/ErrorPages.h"
#include "support/PluginConstants.h"
#include "support/Product.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// A field's text, "" when the row lacks it.
std::string requestText(ShareLogin::MessagePtr& request, const std::string& field)
{
    Mavrin::Data::VariantRow& row = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW];
    if (!row.hasField(field) || row[field].isNull())
        return std::string();
    return row[field].getString();
}

} // namespace

ShareLogin::ShareLogin(const Responder& responder, const ErrorPages& errorPages,
                       const boost::shared_ptr<QuorvaleDB>& db, AddressAttempts::Clock clock)
    : m_responder(responder), m_errorPages(errorPages), m_db(db), m_attempts(5, 60, 600, clock)
{
}

int ShareLogin::getShareUserID(boost::shared_ptr<Quorvale> share, MessagePtr& request)
{
    if (request->getAuthRole() == Mavrin::Data::AuthKey::ROLE_GUEST)
    {
        const int id = Mavrin::API::GuestUserManager::getGuestUserID(request->getAuthUser());
        if (id != -1 && m_db->checkCredentials(share->shareid, id))
            return id;
    }

    const bool hasCredentials =
        (*request)[Mavrin::Constants::HTTP_REQUEST_ROW].hasField(Mavrin::Constants::HTTP_CRED_INFO);
    if (hasCredentials)
    {
        int userId = -1;
        if (m_db->checkCredentials(share->shareid, requestText(request, Mavrin::Constants::HTTP_CRED_INFO), userId))
            return userId;
    }

    MessagePtr challenge =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    challenge->source = m_responder.pluginName();
    const std::string page = m_errorPages.getErrorHTML("Invalid Authorization to Access Page");
    challenge->setRawData(page.data(), page.size());
    Responder::copyToken(challenge, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(challenge, 200, Names::HtmlContentType);
    (*challenge)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_AUTHENTICATION_REALM] =
        getProductName() + " Quorvale";
    m_responder.post(challenge);
    if (hasCredentials)
        m_attempts.addAttempt(Responder::clientAddress(request));
    return -1;
}

} // namespace Quorvale
} // namespace Mavrin
