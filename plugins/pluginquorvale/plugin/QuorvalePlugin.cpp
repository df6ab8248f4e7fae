#include "plugin/QuorvalePlugin.h"

#include <sstream>
#include <utility>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Exception.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/HostDefaults.h"
#include "Mavrin/System/CustomizationManager.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/MessageEventInfo.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/VirtualFS.h"
#include "support/PluginConstants.h"
#include "downloads/Downloads.h"
#include "shares/Shares.h"
#include "support/ErrorPages.h"
#include "zip/ZipJobs.h"
#include "pictures/Pictures.h"
#include "shares/ShareLogin.h"
#include "uploads/Uploads.h"
#include "guests/GuestAccess.h"
#include "pages/SharePages.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleImageDB.h"
#include "store/QuorvaleUser.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {


// Creates the folder with its parents; true when it exists afterwards.
bool ensureFolder(const std::string& path)
{
    try
    {
        Poco::File folder(path);
        if (!folder.exists())
            folder.createDirectories();
        return folder.exists() && folder.isDirectory();
    }
    catch (Poco::Exception&)
    {
        return false;
    }
}

// Where legacy user ids wait while they are renumbered; above any guest id.
const int kParkedUserIds = 1 << 30;

bool fileExists(const std::string& path)
{
    try
    {
        return Poco::File(path).exists();
    }
    catch (Poco::Exception&)
    {
        return false;
    }
}

} // namespace

QuorvalePlugin::QuorvalePlugin(AddressAttempts::Clock clock)
    : dispatcher(0), pluginName(Names::PluginName), db(new QuorvaleDB), imageDb(new QuorvaleImageDB),
      resources(new Mavrin::Util::VirtualFS),
      guestUserManager(new Mavrin::Data::GuestUserManager), thumbSizesPx(),
      viewSizesPx()
{
    m_clock = clock;
    registerOperations();
}

QuorvalePlugin::~QuorvalePlugin()
{
    m_pages.reset();
    m_guests.reset();
    m_uploads.reset();
    m_shareLogin.reset();
    m_shares.reset();
    m_zip.reset();
    m_errorPages.reset();
    m_downloads.reset();
    m_pictures.reset();
    // shutdown normally frees it; a host that never started the plug-in must not leak it.
    delete guestUserManager;
    guestUserManager = 0;
}

