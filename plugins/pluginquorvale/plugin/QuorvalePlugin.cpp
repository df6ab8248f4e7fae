/*
 * Runs the plug-in's life cycle. The constructor registers the fixed operation table, and each row
 * forwards to a component only while that component exists. Startup opens the share store, and the
 * image-cache store only when its file already exists. It then reads the style sheet from the
 * resource archive, builds the components so each gets references to ones made earlier, registers
 * with the dispatcher, starts the timer, loads translations and moves legacy users to core guest
 * users. Shutdown and destruction both tear the components down through dropComponents, users
 * before what they use.
 */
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
#include "support/LaneJobs.h"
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
        // Checked again after creating: a plain file already at the path exists but is no
        // directory, so the result is false.
        return folder.exists() && folder.isDirectory();
    }
    catch (Poco::Exception&)
    {
        return false;
    }
}

// Where legacy user ids wait while they are renumbered; above any guest id.
const int kParkedUserIds = 1 << 30;

// True only when the path exists; a Poco exception while checking counts as absent.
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

// onMessage compares each message against this name and resumes the lane jobs on a match, so it
// must match what LaneJobs posts when constructed with it.
const char* const QuorvalePlugin::LaneJobsDoneOperation = "LANE_JOBS_DONE";

// The stores are only created here and opened at startup. The table is registered now, so
// operationTable() is filled even before startup, while every forwarder still finds its component
// null.
QuorvalePlugin::QuorvalePlugin(AddressAttempts::Clock clock)
    : m_dispatcher(0), m_pluginName(Names::PluginName), m_db(new QuorvaleDB), m_imageDb(new QuorvaleImageDB),
      m_resources(new Mavrin::Util::VirtualFS), m_guestUserManager(new Mavrin::Data::GuestUserManager),
      m_clock(clock)
{
    registerOperations();
}

QuorvalePlugin::~QuorvalePlugin()
{
    dropComponents();
}

void QuorvalePlugin::dropComponents()
{
    // Jobs under way end first: their results use the components below.
    if (m_laneJobs)
        m_laneJobs->stop();
    // The pages go first because they hold references to downloads, zip jobs, pictures, share
    // login, uploads and lane jobs.
    m_pages.reset();
    m_guests.reset();
    // Uploads hold references to the share login and the lane jobs, so they are destroyed before
    // either.
    m_uploads.reset();
    m_shareLogin.reset();
    m_shares.reset();
    // Destroying the zip jobs stops their workers and waits.
    m_zip.reset();
    // Destroying the pictures stops the pre-cache job, waiting a few seconds at
    // most, and the picture maker after the pictures it is making.
    m_pictures.reset();
    // Error pages outlive the zip jobs, pictures and uploads, which were built with references to
    // them.
    m_errorPages.reset();
    // Downloads outlive the zip jobs and pages that use them.
    m_downloads.reset();
    // Lane jobs go last: pictures, uploads and pages were given references to them.
    m_laneJobs.reset();
}

// Calls the member through a pointer-to-member; when the component is null the message gets no
// answer at all.
template <void (Shares::*Method)(const void*, QuorvalePlugin::MessagePtr&)>
void QuorvalePlugin::toShares(const void* sender, MessagePtr& request)
{
    if (m_shares)
        (m_shares.get()->*Method)(sender, request);
}

template <void (Pictures::*Method)(const void*, QuorvalePlugin::MessagePtr&)>
void QuorvalePlugin::toPictures(const void* sender, MessagePtr& request)
{
    if (m_pictures)
        (m_pictures.get()->*Method)(sender, request);
}

template <void (GuestAccess::*Method)(const void*, QuorvalePlugin::MessagePtr&)>
void QuorvalePlugin::toGuests(const void* sender, MessagePtr& request)
{
    if (m_guests)
        (m_guests.get()->*Method)(sender, request);
}

