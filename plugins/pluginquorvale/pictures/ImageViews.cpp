// Thumbnails and view-size pictures of shared image files, answered as JPEG
// from the core's picture cache, the image-cache store or, made by the
// picture maker, once they are ready.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Exception.h"
#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "pictures/Pictures.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleHistory.h"
#include "store/QuorvaleImageDB.h"
#include "pictures/PictureKeys.h"
#include "pictures/CacheActivity.h"
#include "pictures/PictureMaker.h"
#include "support/ErrorPages.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

// Operation of the wake message the mailbox posts; onPicturesMade answers whatever it then takes.
const char* const Pictures::PicturesMadeOperation = "PICTURES_MADE";

// A request whose picture the maker makes: what its answer needs.
struct Pictures::Waiting
{
    MessagePtr request;
    // Keeps the request's exchange open until it is answered.
    std::shared_ptr<void> hold;
    int shareId = 0;
    std::string path;
    // The file's stat: source of the cache stamp, of the size the image store checks and of the
    // answer's validators.
    struct stat info;
    bool thumbnail = true;
    // Thumbnail edge in pixels; width and height are set only for view pictures.
    int edge = 0;
    int width = 0;
    int height = 0;
    // -1 unless a guest is named; history then records the translated "Anonymous".
    int guestId = -1;
    // Set by the maker's callback: the picture, or null with the reason in error.
    boost::shared_ptr<Mavrin::Data::RawData> picture;
    std::string error;
};

// Where the maker's threads leave made pictures for the lane. One
// "PICTURES_MADE" message is on its way while any wait; once closed, what
// comes is dropped, which finishes its request unanswered.
class Pictures::Mailbox
{
public:
    explicit Mailbox(const std::string& pluginName) : m_pluginName(pluginName) {}

    void deliver(Waiting&& made)
    {
        // Runs on a maker thread, or on the asker's own thread when the maker has already stopped.
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // After close nothing is kept; the entry stays with its caller and its hold ends when
            // the caller lets it go.
            if (m_closed)
                return;
            m_ready.push_back(std::move(made));
            // Only the first delivery since the last take posts: three pictures made before
            // onPicturesMade runs share one message and one take.
            wake = !m_wakePosted;
            m_wakePosted = true;
        }
        if (!wake)
            return;
        // Built and posted outside the lock, with an internal owner key.
        MessagePtr message = Mavrin::Util::MessageUtil::createNewMessage(m_pluginName, PicturesMadeOperation);
        message->setAuthKey(Mavrin::Data::AuthKey(Mavrin::Data::AuthKey::SOURCE_FULL,
                                                  Mavrin::Data::AuthKey::ROLE_OWNER,
                                                  Mavrin::Data::AuthKey::LOCATION_INTERNAL, ""));
        Mavrin::Dispatcher()->postMessage(message);
    }

    std::vector<Waiting> take()
    {
        std::vector<Waiting> ready;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared with the swap under one lock, so the next delivery posts a fresh message instead
        // of counting on one already handled.
        m_wakePosted = false;
        ready.swap(m_ready);
        return ready;
    }

    void close()
    {
        // Declared before the lock, so the dropped entries and their holds are destroyed after the
        // lock is released.
        std::vector<Waiting> dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        dropped.swap(m_ready);
    }

private:
    const std::string m_pluginName;
    std::mutex m_mutex;
    std::vector<Waiting> m_ready;
    bool m_wakePosted = false;
    bool m_closed = false;
};