const std::vector<QuorvalePlugin::Operation>& QuorvalePlugin::operations()
{
    static const std::vector<Operation> table = {
        {"getshares", &QuorvalePlugin::onGetShares},
        {"getusersforshare", &QuorvalePlugin::onGetUsersForShare},
        {"getaddusersforshare", &QuorvalePlugin::onGetAddUsersForShare},
        {"getuseraccessforshare", &QuorvalePlugin::onGetUserAccessForShare},
        {"setuseraccessforshare", &QuorvalePlugin::onSetUserAccessForShare},
        {"addshare", &QuorvalePlugin::onAddShare},
        {"updateshare", &QuorvalePlugin::onUpdateShare},
        {"deleteshare", &QuorvalePlugin::onDeleteShare},
        {"addusertoshare", &QuorvalePlugin::onAddUserToShare},
        {"deleteuserfromshare", &QuorvalePlugin::onDeleteUserFromShare},
        {"gethistory", &QuorvalePlugin::onGetHistory},
        {"clearhistory", &QuorvalePlugin::onClearHistory},
        {"clearcache", &QuorvalePlugin::onClearCache},
        {"getstatus", &QuorvalePlugin::onGetStatus},
        {"sendsharetoemail", &QuorvalePlugin::onSendShareToEmail},
        {"geturlforemail", &QuorvalePlugin::onGetURLForEmail},
        {"showgs", &QuorvalePlugin::onShowGS},
        {"setshowgs", &QuorvalePlugin::onSetShowGS},
        {"getcustomheader", &QuorvalePlugin::onGetCustomHeader},
        {"setcustomheader", &QuorvalePlugin::onSetCustomHeader},
        {"startcaching", &QuorvalePlugin::onStartCaching},
        {"cancelcaching", &QuorvalePlugin::onCancelCaching},
        {"imageprecache", &QuorvalePlugin::onImagePreCache},
        {"getcachestatus", &QuorvalePlugin::onGetCachingStatus},
        {"getsharedfoldersize", &QuorvalePlugin::onGetSharedFolderSize},
        {"getprivateurlforemail", &QuorvalePlugin::onGetPrivateURLForEmail},
        {"getdownloadlist", &QuorvalePlugin::getCurrentlyDownloadedFiles},
        {"setallowpublicaccess", &QuorvalePlugin::onSetAllowPublicAccess},
        {"quickshare", &QuorvalePlugin::onQuickShare},
        {"SEND_FILE_COMPLETE", &QuorvalePlugin::onSendFileComplete},
        {Mavrin::Constants::CANCEL_SYNC, &QuorvalePlugin::onCancelSync},
        {"START_UPLOAD", &QuorvalePlugin::onStartUpload},
        {"FINISH_UPLOAD", &QuorvalePlugin::onFinishUpload},
        {Mavrin::Constants::TIMER_TICK, &QuorvalePlugin::onTimer},
        {"START_WEBDAV_REQ", &QuorvalePlugin::onStartWebDAVReq},
        {"getguestshares", &QuorvalePlugin::onGetGuestShares},
        {"getfilelist", &QuorvalePlugin::onGetFileList},
        {"getdirectorylist", &QuorvalePlugin::onGetDirectoryList},
        {"getfsthumbimage", &QuorvalePlugin::onGetFSThumbImage},
        {"getfsslideimage", &QuorvalePlugin::onGetFSThumbImage},
        {"GETFILE", &QuorvalePlugin::onGetFile},
        {"downloadfile", &QuorvalePlugin::onDownloadFile},
        {"START_GUEST_UPLOAD", &QuorvalePlugin::onStartGuestUpload},
        {"createfolder", &QuorvalePlugin::onCreateFolder},
        {"renamefile", &QuorvalePlugin::onRenameFile},
        {"deletefile", &QuorvalePlugin::onDeleteFile},
        {"copyfile", &QuorvalePlugin::onCopyFile},
        {"renameormove", &QuorvalePlugin::onRenameOrMove},
    };
    return table;
}

void QuorvalePlugin::registerOperations()
{
    for (const Operation& operation : operations())
        processor.registerOperation(operation.name,
                                    Mavrin::Util::OpProcessor<QuorvalePlugin>::Handler(this, operation.handler));
}

// The owner's share operations go to the shares; before startup and after shutdown nothing answers.
void QuorvalePlugin::onGetShares(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetShares(sender, request);
}

void QuorvalePlugin::onAddShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onAddShare(sender, request);
}

void QuorvalePlugin::onUpdateShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onUpdateShare(sender, request);
}

void QuorvalePlugin::onDeleteShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onDeleteShare(sender, request);
}

void QuorvalePlugin::onGetSharedFolderSize(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetSharedFolderSize(sender, request);
}

void QuorvalePlugin::onSetAllowPublicAccess(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onSetAllowPublicAccess(sender, request);
}

void QuorvalePlugin::onQuickShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onQuickShare(sender, request);
}

void QuorvalePlugin::onGetUsersForShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetUsersForShare(sender, request);
}

void QuorvalePlugin::onGetAddUsersForShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetAddUsersForShare(sender, request);
}

void QuorvalePlugin::onGetUserAccessForShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetUserAccessForShare(sender, request);
}

void QuorvalePlugin::onSetUserAccessForShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onSetUserAccessForShare(sender, request);
}

void QuorvalePlugin::onAddUserToShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onAddUserToShare(sender, request);
}

void QuorvalePlugin::onDeleteUserFromShare(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onDeleteUserFromShare(sender, request);
}

void QuorvalePlugin::onGuestUserDeleted(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGuestUserDeleted(sender, request);
}

