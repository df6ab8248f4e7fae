#ifndef MAVRIN_QUORVALE_GUESTACCESS_H
#define MAVRIN_QUORVALE_GUESTACCESS_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "support/Responder.h"

namespace Mavrin {
namespace Quorvale {

class QuorvaleDB;

// Guests logged in through the core: their listings, and the permission
// answers on file operations that the file manager and the core forward.
class GuestAccess
{
public:
    typedef Responder::MessagePtr MessagePtr;

    GuestAccess(const Responder& responder, const boost::shared_ptr<QuorvaleDB>& db);

    // True when path lies inside one of the guest's current shares (guest
    // role only); write is then set to that share's write right, else left alone.
    bool doesGuestHaveAccess(MessagePtr& request, const std::string& path, bool& write);

    void onGetGuestShares(const void* sender, MessagePtr& request);
    void onGetFileList(const void* sender, MessagePtr& request);
    void onGetDirectoryList(const void* sender, MessagePtr& request);
    void onGetFSThumbImage(const void* sender, MessagePtr& request);
    void onGetFile(const void* sender, MessagePtr& request);
    void onDownloadFile(const void* sender, MessagePtr& request);
    void onStartGuestUpload(const void* sender, MessagePtr& request);
    void onCreateFolder(const void* sender, MessagePtr& request);
    void onRenameFile(const void* sender, MessagePtr& request);
    void onDeleteFile(const void* sender, MessagePtr& request);
    void onCopyFile(const void* sender, MessagePtr& request);
    void onRenameOrMove(const void* sender, MessagePtr& request);

private:
    GuestAccess(const GuestAccess&) = delete;
    GuestAccess& operator=(const GuestAccess&) = delete;

    const Responder& m_responder;
    boost::shared_ptr<QuorvaleDB> m_db;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