// The callbacks given to the maker capture only the waiting entry and this shared mailbox, never
// the Pictures object itself.
Pictures::Pictures(const Responder& responder, const ErrorPages& errorPages, const boost::shared_ptr<QuorvaleDB>& db,
                   const boost::shared_ptr<QuorvaleImageDB>& imageDb, Mavrin::Data::GuestUserManager* guests,
                   LaneJobs& jobs)
    : m_responder(responder), m_errorPages(errorPages), m_db(db), m_imageDb(imageDb), m_guests(guests), m_jobs(jobs),
      m_maker(std::make_shared<PictureMaker>(PictureMaker::threadsFromSettings())),
      m_mailbox(std::make_shared<Mailbox>(responder.pluginName())), m_underWay(0), m_cacheTotal(0),
      m_cacheCompleted(0), m_cacheStarting(false)
{
}

Pictures::~Pictures()
{
    try
    {
        // The pre-cache job, a user of the maker, is stopped first within 5000 ms; any failure is
        // swallowed so the rest still runs.
        stopCacheActivity(5000);
    }
    catch (...)
    {
    }
    // Requests still waiting for a picture are finished unanswered.
    m_mailbox->close();
    // Stopping the maker tells queued orders they were not made; those deliveries meet the closed
    // mailbox and are dropped.
    m_maker->stop();
}

bool Pictures::answerImageQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                                      const std::string& path, int guestId)
{
    // false tells the caller that neither size was asked for, and nothing is sent.
    if (!form.has("thumbsize") && !form.has("viewsize"))
        return false;
    return answerImageQuery(request, form, share, Mavrin::Util::OpenedItem(path), guestId);
}

bool Pictures::answerImageQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                                const Mavrin::Util::OpenedItem& item, int guestId)
{
    const bool thumbnail = form.has("thumbsize");
    if (!thumbnail && !form.has("viewsize"))
        return false;

    // The share entry only knows the path exists; links out of the storage
    // roots and special files are not opened.
    const std::string& path = item.path();
    if (!item.isAllowedStoredFile())
        throw Poco::FileAccessDeniedException(path);

    Waiting asked;
    asked.shareId = share.shareid;
    asked.path = path;
    asked.info = item.info();
    asked.thumbnail = thumbnail;
    asked.guestId = guestId;
    if (thumbnail)
    {
        // As in thumbSizePx: 2 gives 256, an unknown code 128.
        asked.edge = thumbSizePx(Mavrin::Util::RequestForm::toNumber(form.get("thumbsize")));
    }
    else
    {
        const int code = Mavrin::Util::RequestForm::toNumber(form.get("viewsize"));
        asked.width = viewSizeWidthPx(code);
        asked.height = viewSizeHeightPx(code);
    }

    PictureOrder order;
    order.thumbnail = thumbnail;
    order.path = path;
    std::string name;
    Mavrin::Util::splitFolder(path, name, order.folder);
    order.width = thumbnail ? asked.edge : asked.width;
    order.height = thumbnail ? asked.edge : asked.height;
    // For "a.jpg", a 64 thumbnail is keyed "a.jpg_64x64", a 1024 x 768 view "a.jpg_1024x768", and
    // the default sizes plain "a.jpg".
    order.key = thumbnail ? PictureKeys::thumbKey(name, asked.edge) : PictureKeys::viewKey(name, asked.width, asked.height);
    // From st_mtime, so a file changed since its picture was cached no longer matches.
    order.stamp = PictureKeys::stamp(asked.info);

    Mavrin::System::LocalCacheDBHolder holder;
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> cache = holder.GetCacheDB(order.folder);
    if (!cache)
        throw Mavrin::Exception("Cannot Find CacheDB");

    boost::shared_ptr<Mavrin::Data::RawData> picture;
    // A cached picture counts only if its stamp matches; a stale one falls through to the image
    // store, then to the maker.
    if (thumbnail ? cache->isThumbPresent(order.key, order.stamp) : cache->isSlidePresent(order.key, order.stamp))
        picture = thumbnail ? cache->getThumbImage(order.key) : cache->getSlideImage(order.key);
    if (!picture && m_imageDb)
    {
        const long long size = static_cast<long long>(asked.info.st_size);
        // Keyed by size and full path, as "64_/photos/a.jpg", views by width alone, and checked
        // against the file's size.
        picture = thumbnail ? m_imageDb->getThumbImage(std::to_string(asked.edge) + "_" + path, size)
                            : m_imageDb->getViewImage(std::to_string(asked.width) + "_" + path, size);
    }
    if (picture)
    {
        answerPicture(request, picture, asked);
        return true;
    }

    // Only a picture still to be made keeps the request; hold leaves the exchange open until
    // onPicturesMade answers it.
    asked.request = request;
    asked.hold = Mavrin::System::keepRequestOpen(request);
    // Shared so the callback, possibly on another thread, can move the entry into the mailbox.
    std::shared_ptr<Waiting> waiting = std::make_shared<Waiting>(std::move(asked));
    std::shared_ptr<Mailbox> mailbox = m_mailbox;
    // Pictures ordered and not yet answered; onPicturesMade takes one off per entry it handles.
    ++m_underWay;
    m_maker->order(order, [waiting, mailbox](const boost::shared_ptr<Mavrin::Data::RawData>& made,
                                             const std::string& error) {
        waiting->picture = made;
        waiting->error = error;
        mailbox->deliver(std::move(*waiting));
    });
    // true here means the answer comes later, from onPicturesMade.
    return true;
}

