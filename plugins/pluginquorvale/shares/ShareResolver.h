#ifndef MAVRIN_QUORVALE_SHARERESOLVER_H
#define MAVRIN_QUORVALE_SHARERESOLVER_H

#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "support/GuestPaths.h"
#include "support/Responder.h"

namespace Mavrin {
namespace Quorvale {

class Quorvale;
class QuorvaleDB;
class ShareLogin;

// What a guest's request for a share by name comes to: the share, the guest
// it was admitted as, the guest's write right and the share's boundary, or
// why it went no further. Every guest entry to a share (the share pages,
// the WebDAV check, the upload check and the upload report) resolves
// through here and only turns a failure into its own answer.
class ShareResolver
{
public:
    typedef Responder::MessagePtr MessagePtr;

    enum Failure
    {
        NONE,
        UNKNOWN_SHARE,  // no name, or no share of that name
        EXPIRED,        // its validity has passed
        LOGIN_ANSWERED, // the credential challenge has answered the request
        NO_CREDENTIALS, // a private share, and no credentials to try (nothing was answered)
    };

    // When the guest must log in.
    enum Login
    {
        // A public share is open to anyone: the pages and WebDAV.
        PRIVATE_SHARES,
        // Always: an upload is written by a known guest only, public share or not.
        ALWAYS,
        // Only with credentials, and a private share needs them: the upload
        // report, whose challenge nobody would wait for.
        WITH_CREDENTIALS,
    };

    struct Options
    {
        Login login = PRIVATE_SHARES;
        // The upload report records an upload its check admitted, even when
        // the share has expired since.
        bool checkExpiry = true;
    };

    struct Resolution
    {
        Failure failure = UNKNOWN_SHARE;
        // Set from the lookup on: an expired share is named in some answers.
        boost::shared_ptr<Quorvale> share;
        // -1 for nobody logged in (a public share).
        int guestId = -1;
        // Only a guest of a private share writes, and only with the share's write right.
        bool write = false;
        // Set once resolved.
        std::optional<GuestPaths::ShareBoundary> boundary;

        bool resolved() const { return failure == NONE; }
    };

    ShareResolver(const boost::shared_ptr<QuorvaleDB>& db, ShareLogin& login);

    // Throws Poco::SyntaxException for a share whose validity does not parse.
    Resolution resolve(MessagePtr& request, const std::string& shareName, const Options& options) const;
    // With the default options.
    Resolution resolve(MessagePtr& request, const std::string& shareName) const;

private:
    boost::shared_ptr<QuorvaleDB> m_db;
    ShareLogin& m_login;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
