/*
 * Resolves a guest's request for a share by name in fixed steps: lookup, expiry, whether a login
 * is needed, login, write right and boundary. Each failure returns early with its reason, keeping
 * the share once the lookup has found it. The login step hands over to ShareLogin, which may
 * already have answered the request.
 */
#include "shares/ShareResolver.h"

#include <string>

#include "shares/ShareLogin.h"
#include "shares/ShareValidity.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"

namespace Mavrin {
namespace Quorvale {

ShareResolver::ShareResolver(const boost::shared_ptr<QuorvaleDB>& db, ShareLogin& login) : m_db(db), m_login(login)
{
}

ShareResolver::Resolution ShareResolver::resolve(MessagePtr& request, const std::string& shareName) const
{
    // The defaults ask for a login on private shares only and check expiry.
    return resolve(request, shareName, Options());
}

ShareResolver::Resolution ShareResolver::resolve(MessagePtr& request, const std::string& shareName,
                                                 const Options& options) const
{
    Resolution resolution;
    // Resolution starts as UNKNOWN_SHARE, so these early returns need no failure set.
    if (shareName.empty())
        return resolution;
    resolution.share = m_db->getShareByName(shareName);
    if (!resolution.share)
        return resolution;
    const Quorvale& share = *resolution.share;
    // The current time is read once per call; hasExpired throws for a validity that does not
    // parse.
    if (options.checkExpiry && ShareValidity::hasExpired(share.validityperiod, ShareValidity::now()))
    {
        resolution.failure = EXPIRED;
        return resolution;
    }

    // Only 0 is private; any other value of allowpublicaccess is public.
    const bool isPrivate = share.allowpublicaccess == 0;
    bool login = isPrivate;
    if (options.login == ALWAYS)
        login = true;
    else if (options.login == WITH_CREDENTIALS)
    {
        login = ShareLogin::sentCredentials(request);
        // A public share without credentials goes on with no login and guestId -1.
        if (!login && isPrivate)
        {
            resolution.failure = NO_CREDENTIALS;
            return resolution;
        }
    }
    if (login)
    {
        // -1 here means ShareLogin has already answered the request with its challenge.
        resolution.guestId = m_login.getShareUserID(resolution.share, request);
        if (resolution.guestId == -1)
        {
            resolution.failure = LOGIN_ANSWERED;
            return resolution;
        }
        // A guest logged into a public share, as ALWAYS asks, never gets write.
        resolution.write = isPrivate && m_db->hasWriteAccessForShare(resolution.guestId, share.shareid);
    }
    // The boundary is set only on success, from the share's stored folder.
    resolution.boundary.emplace(share.sharelocation);
    resolution.failure = NONE;
    return resolution;
}

} // namespace Quorvale
} // namespace Mavrin
