/*
 * Sets up and tears down the plug-in. The constructor builds its stores and fills the request
 * processor from one static table of names and handlers. init records the plug-in folder and the
 * size tables. startup opens the databases, registers with the dispatcher, loads the stylesheet
 * and translations, starts the plug-in's timer and migrates legacy users. shutdown releases the
 * jobs, stops the timer and unregisters. The dispatcher pointer that startup sets is what shutdown
 * needs, so without a startup shutdown returns false.
 */
#include "service/QuorvalePlugin.h"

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
#include "service/PluginConstants.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleImageDB.h"
#include "store/QuorvaleUser.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// Same logger name as in ImagePreCache.cpp, so both files write to one channel.
Poco::Logger& logger()
{
    return Poco::Logger::get("Quorvalepro");
}

// Creates the folder with its parents; true when it exists afterwards.
bool ensureFolder(const std::string& path)
{
    try
    {
        Poco::File folder(path);
        if (!folder.exists())
            folder.createDirectories();
        // Checked again after creating, so a path that already exists as a plain file gives false.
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
        // A missing path and one whose check throws both count as absent.
        return Poco::File(path).exists();
    }
    catch (Poco::Exception&)
    {
        return false;
    }
}

} // namespace

// attempts gets 5 attempts, a 60 second window and a 600 second lock, in the order of
// AddressAttempts' parameters, with no clock, so system time is used. Operations are registered
// here, so they exist before init or startup runs.
QuorvalePlugin::QuorvalePlugin()
    : dispatcher(0), pluginName(Names::PluginName), db(new QuorvaleDB), imageDb(new QuorvaleImageDB),
      resources(new Mavrin::Util::VirtualFS), maxZipJobs(4), cacheActivity(0), attempts(5, 60, 600),
      guestUserManager(new Mavrin::Data::GuestUserManager), cacheTotal(0), cacheCompleted(0), thumbSizesPx(),
      viewSizesPx()
{
    registerOperations();
}

QuorvalePlugin::~QuorvalePlugin()
{
    // Jobs wait for their workers, which run on the pool: jobs go first.
    zipJobs.clear();
    // The pool is reset only after the jobs are cleared, because jobs wait for workers that run on
    // it.
    zipPool.reset();
    // shutdown normally frees it; a host that never started the plug-in must not leak it.
    delete guestUserManager;
    // Nulled, so that a later delete of the same member does nothing.
    guestUserManager = 0;
}

const std::vector<QuorvalePlugin::Operation>& QuorvalePlugin::operations()
{
    // A function-local static table, built once on first use and shared by every instance.
    // getfsthumbimage and getfsslideimage map to one handler.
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
    // Each handler is bound to this instance, so the processor calls members of this plug-in.
    for (const Operation& operation : operations())
        processor.registerOperation(operation.name,
                                    Mavrin::Util::OpProcessor<QuorvalePlugin>::Handler(this, operation.handler));
}

bool QuorvalePlugin::init(const std::string& dir)
{
    pluginDir = dir;
    // The index is the share's size code: thumbs 0, 1 and 2 map to 64, 128 and 256, and views 0
    // and 1 map to 800 by 600 and 1024 by 768. The getters further down return the same values
    // from fixed branches.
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
    // Stored first, because the registration below and shutdown both use it.
    dispatcher = messageDispatcher;

    const std::string dataFolder =
        Mavrin::API::ProfileManager::getProfileRootDir() + "/" + Mavrin::Defaults::PLUGIN_DATA_DIR + "/" + pluginName;
    // Startup fails before anything is registered when the data folder cannot be made.
    if (!ensureFolder(dataFolder))
    {
        logger().error("Failed creating quorvale data directory!");
        return false;
    }
    db->openDB(dataFolder + "/quorvalepro.db", "");
    // Set before removeLeftZipTemporaries runs.
    zipRecordPath = dataFolder + "/zipjobs.list";
    removeLeftZipTemporaries();

    const std::string userDataFolder = Mavrin::API::ProfileManager::getProfileUserDataDir() + "/" + pluginName;
    // This failure is only logged. The image-cache file is then not found, and imageDb is released
    // below.
    if (!ensureFolder(userDataFolder))
        logger().error("Failed creating quorvale user data directory!");
    const std::string imageCachePath = userDataFolder + "/imagecache.db";
    // With no existing cache file, imageDb becomes null, and onClearCache treats a missing store
    // as success.
    if (fileExists(imageCachePath))
        imageDb->openDB(imageCachePath, "");
    else
        imageDb.reset();

    {
        Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
        eventInfo->messageEvent += Poco::delegate(this, &QuorvalePlugin::onMessage);
        bool retval = dispatcher->registerService(this, eventInfo);
        poco_assert(retval);
    }

    try
    {
        // The archive is set only when none is set yet, so a repeated startup keeps the first one.
        if (resources->getArchive().empty())
            resources->setArchive(pluginDir + "resource.zip");
        std::ostringstream styleSheet;
        unsigned long long size = 0;
        resources->readFile("quorvalepro.css", styleSheet, size);
        css = styleSheet.str();
    }
    catch (Poco::Exception& e)
    {
        // A stylesheet that cannot be read is only logged, and css keeps its previous value.
        logger().error(e.what());
    }
    catch (...)
    {
        logger().error("Unknown Exception loading CSS");
    }

    dispatcher->postMessage(
        Mavrin::Util::MessageUtil::createTimerStartMessage(pluginName, Names::TimerTag, 60000ULL, -1));

    if (!Mavrin::PoManager()->addPoVfs(pluginDir + "translations.zip", pluginName))
        Poco::Logger::root().error("Failed to load Quorvale translations");

    // Runs last, after db is open, because it reads the legacy user table through db.
    migrateUsers();
    return true;
}

