#ifndef MAVRIN_QUORVALE_SHARELOGIN_H
#define MAVRIN_QUORVALE_SHARELOGIN_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "shares/AddressAttempts.h"
#include "support/Responder.h"

namespace Mavrin {
namespace Quorvale {

class ErrorPages;
class Quorvale;
class QuorvaleDB;

// A guest's way into a private share: the guest the front found for the
// request's credentials, checked against the share's rights; wrong passwords
// are counted per client address.
class ShareLogin
{
public:
    typedef Responder::MessagePtr MessagePtr;

    ShareLogin(const Responder& responder, const ErrorPages& errorPages, const boost::shared_ptr<QuorvaleDB>& db,
               AddressAttempts::Clock clock);

    // The guest user id admitted to the share, or -1 once the credential
    // challenge has answered the request.
    int getShareUserID(boost::shared_ptr<Quorvale> share, MessagePtr& request);

    // Bad share logins, by client address.
    AddressAttempts& attempts() { return m_attempts; }

    // The page sent with the challenge: the share is private and how to log
    // in again; with a guest's name, that the share was not shared with that guest.
    static std::string challengePage(const std::string& refusedGuest);
    // The request came with credentials: a guest the front admitted, or a
    // password it could not match.
    static bool sentCredentials(const MessagePtr& request);

private:
    ShareLogin(const ShareLogin&) = delete;
    ShareLogin& operator=(const ShareLogin&) = delete;

    const Responder& m_responder;
    const ErrorPages& m_errorPages;
    boost::shared_ptr<QuorvaleDB> m_db;
    AddressAttempts m_attempts;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