void QuorvalePlugin::onGetHistory(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetHistory(sender, request);
}

void QuorvalePlugin::onClearHistory(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onClearHistory(sender, request);
}

void QuorvalePlugin::getCurrentlyDownloadedFiles(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->getCurrentlyDownloadedFiles(sender, request);
}

void QuorvalePlugin::onGetStatus(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetStatus(sender, request);
}

void QuorvalePlugin::onSendShareToEmail(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onSendShareToEmail(sender, request);
}

void QuorvalePlugin::onGetURLForEmail(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetURLForEmail(sender, request);
}

void QuorvalePlugin::onGetPrivateURLForEmail(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetPrivateURLForEmail(sender, request);
}

void QuorvalePlugin::onShowGS(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onShowGS(sender, request);
}

void QuorvalePlugin::onSetShowGS(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onSetShowGS(sender, request);
}

void QuorvalePlugin::onGetCustomHeader(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onGetCustomHeader(sender, request);
}

void QuorvalePlugin::onSetCustomHeader(const void* sender, MessagePtr& request)
{
    if (m_shares)
        m_shares->onSetCustomHeader(sender, request);
}

void QuorvalePlugin::onSendFileComplete(const void* sender, MessagePtr& request)
{
    if (m_downloads)
        m_downloads->onSendFileComplete(sender, request);
}

void QuorvalePlugin::onTimer(const void* sender, MessagePtr& request)
{
    if (m_zip)
        m_zip->onTimer(sender, request);
}

std::string QuorvalePlugin::getErrorHTML(const std::string& message) const
{
    if (m_errorPages)
        return m_errorPages->getErrorHTML(message);
    return ErrorPages(css).getErrorHTML(message);
}

// The picture operations go to the pictures.
void QuorvalePlugin::onClearCache(const void* sender, MessagePtr& request)
{
    if (m_pictures)
        m_pictures->onClearCache(sender, request);
}

void QuorvalePlugin::onStartCaching(const void* sender, MessagePtr& request)
{
    if (m_pictures)
        m_pictures->onStartCaching(sender, request);
}

void QuorvalePlugin::onCancelCaching(const void* sender, MessagePtr& request)
{
    if (m_pictures)
        m_pictures->onCancelCaching(sender, request);
}

void QuorvalePlugin::onImagePreCache(const void* sender, MessagePtr& request)
{
    if (m_pictures)
        m_pictures->onImagePreCache(sender, request);
}

void QuorvalePlugin::onGetCachingStatus(const void* sender, MessagePtr& request)
{
    if (m_pictures)
        m_pictures->onGetCachingStatus(sender, request);
}

void QuorvalePlugin::onCancelSync(const void* sender, MessagePtr& request)
{
    if (m_pictures)
        m_pictures->onCancelSync(sender, request);
}

// The core's questions before it writes into a share go to the uploads.
void QuorvalePlugin::onStartUpload(const void* sender, MessagePtr& request)
{
    if (m_uploads)
        m_uploads->onStartUpload(sender, request);
}

void QuorvalePlugin::onFinishUpload(const void* sender, MessagePtr& request)
{
    if (m_uploads)
        m_uploads->onFinishUpload(sender, request);
}

void QuorvalePlugin::onStartWebDAVReq(const void* sender, MessagePtr& request)
{
    if (m_uploads)
        m_uploads->onStartWebDAVReq(sender, request);
}

void QuorvalePlugin::onGetShare(const void* sender, MessagePtr& request)
{
    if (m_pages)
        m_pages->onGetShare(sender, request);
}

// The guests' operations go to the guest access.
void QuorvalePlugin::onGetGuestShares(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onGetGuestShares(sender, request);
}

void QuorvalePlugin::onGetFileList(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onGetFileList(sender, request);
}

void QuorvalePlugin::onGetDirectoryList(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onGetDirectoryList(sender, request);
}

void QuorvalePlugin::onGetFSThumbImage(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onGetFSThumbImage(sender, request);
}

