#ifndef MAVRIN_QUORVALE_UPLOADS_H
#define MAVRIN_QUORVALE_UPLOADS_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "shares/ShareResolver.h"
#include "shares/ShareSizes.h"
#include "support/Responder.h"

namespace Mavrin {
namespace Data {
class GuestUserManager;
}

namespace Quorvale {

class ErrorPages;
class LaneJobs;
class QuorvaleDB;
class ShareLogin;

// The core's questions before it writes into a share: may this upload
// ("START_UPLOAD", "FINISH_UPLOAD") or this WebDAV request go ahead, and
// where to.
class Uploads
{
public:
    typedef Responder::MessagePtr MessagePtr;

    // guests may be null; the shares' sizes are counted as jobs.
    Uploads(const Responder& responder, const ErrorPages& errorPages, const boost::shared_ptr<QuorvaleDB>& db,
            Mavrin::Data::GuestUserManager* guests, ShareLogin& login, LaneJobs& jobs);

    void onStartUpload(const void* sender, MessagePtr& request);
    void onFinishUpload(const void* sender, MessagePtr& request);
    void onStartWebDAVReq(const void* sender, MessagePtr& request);

private:
    // The rest of "START_UPLOAD" once the share's size passed its limit.
    void startUploadWithin(MessagePtr& request, const ShareResolver::Resolution& resolution,
                           const std::string& dirname);

    Uploads(const Uploads&) = delete;
    Uploads& operator=(const Uploads&) = delete;

    // The upload answer: "ALLOW" and "DIRNAME" in row "HTTPResponse", the page as body
    // (HTML unless contentType says otherwise); a refusal's status other than 200 is the core's answer.
    void sendSyncHTTPUploadResponse(MessagePtr& request, const std::string& page, bool allow,
                                    const std::string& directory, const std::string& contentType = std::string(),
                                    int status = 200);
    // The WebDAV answer: "ALLOW", "ALLOW_WRITE", "DIRNAME", "BASE", "DESTINATION", "SHARENAME".
    void sendWebDAVResponse(MessagePtr& request, bool allow, bool allowWrite, const std::string& dirname,
                            const std::string& base, const std::string& destination, const std::string& sharename);

    const Responder& m_responder;
    const ErrorPages& m_errorPages;
    boost::shared_ptr<QuorvaleDB> m_db;
    Mavrin::Data::GuestUserManager* m_guests;
    ShareLogin& m_login;
    ShareResolver m_resolver;
    ShareSizes m_sizes;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
