#ifndef MAVRIN_QUORVALE_QUORVALEPLUGIN_H
#define MAVRIN_QUORVALE_QUORVALEPLUGIN_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <Poco/UUID.h>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/Message.h"
#include "Mavrin/System/Service.h"
#include "Mavrin/Util/OpProcessor.h"
#include "shares/AddressAttempts.h"
#include "downloads/DownloadItem.h"
#include "support/Responder.h"
#include "support/GuestPaths.h"
#include "support/Product.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTMLForm;
}
}

namespace Mavrin {
namespace Data {
class GuestUserManager;
}
namespace System {
class MessageDispatcher;
}
namespace Util {
class VirtualFS;
}

namespace Quorvale {

class Quorvale;
class Shares;
class Downloads;
class ErrorPages;
class ZipJobs;
class Pictures;
class ShareLogin;
class Uploads;
class GuestAccess;
class SharePages;
class QuorvaleDB;
class QuorvaleImageDB;

// The share plug-in "quorvalepro": owns the share store, the image-cache
// store, the resource archive reader, the download and zip-job tables and the
// operation table of its 48 operations. Every message enters through
// onMessage and is handled in a delivery of the deferred dispatcher; the
// handlers live in one file per subject (administration, users, status,
// share pages, uploads, ...). The members are shared by those files and
// used without a lock of the plug-in's own.
class QuorvalePlugin : public Mavrin::System::Service
{
public:
    typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;
    typedef void (QuorvalePlugin::*Handler)(const void* sender, MessagePtr& request);

    // One row of the operation table: the exact operation name and its handler.
    struct Operation
    {
        std::string name;
        Handler handler;
    };
    // The 48 operations in registration order.
    static const std::vector<Operation>& operations();

    // The clock of the bad-login count (the system time when empty).
    explicit QuorvalePlugin(AddressAttempts::Clock clock = AddressAttempts::Clock());
    ~QuorvalePlugin() override;

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(Mavrin::System::MessageDispatcher* dispatcher) override;
    bool shutdown() override;
    void onMessage(const void* sender, MessagePtr& message) override;

    // Pixel sizes of the size codes stored with a share.
    int getThumbSizePx(int code) const;
    int getViewSizeWidthPx(int code) const;
    int getViewSizeHeightPx(int code) const;

    // "/app/quorvalepro" and "/app/quorvalepro/share/".
    std::string getBaseURL() const;
    std::string getShareURL() const;

    // The fixed page of a missing share for an empty message, otherwise a
    // styled page showing the message (escaped).
    std::string getErrorHTML(const std::string& message) const;

    // Signed comparisons of the request's authentication values. Source and
    // role share one integer type, so the role test has a name of its own.
    bool onAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthSource minimum);
    bool onRoleAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthRole minimum);
    // Source 70, role 100 and a logged-in profile; on the first failing test
    // it logs, answers the request with the reason and returns false.
    bool checkOwner(MessagePtr& request);

    // The client address the core gave the request ("HTTPClientIP", else
    // "HTTPHostIP" of row "HTTPRequest"); empty when it gave none.
    static std::string clientAddress(MessagePtr& request);

    // Posts an XML answer ("text/xml; charset=utf-8", 200) to the request.
    void sendSyncResponse(MessagePtr& request, const std::string& body);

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

    // Image pre-cache and cache control.
    void onClearCache(const void* sender, MessagePtr& request);
    void onStartCaching(const void* sender, MessagePtr& request);
    void onCancelCaching(const void* sender, MessagePtr& request);
    void onImagePreCache(const void* sender, MessagePtr& request);
    void onGetCachingStatus(const void* sender, MessagePtr& request);
    void onCancelSync(const void* sender, MessagePtr& request);

    // Share pages, downloads, zip jobs, uploads and WebDAV checks.
    void onGetShare(const void* sender, MessagePtr& request);
    void onSendFileComplete(const void* sender, MessagePtr& request);
    void onTimer(const void* sender, MessagePtr& request);
    void onStartUpload(const void* sender, MessagePtr& request);
    void onFinishUpload(const void* sender, MessagePtr& request);
    void onStartWebDAVReq(const void* sender, MessagePtr& request);

    // Guest listings and answers to forwarded file operations.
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

    Mavrin::System::MessageDispatcher* dispatcher;
    std::string pluginName;
    std::string pluginDir;
    boost::shared_ptr<QuorvaleDB> db;
    boost::shared_ptr<QuorvaleImageDB> imageDb;
    boost::shared_ptr<Mavrin::Util::VirtualFS> resources;
    std::string css;
    Mavrin::Data::GuestUserManager* guestUserManager;
    int thumbSizesPx[3];
    int viewSizesPx[2][2];
    Mavrin::Util::OpProcessor<QuorvalePlugin> processor;

    // The file sends under way; null before startup and after shutdown.
    Downloads* downloads() const { return m_downloads.get(); }
    // The zip jobs; null before startup and after shutdown.
    ZipJobs* zip() const { return m_zip.get(); }
    // Picture views and the pre-cache; null before startup and after shutdown.
    Pictures* pictures() const { return m_pictures.get(); }
    // The guests' way into private shares; null before startup and after shutdown.
    ShareLogin* shareLogin() const { return m_shareLogin.get(); }
    // Guest listings and answers to forwarded file operations; null before startup and after shutdown.
    GuestAccess* guests() const { return m_guests.get(); }
    // The share pages; null before startup and after shutdown.
    SharePages* pages() const { return m_pages.get(); }

private:
    // Made at startup, once the dispatcher and the stores are known; gone at shutdown.
    std::unique_ptr<Responder> m_responder;
    std::unique_ptr<Downloads> m_downloads;
    std::unique_ptr<ErrorPages> m_errorPages;
    std::unique_ptr<ZipJobs> m_zip;
    std::unique_ptr<Pictures> m_pictures;
    AddressAttempts::Clock m_clock;
    std::unique_ptr<ShareLogin> m_shareLogin;
    std::unique_ptr<Uploads> m_uploads;
    std::unique_ptr<GuestAccess> m_guests;
    std::unique_ptr<Shares> m_shares;
    std::unique_ptr<SharePages> m_pages;

    QuorvalePlugin(const QuorvalePlugin&) = delete;
    QuorvalePlugin& operator=(const QuorvalePlugin&) = delete;

    void registerOperations();
    void migrateUsers();
    // Static files from "resource.zip" and the login challenge of "force_auth.gif".
    void sendStaticFile(MessagePtr& request);
    void sendLoginChallenge(MessagePtr& request);
};

// The customisation value "PRODUCT_NAME", else "myzorvik Cloud".
std::string getProductName();
// The customisation value "PRODUCT_WEBSITE_URL", else the setting
// "QuorvaleProductWebsite" (with a built-in default address).
std::string getProductWebsite();
// first = text before the first "/", rest = text after it; without "/",
// first = text and rest is left as it was.
void splitIntoParts(const std::string& text, std::string& first, std::string& rest);

} // namespace Quorvale
} // namespace Mavrin

#endif
