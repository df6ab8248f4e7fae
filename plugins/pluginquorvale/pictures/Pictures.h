#ifndef MAVRIN_QUORVALE_PICTURES_H
#define MAVRIN_QUORVALE_PICTURES_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/RawData.h"
#include "Mavrin/Util/OpenedPath.h"
#include "support/Responder.h"

namespace Poco {
namespace Net {
class HTMLForm;
}
}

namespace Mavrin {
namespace Data {
class GuestUserManager;
}
namespace Cache {
class CacheActivity;
}

namespace Quorvale {

class ErrorPages;
class LaneJobs;
class PictureMaker;
class Quorvale;
class QuorvaleDB;
class QuorvaleImageDB;

// Pixel sizes of the size codes stored with a share.
int thumbSizePx(int code);
int viewSizeWidthPx(int code);
int viewSizeHeightPx(int code);

// Pictures of shared files: the scaled views a share page asks for, the
// owner's pre-cache job that fills the core's picture cache, its status,
// and the plug-in's own image-cache store. A picture the caches lack is made
// beside the lane by the picture maker, which posts "PICTURES_MADE" to the
// plug-in when pictures are ready; that delivery answers their requests.
// Destroying it stops the job and the maker.
class Pictures
{
public:
    typedef Responder::MessagePtr MessagePtr;

    // imageDb may be empty (no image-cache store on this profile); guests may be null.
    // The pre-cache start lists the share's pictures as one of jobs.
    Pictures(const Responder& responder, const ErrorPages& errorPages, const boost::shared_ptr<QuorvaleDB>& db,
             const boost::shared_ptr<QuorvaleImageDB>& imageDb, Mavrin::Data::GuestUserManager* guests,
             LaneJobs& jobs);
    ~Pictures();

    // The picture of a shared file for the query "thumbsize" or "viewsize"
    // (thumbsize wins), from the core's picture cache or the image-cache
    // store, or else ordered from the picture maker and answered once made
    // (the error page when it cannot be); false, with nothing answered, when
    // the form has neither key. Throws when the file may not be shown.
    bool answerImageQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                          const std::string& path, int guestId);
    // The same for the item already opened from its path.
    bool answerImageQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                          const Mavrin::Util::OpenedItem& item, int guestId);

    void onClearCache(const void* sender, MessagePtr& request);
    void onStartCaching(const void* sender, MessagePtr& request);
    void onCancelCaching(const void* sender, MessagePtr& request);
    void onImagePreCache(const void* sender, MessagePtr& request);
    void onGetCachingStatus(const void* sender, MessagePtr& request);
    void onCancelSync(const void* sender, MessagePtr& request);
    // "PICTURES_MADE": answers the requests whose pictures were made.
    void onPicturesMade(const void* sender, MessagePtr& request);
    static const char* const PicturesMadeOperation;
    // Appends the image files below folder, depth first, hidden entries left out.
    static void recursiveListFolder(int shareId, std::string folder, boost::shared_ptr<std::vector<std::string>> list);

    // Stops the pre-cache job, waiting at most waitMs; a job that does not
    // end in time is left running, out of this object's hands.
    void stopCacheActivity(long waitMs);

    // The pre-cache job of the last start, null when none is kept.
    Mavrin::Cache::CacheActivity* cacheJob() const { return m_cacheActivity.get(); }
    const boost::shared_ptr<QuorvaleImageDB>& imageStore() const { return m_imageDb; }
    PictureMaker& maker() const { return *m_maker; }
    // Requests handed to the maker and not answered yet.
    int picturesUnderWay() const { return m_underWay.load(); }

private:
    struct Waiting;
    class Mailbox;

    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // Stops the job and waits for it without a limit.
    void dropCacheActivity();
    // Answers the start with the list and starts the job on it (none for no share).
    void startCacheJob(MessagePtr& request, const boost::shared_ptr<Quorvale>& share,
                       const boost::shared_ptr<std::vector<std::string>>& list);
    // The answer of a picture at hand, and the history row of a view.
    void answerPicture(MessagePtr& request, const boost::shared_ptr<Mavrin::Data::RawData>& picture,
                       const Waiting& asked);

    const Responder& m_responder;
    const ErrorPages& m_errorPages;
    boost::shared_ptr<QuorvaleDB> m_db;
    boost::shared_ptr<QuorvaleImageDB> m_imageDb;
    Mavrin::Data::GuestUserManager* m_guests;
    LaneJobs& m_jobs;
    // Shared with the pre-cache job, which may outlive this object, and with
    // the maker's answers on their way.
    std::shared_ptr<PictureMaker> m_maker;
    std::shared_ptr<Mailbox> m_mailbox;
    std::unique_ptr<Mavrin::Cache::CacheActivity> m_cacheActivity;
    std::atomic<int> m_underWay;
    int m_cacheTotal;
    int m_cacheCompleted;
    bool m_cacheStarting; // a start's list is being made
};

} // namespace Quorvale
} // namespace Mavrin

#endif
