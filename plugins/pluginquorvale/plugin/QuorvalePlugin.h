#ifndef MAVRIN_QUORVALE_QUORVALEPLUGIN_H
#define MAVRIN_QUORVALE_QUORVALEPLUGIN_H

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "Mavrin/System/Service.h"
#include "Mavrin/Util/OpProcessor.h"
#include "shares/AddressAttempts.h"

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

class Downloads;
class ErrorPages;
class GuestAccess;
class Pictures;
class QuorvaleDB;
class QuorvaleImageDB;
class Responder;
class ShareLogin;
class SharePages;
class Shares;
class Uploads;
class LaneJobs;
class ZipJobs;

// The share plug-in "quorvalepro": owns the share store, the image-cache
// store, the resource archive reader and the operation table of its 48
// operations, and the components that answer them (shares, pages, downloads,
// zip jobs, pictures, uploads, guest access), made at startup and gone at
// shutdown. Every message enters through onMessage and is handled in a
// delivery of the deferred dispatcher, without a lock of the plug-in's own.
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
    // The message that brings the lane jobs' results back to the lane.
    static const char* const LaneJobsDoneOperation;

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

    // Runs the message through the operation table, as a delivery does;
    // false when no operation has its name.
    bool processOperation(MessagePtr& message);
    // Every operation that starts with "share" goes to the share pages.
    void onGetShare(const void* sender, MessagePtr& request);

    // The fixed page of a missing share for an empty message, otherwise a
    // styled page showing the message (escaped).
    std::string getErrorHTML(const std::string& message) const;

    // The handlers of the operation table: the operation goes to the
    // component's handler; before startup and after shutdown nothing answers.
    template <void (Shares::*Method)(const void*, MessagePtr&)>
    void toShares(const void* sender, MessagePtr& request);
    template <void (Pictures::*Method)(const void*, MessagePtr&)>
    void toPictures(const void* sender, MessagePtr& request);
    template <void (GuestAccess::*Method)(const void*, MessagePtr&)>
    void toGuests(const void* sender, MessagePtr& request);
    template <void (Uploads::*Method)(const void*, MessagePtr&)>
    void toUploads(const void* sender, MessagePtr& request);
    template <void (Downloads::*Method)(const void*, MessagePtr&)>
    void toDownloads(const void* sender, MessagePtr& request);
    template <void (ZipJobs::*Method)(const void*, MessagePtr&)>
    void toZip(const void* sender, MessagePtr& request);
    // An operation that has nothing to say once done: 204, unless the
    // handler answered already (a failed check), whose answer comes first.
    template <void (QuorvalePlugin::*Handler)(const void*, MessagePtr&)>
    void noContent(const void* sender, MessagePtr& request);

    // The operation table as registered.
    const Mavrin::Util::OpProcessor<QuorvalePlugin>& operationTable() const { return m_processor; }
    // The share store; open once started.
    QuorvaleDB& shareStore() const { return *m_db; }
    // The style sheet the pages inline, read from the resource archive at startup.
    const std::string& styleSheet() const { return m_css; }
    // The core's guest users; null after shutdown.
    Mavrin::Data::GuestUserManager* guestUsers() const { return m_guestUserManager.get(); }

    // The components; each is null before startup and after shutdown.
    Shares* shares() const { return m_shares.get(); }
    SharePages* pages() const { return m_pages.get(); }
    Downloads* downloads() const { return m_downloads.get(); }
    ZipJobs* zip() const { return m_zip.get(); }
    Pictures* pictures() const { return m_pictures.get(); }
    ShareLogin* shareLogin() const { return m_shareLogin.get(); }
    Uploads* uploads() const { return m_uploads.get(); }
    GuestAccess* guests() const { return m_guests.get(); }
    // The slow work the lane hands on (folder size counts, folder pages).
    LaneJobs* laneJobs() const { return m_laneJobs.get(); }

private:
    QuorvalePlugin(const QuorvalePlugin&) = delete;
    QuorvalePlugin& operator=(const QuorvalePlugin&) = delete;

    void registerOperations();
    void migrateUsers();
    // Destroys the components, the ones that use others first; workers stop and are waited for.
    void dropComponents();
    // Static files from "resource.zip" and the login challenge of "force_auth.gif".
    void sendStaticFile(MessagePtr& request);
    void sendLoginChallenge(MessagePtr& request);

    Mavrin::System::MessageDispatcher* m_dispatcher;
    std::string m_pluginName;
    std::string m_pluginDir;
    boost::shared_ptr<QuorvaleDB> m_db;
    boost::shared_ptr<QuorvaleImageDB> m_imageDb;
    boost::shared_ptr<Mavrin::Util::VirtualFS> m_resources;
    std::string m_css;
    std::unique_ptr<Mavrin::Data::GuestUserManager> m_guestUserManager;
    AddressAttempts::Clock m_clock;
    Mavrin::Util::OpProcessor<QuorvalePlugin> m_processor;

    // Made at startup, once the dispatcher and the stores are known; gone at
    // shutdown. Each is declared after what it uses.
    std::unique_ptr<Responder> m_responder;
    std::unique_ptr<ErrorPages> m_errorPages;
    std::unique_ptr<LaneJobs> m_laneJobs;
    std::unique_ptr<Downloads> m_downloads;
    std::unique_ptr<ZipJobs> m_zip;
    std::unique_ptr<Pictures> m_pictures;
    std::unique_ptr<Shares> m_shares;
    std::unique_ptr<ShareLogin> m_shareLogin;
    std::unique_ptr<Uploads> m_uploads;
    std::unique_ptr<GuestAccess> m_guests;
    std::unique_ptr<SharePages> m_pages;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