void QuorvalePlugin::onGetFile(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onGetFile(sender, request);
}

void QuorvalePlugin::onDownloadFile(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onDownloadFile(sender, request);
}

void QuorvalePlugin::onStartGuestUpload(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onStartGuestUpload(sender, request);
}

void QuorvalePlugin::onCreateFolder(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onCreateFolder(sender, request);
}

void QuorvalePlugin::onRenameFile(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onRenameFile(sender, request);
}

void QuorvalePlugin::onDeleteFile(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onDeleteFile(sender, request);
}

void QuorvalePlugin::onCopyFile(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onCopyFile(sender, request);
}

void QuorvalePlugin::onRenameOrMove(const void* sender, MessagePtr& request)
{
    if (m_guests)
        m_guests->onRenameOrMove(sender, request);
}

bool QuorvalePlugin::init(const std::string& dir)
{
    pluginDir = dir;
    thumbSizesPx[0] = 64;
    thumbSizesPx[1] = 128;
    thumbSizesPx[2] = 256;
    viewSizesPx[0][0] = 800;
    viewSizesPx[0][1] = 600;
    viewSizesPx[1][0] = 1024;
    viewSizesPx[1][1] = 768;
    return true;
}

const std::string& QuorvalePlugin::name() const
{
    return pluginName;
}

bool QuorvalePlugin::startup(Mavrin::System::MessageDispatcher* messageDispatcher)
{
    dispatcher = messageDispatcher;

    const std::string dataFolder =
        Mavrin::API::ProfileManager::getProfileRootDir() + "/" + Mavrin::Defaults::PLUGIN_DATA_DIR + "/" + pluginName;
    if (!ensureFolder(dataFolder))
    {
        logger().error("Failed creating quorvale data directory!");
        return false;
    }
    db->openDB(dataFolder + "/quorvalepro.db", "");

    const std::string userDataFolder = Mavrin::API::ProfileManager::getProfileUserDataDir() + "/" + pluginName;
    if (!ensureFolder(userDataFolder))
        logger().error("Failed creating quorvale user data directory!");
    const std::string imageCachePath = userDataFolder + "/imagecache.db";
    if (fileExists(imageCachePath))
        imageDb->openDB(imageCachePath, "");
    else
        imageDb.reset();

    try
    {
        if (resources->getArchive().empty())
            resources->setArchive(pluginDir + "resource.zip");
        std::ostringstream styleSheet;
        unsigned long long size = 0;
        resources->readFile("quorvalepro.css", styleSheet, size);
        css = styleSheet.str();
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.what());
    }
    catch (...)
    {
        logger().error("Unknown Exception loading CSS");
    }

    // Every part is in place before the first message can arrive.
    m_responder.reset(new Responder(*dispatcher, pluginName));
    m_errorPages.reset(new ErrorPages(css));
    m_downloads.reset(new Downloads(*m_responder, db, guestUserManager));
    m_zip.reset(new ZipJobs(*m_responder, *m_errorPages, *m_downloads, db, guestUserManager,
                            dataFolder + "/zipjobs.list"));
    m_zip->removeLeftZipTemporaries();
    m_pictures.reset(new Pictures(*m_responder, db, imageDb, guestUserManager));
    m_shares.reset(new Shares(*m_responder, db, imageDb, guestUserManager, m_downloads->table()));
    m_shareLogin.reset(new ShareLogin(*m_responder, *m_errorPages, db, m_clock));
    m_uploads.reset(new Uploads(*m_responder, *m_errorPages, db, guestUserManager, *m_shareLogin));
    m_guests.reset(new GuestAccess(*m_responder, db));
    m_pages.reset(new SharePages(*m_responder, *m_errorPages, db, guestUserManager, css, *m_downloads, *m_zip,
                                 *m_pictures, *m_shareLogin, *m_uploads));

    {
        Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
        eventInfo->messageEvent += Poco::delegate(this, &QuorvalePlugin::onMessage);
        bool retval = dispatcher->registerService(this, eventInfo);
        poco_assert(retval);
    }

    dispatcher->postMessage(
        Mavrin::Util::MessageUtil::createTimerStartMessage(pluginName, Names::TimerTag, 60000ULL, -1));

    if (!Mavrin::PoManager()->addPoVfs(pluginDir + "translations.zip", pluginName))
        Poco::Logger::root().error("Failed to load Quorvale translations");

    migrateUsers();
    return true;
}