bool QuorvalePlugin::shutdown()
{
    // Downloads go first, then zip jobs, whose last owner stops each worker and waits.
    downloads.clear();
    // The last owner of a zip job destroys it, which stops its worker and waits.
    zipJobs.clear();
    try
    {
        // The wait is capped at 5 seconds, and any exception is swallowed so shutdown continues.
        stopCacheActivity(5000);
    }
    catch (...)
    {
    }
    delete guestUserManager;
    guestUserManager = 0;

    // Reached without a startup, this returns false, but only after the jobs and manager are
    // released.
    if (!dispatcher)
        return false;
    dispatcher->postMessage(Mavrin::Util::MessageUtil::createTimerStopMessage(pluginName, Names::TimerTag));
    if (!Mavrin::PoManager()->removePoVfs(pluginDir + "translations.zip"))
        Poco::Logger::root().error("Failed to remove Quorvale translations");
    return dispatcher->unregisterService(this);
}

void QuorvalePlugin::migrateUsers()
{
    // Nothing is done without the legacy user table or once shutdown has freed the manager.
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
            // An id below 1 means the core has no guest of that name yet, so one is created.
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
            // Only ids from 1 to kParkedUserIds minus 1 are renumbered. Others keep their rows as
            // they are.
            if (user->userid > 0 && user->userid < kParkedUserIds)
                moves.push_back(std::make_pair(user->userid, guestId));
        }
        // Legacy ids and guest ids both count from 1: each legacy id is parked
        // out of their range before any takes its guest id, so no user's rows
        // follow another's. A user the core refused stays parked, reaching no guest.
        for (const std::pair<int, int>& move : moves)
            db->updateUserIdsFromCore(move.first, kParkedUserIds + move.first);
        // Example: legacy ids 1 and 2 belong to guests 2 and 3. Moving directly, 1 to 2 would
        // merge user 1's rows into user 2's. With parking, 1 becomes P+1 and 2 becomes P+2, then
        // P+1 becomes 2 and P+2 becomes 3.
        for (const std::pair<int, int>& move : moves)
            db->updateUserIdsFromCore(kParkedUserIds + move.first, move.second);
        // An exception above skips the drop, so the next startup runs the migration again.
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
    // Code 0 gives 64 and code 2 gives 256. Every other code, including 1, gives 128.
    if (code == 0)
        return 64;
    if (code == 2)
        return 256;
    return 128;
}

int QuorvalePlugin::getViewSizeWidthPx(int code) const
{
    // Only code 1 gives 1024. Any other code gives 800.
    return code == 1 ? 1024 : 800;
}

int QuorvalePlugin::getViewSizeHeightPx(int code) const
{
    // Only code 1 gives 768. Any other code gives 600.
    return code == 1 ? 768 : 600;
}

std::string QuorvalePlugin::clientAddress(MessagePtr& request)
{
    // A null request or one without the HTTP row gives an empty address.
    if (!request || !request->hasRow(Mavrin::Constants::HTTP_REQUEST_ROW))
        return std::string();
    Mavrin::Data::VariantRow& row = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW];
    // The client IP is preferred, then the host IP. With neither, the answer is empty.
    if (row.hasField(Mavrin::Constants::HTTP_CLIENT_IP))
        return row[Mavrin::Constants::HTTP_CLIENT_IP].getString();
    if (row.hasField(Mavrin::Constants::HTTP_HOST_IP))
        return row[Mavrin::Constants::HTTP_HOST_IP].getString();
    return std::string();
}

std::string QuorvalePlugin::getBaseURL() const
{
    return "/app/quorvalepro";
}

std::string QuorvalePlugin::getShareURL() const
{
    return getBaseURL() + "/share/";
}

std::string getProductName()
{
    boost::shared_ptr<Mavrin::Data::VariantField> value =
        Mavrin::CustomizationManager()->getCustomizationValue("PRODUCT_NAME");
    // A set, non-null customization value wins over the built-in name.
    if (value && !value->isNull())
        return value->getString();
    return "myzorvik Cloud";
}

std::string getProductWebsite()
{
    boost::shared_ptr<Mavrin::Data::VariantField> value =
        Mavrin::CustomizationManager()->getCustomizationValue("PRODUCT_WEBSITE_URL");
    // The order is the customization value, then the QuorvaleProductWebsite setting, then its
    // default.
    if (value && !value->isNull())
        return value->getString();
    return Mavrin::Settings().getString("QuorvaleProductWebsite", "https://www.myzorvik.example/");
}

} // namespace Quorvale
} // namespace Mavrin