void Pictures::onPicturesMade(const void*, MessagePtr&)
{
    // One pass answers everything ready, however many deliveries came before it.
    for (Waiting& made : m_mailbox->take())
    {
        --m_underWay;
        try
        {
            if (made.picture)
            {
                answerPicture(made.request, made.picture, made);
            }
            else
            {
                logger().error("Picture " + made.path + " not made: " + made.error);
                // As the core's picture route answers a file it cannot read as a picture.
                m_responder.sendSyncHTTPResponse(
                    made.request, ErrorPages::shortPage(Mavrin::PoManager()->getTranslation("Not a readable picture")),
                    415);
            }
        }
        catch (Poco::Exception& e)
        {
            // A failed answer is logged and not retried.
            logger().error("Picture " + made.path + " not answered: " + e.displayText());
        }
        // Dropped after the answer went: only an unanswered request ends silent.
        made.hold.reset();
    }
}

void Pictures::answerPicture(MessagePtr& request, const boost::shared_ptr<Mavrin::Data::RawData>& picture,
                             const Waiting& asked)
{
    // Goes to the core's sync proxy; the token copied below pairs it with the request.
    MessagePtr reply =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    // Labelled JPEG and cacheable by the client for 1800 s.
    Mavrin::Util::HTTP::loadRawData(reply, picture, "image/jpeg");
    (*reply)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_CACHE_CONTROL] =
        std::string("max-age=1800");
    // Each kind and size of picture of a file has its own tag.
    Mavrin::Util::HTTP::setPictureValidators(reply, asked.info,
                                             asked.thumbnail ? "t" + std::to_string(asked.edge) + "-"
                                                             : "s" + std::to_string(asked.width) + "x" +
                                                                   std::to_string(asked.height) + "-");
    (*reply)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        (*request)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN];
    // History records the picture's byte count as sent.
    const long long sent = static_cast<long long>(reply->getRawDataLen());
    m_responder.post(reply);

    // Thumbnails leave no history; only view pictures are recorded.
    if (asked.thumbnail)
        return;
    int userId = -1;
    std::string userName = Mavrin::PoManager()->getTranslation("Anonymous");
    boost::shared_ptr<Mavrin::Data::GuestUser> guest;
    // A guest id the manager does not know leaves the request anonymous.
    if (m_guests)
        guest = m_guests->guestUserGet(asked.guestId);
    if (guest)
    {
        userId = guest->getId();
        userName = guest->getName();
    }
    QuorvaleHistory entry(asked.shareId, asked.path, sent,
                          Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT),
                          userId, userName, false);
    m_db->addHistory(entry);
}

} // namespace Quorvale
} // namespace Mavrin
