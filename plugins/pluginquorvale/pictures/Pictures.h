#ifndef MAVRIN_QUORVALE_PICTURES_H
#define MAVRIN_QUORVALE_PICTURES_H

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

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

class Quorvale;
class QuorvaleDB;
class QuorvaleImageDB;

// Pixel sizes of the size codes stored with a share.
int thumbSizePx(int code);
int viewSizeWidthPx(int code);
int viewSizeHeightPx(int code);

// Pictures of shared files: the scaled views a share page asks for, the
// owner's pre-cache job that fills the core's picture cache, its status,
// and the plug-in's own image-cache store. Destroying it stops the job.
class Pictures
{
public:
    typedef Responder::MessagePtr MessagePtr;

    // imageDb may be empty (no image-cache store on this profile); guests may be null.
    Pictures(const Responder& responder, const boost::shared_ptr<QuorvaleDB>& db,
             const boost::shared_ptr<QuorvaleImageDB>& imageDb, Mavrin::Data::GuestUserManager* guests);
    ~Pictures();

    // The picture of a shared file for the query "thumbsize" or "viewsize"
    // (thumbsize wins), from the core's picture cache, the image-cache store
    // or scaled afresh; false, with nothing answered, when the form has
    // neither key. Throws when no picture can be answered.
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
    // Appends the image files below folder, depth first, hidden entries left out.
    static void recursiveListFolder(int shareId, std::string folder, boost::shared_ptr<std::vector<std::string>> list);

    // Stops the pre-cache job, waiting at most waitMs; a job that does not
    // end in time is left running, out of this object's hands.
    void stopCacheActivity(long waitMs);

    // The pre-cache job of the last start, null when none is kept.
    Mavrin::Cache::CacheActivity* cacheJob() const { return m_cacheActivity.get(); }
    const boost::shared_ptr<QuorvaleImageDB>& imageStore() const { return m_imageDb; }

private:
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // Stops the job and waits for it without a limit.
    void dropCacheActivity();

    const Responder& m_responder;
    boost::shared_ptr<QuorvaleDB> m_db;
    boost::shared_ptr<QuorvaleImageDB> m_imageDb;
    Mavrin::Data::GuestUserManager* m_guests;
    std::unique_ptr<Mavrin::Cache::CacheActivity> m_cacheActivity;
    int m_cacheTotal;
    int m_cacheCompleted;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
