#ifndef MAVRIN_QUORVALE_SHARES_H
#define MAVRIN_QUORVALE_SHARES_H

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "downloads/DownloadItem.h"
#include "support/Responder.h"

namespace Mavrin {
namespace Data {
class GuestUserManager;
}

namespace Quorvale {

class QuorvaleDB;
class QuorvaleImageDB;

// The owner's side of the shares: the shares and their administration, the
// guests of a share with their write rights, the history, the list of files
// being sent, the status, the page customisation and the e-mailed links.
class Shares
{
public:
    typedef Responder::MessagePtr MessagePtr;

    // imageDb may be empty (no picture cache on this profile); guests may be
    // null, and then no guest id is accepted.
    Shares(const Responder& responder, const boost::shared_ptr<QuorvaleDB>& db,
           const boost::shared_ptr<QuorvaleImageDB>& imageDb, Mavrin::Data::GuestUserManager* guests,
           const DownloadTable& downloads);

    // Share administration.
    void onGetShares(const void* sender, MessagePtr& request);
    void onAddShare(const void* sender, MessagePtr& request);
    void onUpdateShare(const void* sender, MessagePtr& request);
    void onDeleteShare(const void* sender, MessagePtr& request);
    void onGetSharedFolderSize(const void* sender, MessagePtr& request);
    void onSetAllowPublicAccess(const void* sender, MessagePtr& request);
    void onQuickShare(const void* sender, MessagePtr& request);

    // Share users, write rights, history and download list.
    void onGetUsersForShare(const void* sender, MessagePtr& request);
    void onGetAddUsersForShare(const void* sender, MessagePtr& request);
    void onGetUserAccessForShare(const void* sender, MessagePtr& request);
    void onSetUserAccessForShare(const void* sender, MessagePtr& request);
    void onAddUserToShare(const void* sender, MessagePtr& request);
    void onDeleteUserFromShare(const void* sender, MessagePtr& request);
    // The core's notice that a guest is gone: the guest's rights go too.
    void onGuestUserDeleted(const void* sender, MessagePtr& message);
    void onGetHistory(const void* sender, MessagePtr& request);
    void onClearHistory(const void* sender, MessagePtr& request);
    void getCurrentlyDownloadedFiles(const void* sender, MessagePtr& request);

    // Status, page customisation and e-mailed links.
    void onGetStatus(const void* sender, MessagePtr& request);
    void onSendShareToEmail(const void* sender, MessagePtr& request);
    void onGetURLForEmail(const void* sender, MessagePtr& request);
    void onGetPrivateURLForEmail(const void* sender, MessagePtr& request);
    void onShowGS(const void* sender, MessagePtr& request);
    void onSetShowGS(const void* sender, MessagePtr& request);
    void onGetCustomHeader(const void* sender, MessagePtr& request);
    void onSetCustomHeader(const void* sender, MessagePtr& request);

private:
    Shares(const Shares&) = delete;
    Shares& operator=(const Shares&) = delete;

    const Responder& m_responder;
    boost::shared_ptr<QuorvaleDB> m_db;
    boost::shared_ptr<QuorvaleImageDB> m_imageDb;
    Mavrin::Data::GuestUserManager* m_guests;
    const DownloadTable& m_downloads;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