template <void (Uploads::*Method)(const void*, QuorvalePlugin::MessagePtr&)>
void QuorvalePlugin::toUploads(const void* sender, MessagePtr& request)
{
    if (m_uploads)
        (m_uploads.get()->*Method)(sender, request);
}

template <void (Downloads::*Method)(const void*, QuorvalePlugin::MessagePtr&)>
void QuorvalePlugin::toDownloads(const void* sender, MessagePtr& request)
{
    if (m_downloads)
        (m_downloads.get()->*Method)(sender, request);
}

template <void (ZipJobs::*Method)(const void*, QuorvalePlugin::MessagePtr&)>
void QuorvalePlugin::toZip(const void* sender, MessagePtr& request)
{
    if (m_zip)
        (m_zip.get()->*Method)(sender, request);
}

// Wraps another forwarder, such as noContent<toPictures<...>>. The component check happens inside
// the wrapped call, while the no-content answer depends only on the responder, which exists from
// startup on.
template <void (QuorvalePlugin::*Handler)(const void*, QuorvalePlugin::MessagePtr&)>
void QuorvalePlugin::noContent(const void* sender, MessagePtr& request)
{
    (this->*Handler)(sender, request);
    if (m_responder)
        m_responder->sendNoContent(request);
}

const std::vector<QuorvalePlugin::Operation>& QuorvalePlugin::operations()
{
    // Built once on first call. Names are matched exactly, and two rows take their names from host
    // constants. "getfsthumbimage" and "getfsslideimage" share one handler.
    static const std::vector<Operation> table = {
        {"getshares", &QuorvalePlugin::toShares<&Shares::onGetShares>},
        {"getusersforshare", &QuorvalePlugin::toShares<&Shares::onGetUsersForShare>},
        {"getaddusersforshare", &QuorvalePlugin::toShares<&Shares::onGetAddUsersForShare>},
        {"getuseraccessforshare", &QuorvalePlugin::toShares<&Shares::onGetUserAccessForShare>},
        {"setuseraccessforshare", &QuorvalePlugin::toShares<&Shares::onSetUserAccessForShare>},
        {"addshare", &QuorvalePlugin::toShares<&Shares::onAddShare>},
        {"updateshare", &QuorvalePlugin::toShares<&Shares::onUpdateShare>},
        {"deleteshare", &QuorvalePlugin::toShares<&Shares::onDeleteShare>},
        {"addusertoshare", &QuorvalePlugin::toShares<&Shares::onAddUserToShare>},
        {"deleteuserfromshare", &QuorvalePlugin::toShares<&Shares::onDeleteUserFromShare>},
        {"gethistory", &QuorvalePlugin::toShares<&Shares::onGetHistory>},
        {"clearhistory", &QuorvalePlugin::toShares<&Shares::onClearHistory>},
        {"clearcache", &QuorvalePlugin::toPictures<&Pictures::onClearCache>},
        {"getstatus", &QuorvalePlugin::toShares<&Shares::onGetStatus>},
        {"sendsharetoemail", &QuorvalePlugin::toShares<&Shares::onSendShareToEmail>},
        {"geturlforemail", &QuorvalePlugin::toShares<&Shares::onGetURLForEmail>},
        {"showgs", &QuorvalePlugin::toShares<&Shares::onShowGS>},
        {"setshowgs", &QuorvalePlugin::toShares<&Shares::onSetShowGS>},
        {"getcustomheader", &QuorvalePlugin::toShares<&Shares::onGetCustomHeader>},
        {"setcustomheader", &QuorvalePlugin::toShares<&Shares::onSetCustomHeader>},
        {"startcaching", &QuorvalePlugin::toPictures<&Pictures::onStartCaching>},
        {"cancelcaching", &QuorvalePlugin::noContent<&QuorvalePlugin::toPictures<&Pictures::onCancelCaching>>},
        {"imageprecache", &QuorvalePlugin::toPictures<&Pictures::onImagePreCache>},
        {"getcachestatus", &QuorvalePlugin::toPictures<&Pictures::onGetCachingStatus>},
        {"getsharedfoldersize", &QuorvalePlugin::noContent<&QuorvalePlugin::toShares<&Shares::onGetSharedFolderSize>>},
        {"getprivateurlforemail", &QuorvalePlugin::toShares<&Shares::onGetPrivateURLForEmail>},
        {"getdownloadlist", &QuorvalePlugin::toShares<&Shares::getCurrentlyDownloadedFiles>},
        {"setallowpublicaccess", &QuorvalePlugin::toShares<&Shares::onSetAllowPublicAccess>},
        {"quickshare", &QuorvalePlugin::toShares<&Shares::onQuickShare>},
        {"SEND_FILE_COMPLETE", &QuorvalePlugin::toDownloads<&Downloads::onSendFileComplete>},
        {Mavrin::Constants::CANCEL_SYNC, &QuorvalePlugin::noContent<&QuorvalePlugin::toPictures<&Pictures::onCancelSync>>},
        {"START_UPLOAD", &QuorvalePlugin::toUploads<&Uploads::onStartUpload>},
        {"FINISH_UPLOAD", &QuorvalePlugin::toUploads<&Uploads::onFinishUpload>},
        {Mavrin::Constants::TIMER_TICK, &QuorvalePlugin::toZip<&ZipJobs::onTimer>},
        {"START_WEBDAV_REQ", &QuorvalePlugin::toUploads<&Uploads::onStartWebDAVReq>},
        {"getguestshares", &QuorvalePlugin::toGuests<&GuestAccess::onGetGuestShares>},
        {"getfilelist", &QuorvalePlugin::toGuests<&GuestAccess::onGetFileList>},
        {"getdirectorylist", &QuorvalePlugin::toGuests<&GuestAccess::onGetDirectoryList>},
        {"getfsthumbimage", &QuorvalePlugin::toGuests<&GuestAccess::onGetFSThumbImage>},
        {"getfsslideimage", &QuorvalePlugin::toGuests<&GuestAccess::onGetFSThumbImage>},
        {"GETFILE", &QuorvalePlugin::toGuests<&GuestAccess::onGetFile>},
        {"downloadfile", &QuorvalePlugin::toGuests<&GuestAccess::onDownloadFile>},
        {"START_GUEST_UPLOAD", &QuorvalePlugin::toGuests<&GuestAccess::onStartGuestUpload>},
        {"createfolder", &QuorvalePlugin::toGuests<&GuestAccess::onCreateFolder>},
        {"renamefile", &QuorvalePlugin::toGuests<&GuestAccess::onRenameFile>},
        {"deletefile", &QuorvalePlugin::toGuests<&GuestAccess::onDeleteFile>},
        {"copyfile", &QuorvalePlugin::toGuests<&GuestAccess::onCopyFile>},
        {"renameormove", &QuorvalePlugin::toGuests<&GuestAccess::onRenameOrMove>},
    };
    return table;
}