bool QuorvalePlugin::shutdown()
{
    m_pages.reset();
    m_guests.reset();
    m_uploads.reset();
    m_shareLogin.reset();
    m_shares.reset();
    // Destroying the zip jobs stops their workers and waits.
    m_zip.reset();
    m_errorPages.reset();
    m_downloads.reset();
    // Destroying the pictures stops the pre-cache job, waiting a few seconds at most.
    m_pictures.reset();
    delete guestUserManager;
    guestUserManager = 0;

    if (!dispatcher)
        return false;
    dispatcher->postMessage(Mavrin::Util::MessageUtil::createTimerStopMessage(pluginName, Names::TimerTag));
    if (!Mavrin::PoManager()->removePoVfs(pluginDir + "translations.zip"))
        Poco::Logger::root().error("Failed to remove Quorvale translations");
    return dispatcher->unregisterService(this);
}

void QuorvalePlugin::migrateUsers()
{
    if (!db->userTableFound || !guestUserManager)
        return;
    Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
    try
    {
        std::vector<boost::shared_ptr<QuorvaleUser>> users;
        db->userCollectionGet(users);
        // Every guest first, so that an exception leaves the store's rows untouched.
        std::vector<std::pair<int, int>> moves;
        for (const boost::shared_ptr<QuorvaleUser>& user : users)
        {
            int guestId = guestUserManager->getGuestUserId(user->username);
            if (guestId < 1)
            {
                Mavrin::Data::GuestUser guest(user->username, user->password);
                if (!guestUserManager->guestUserAdd(guest))
                    ls.error() << "migrateUsers could not create the guest user " << user->username << std::endl;
                guestId = guest.getId();
            }
            else
            {
                guestUserManager->guestUserUpdate(Mavrin::Data::GuestUser(guestId, user->username, user->password));
            }
            if (user->userid > 0 && user->userid < kParkedUserIds)
                moves.push_back(std::make_pair(user->userid, guestId));
        }
        // Legacy ids and guest ids both count from 1: each legacy id is parked
        // out of their range before any takes its guest id, so no user's rows
        // follow another's. A user the core refused stays parked, reaching no guest.
        for (const std::pair<int, int>& move : moves)
            db->updateUserIdsFromCore(move.first, kParkedUserIds + move.first);
        for (const std::pair<int, int>& move : moves)
            db->updateUserIdsFromCore(kParkedUserIds + move.first, move.second);
        db->dropUserTable();
    }
    catch (Poco::Exception& e)
    {
        ls.error() << "migrateUsers" << "Poco Exception caught : " << e.message() << std::endl;
    }
    catch (Mavrin::Exception& e)
    {
        ls.error() << "migrateUsers" << "Mavrin Exception caught : " << e.message() << std::endl;
    }
    catch (...)
    {
        ls.error() << "migrateUsers" << "Unknown Exception caught : " << std::endl;
    }
}

int QuorvalePlugin::getThumbSizePx(int code) const
{
    return thumbSizePx(code);
}

int QuorvalePlugin::getViewSizeWidthPx(int code) const
{
    return viewSizeWidthPx(code);
}

int QuorvalePlugin::getViewSizeHeightPx(int code) const
{
    return viewSizeHeightPx(code);
}

std::string QuorvalePlugin::clientAddress(MessagePtr& request)
{
    return Responder::clientAddress(request);
}

std::string QuorvalePlugin::getBaseURL() const
{
    return baseURL();
}

std::string QuorvalePlugin::getShareURL() const
{
    return shareURL();
}

} // namespace Quorvale
} // namespace Mavrin