// Each row is bound to this object. Copying is deleted, so no copy can carry handlers pointing at
// another instance.
void QuorvalePlugin::registerOperations()
{
    for (const Operation& operation : operations())
        m_processor.registerOperation(operation.name,
                                    Mavrin::Util::OpProcessor<QuorvalePlugin>::Handler(this, operation.handler));
}

// Before startup and after shutdown there are no error pages, so a temporary one is built from the
// style sheet, which is empty until startup reads it.
std::string QuorvalePlugin::getErrorHTML(const std::string& message) const
{
    if (m_errorPages)
        return m_errorPages->getErrorHTML(message);
    return ErrorPages(m_css).getErrorHTML(message);
}

// No answer is sent while the pages are absent.
void QuorvalePlugin::onGetShare(const void* sender, MessagePtr& request)
{
    if (m_pages)
        m_pages->onGetShare(sender, request);
}

bool QuorvalePlugin::init(const std::string& dir)
{
    // The folder is joined to "resource.zip" and "translations.zip" without a separator, so those
    // paths are right only when it ends with one.
    m_pluginDir = dir;
    return true;
}

const std::string& QuorvalePlugin::name() const
{
    return m_pluginName;
}

bool QuorvalePlugin::startup(Mavrin::System::MessageDispatcher* messageDispatcher)
{
    m_dispatcher = messageDispatcher;

    const std::string dataFolder =
        Mavrin::API::ProfileManager::getProfileRootDir() + "/" + Mavrin::Defaults::PLUGIN_DATA_DIR + "/" + m_pluginName;
    // Without the data folder startup fails before any component exists. A missing user-data
    // folder below only logs.
    if (!ensureFolder(dataFolder))
    {
        logger().error("Failed creating quorvale data directory!");
        return false;
    }
    m_db->openDB(dataFolder + "/quorvalepro.db", "");

    const std::string userDataFolder = Mavrin::API::ProfileManager::getProfileUserDataDir() + "/" + m_pluginName;
    if (!ensureFolder(userDataFolder))
        logger().error("Failed creating quorvale user data directory!");
    const std::string imageCachePath = userDataFolder + "/imagecache.db";
    // The image-cache store is opened only if its file exists. Otherwise the pointer is emptied,
    // and pictures and shares receive an empty store.
    if (fileExists(imageCachePath))
        m_imageDb->openDB(imageCachePath, "");
    else
        m_imageDb.reset();

    try
    {
        // The archive is set only once; sendStaticFile repeats this check lazily.
        if (m_resources->getArchive().empty())
            m_resources->setArchive(m_pluginDir + "resource.zip");
        std::ostringstream styleSheet;
        unsigned long long size = 0;
        // A read failure is logged and the style sheet stays as it was (empty on first start).
        // Pages and error pages are built with that value.
        m_resources->readFile("quorvalepro.css", styleSheet, size);
        m_css = styleSheet.str();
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
    m_responder.reset(new Responder(*m_dispatcher, m_pluginName));
    m_errorPages.reset(new ErrorPages(m_css));
    m_downloads.reset(new Downloads(*m_responder, m_db, m_guestUserManager.get()));
    m_zip.reset(new ZipJobs(*m_responder, *m_errorPages, *m_downloads, m_db, m_guestUserManager.get(),
                            dataFolder + "/zipjobs.list", dataFolder + "/spool"));
    m_zip->removeLeftZipTemporaries();
    // The completion operation given here comes back through onMessage, which calls resume().
    m_laneJobs.reset(new LaneJobs(m_pluginName, LaneJobsDoneOperation, LaneJobs::defaultThreads()));
    m_pictures.reset(
        new Pictures(*m_responder, *m_errorPages, m_db, m_imageDb, m_guestUserManager.get(), *m_laneJobs));
    m_shares.reset(new Shares(*m_responder, m_db, m_imageDb, m_guestUserManager.get(), m_downloads->table()));
    m_shareLogin.reset(new ShareLogin(*m_responder, *m_errorPages, m_db, m_clock));
    m_uploads.reset(
        new Uploads(*m_responder, *m_errorPages, m_db, m_guestUserManager.get(), *m_shareLogin, *m_laneJobs));
    m_guests.reset(new GuestAccess(*m_responder, m_db));
    m_pages.reset(new SharePages(*m_responder, *m_errorPages, m_db, m_guestUserManager.get(), m_css, *m_downloads,
                                 *m_zip, *m_pictures, *m_shareLogin, *m_uploads, *m_laneJobs));

    {
        // From here the dispatcher can deliver messages to onMessage, which is why every component
        // is built above.
        Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
        eventInfo->messageEvent += Poco::delegate(this, &QuorvalePlugin::onMessage);
        bool retval = m_dispatcher->registerService(this, eventInfo);
        poco_assert(retval);
    }

    // Messages of this timer arrive as TIMER_TICK and go to the zip jobs' onTimer through the
    // table. Shutdown stops the timer by the same tag.
    m_dispatcher->postMessage(
        Mavrin::Util::MessageUtil::createTimerStartMessage(m_pluginName, Names::TimerTag, 60000ULL, -1));

    // Missing translations are logged only; startup goes on.
    if (!Mavrin::PoManager()->addPoVfs(m_pluginDir + "translations.zip", m_pluginName))
        Poco::Logger::root().error("Failed to load Quorvale translations");

    // Runs last, once the share store is open. It catches its own exceptions, so startup reports
    // true whatever happens there.
    migrateUsers();
    return true;
}

bool QuorvalePlugin::shutdown()
{
    // Components and the guest manager are dropped before the dispatcher check, so this cleanup
    // happens even when startup never ran. Without a dispatcher the result is false.
    dropComponents();
    m_guestUserManager.reset();

    if (!m_dispatcher)
        return false;
    m_dispatcher->postMessage(Mavrin::Util::MessageUtil::createTimerStopMessage(m_pluginName, Names::TimerTag));
    if (!Mavrin::PoManager()->removePoVfs(m_pluginDir + "translations.zip"))
        Poco::Logger::root().error("Failed to remove Quorvale translations");
    // The result of unregistering is what the host sees.
    return m_dispatcher->unregisterService(this);
}

void QuorvalePlugin::migrateUsers()
{
    // Nothing to do without a legacy user table in the store or without the guest manager.
    if (!m_db->userTableFound || !m_guestUserManager)
        return;
    Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
    try
    {
        std::vector<boost::shared_ptr<QuorvaleUser>> users;
        m_db->userCollectionGet(users);
        // Every guest first, so that an exception leaves the store's rows untouched.
        std::vector<std::pair<int, int>> moves;
        for (const boost::shared_ptr<QuorvaleUser>& user : users)
        {
            int guestId = m_guestUserManager->getGuestUserId(user->username);
            // An id below 1 means the core has no guest of that name yet.
            if (guestId < 1)
            {
                Mavrin::Data::GuestUser guest(user->username, user->password);
                if (!m_guestUserManager->guestUserAdd(guest))
                    ls.error() << "migrateUsers could not create the guest user " << user->username << std::endl;
                guestId = guest.getId();
            }
            else
            {
                // An existing guest takes the legacy user's password.
                m_guestUserManager->guestUserUpdate(Mavrin::Data::GuestUser(guestId, user->username, user->password));
            }
            // Only ids from 1 up to just below the parking base are moved, which keeps parked ids
            // out of the first pass.
            if (user->userid > 0 && user->userid < kParkedUserIds)
                moves.push_back(std::make_pair(user->userid, guestId));
        }
        // Legacy ids and guest ids both count from 1: each legacy id is parked
        // out of their range before any takes its guest id, so no user's rows
        // follow another's. A user the core refused stays parked, reaching no guest.
        for (const std::pair<int, int>& move : moves)
            m_db->updateUserIdsFromCore(move.first, kParkedUserIds + move.first);
        // Example: legacy users 1 and 2 become guests 2 and 3. Moving 1 to 2 directly would mix
        // user 1's rows with user 2's before those moved on. Instead the first pass makes them
        // parking base + 1 and parking base + 2, and this pass turns those into 2 and 3.
        for (const std::pair<int, int>& move : moves)
            m_db->updateUserIdsFromCore(kParkedUserIds + move.first, move.second);
        // Reached only when no step above threw, so an exception leaves the legacy table in place.
        m_db->dropUserTable();
    }
    catch (Poco::Exception& e)
    {
        // Exceptions are logged and never leave this method.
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

} // namespace Quorvale
} // namespace Mavrin
