#ifndef MAVRIN_CACHE_CACHEACTIVITY_H
#define MAVRIN_CACHE_CACHEACTIVITY_H

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>


#include "Mavrin/Data/Message.h"
#include "Mavrin/Util/JoinableActivity.h"

namespace Mavrin {
namespace Quorvale {
class PictureMaker;
}
namespace Cache {

// The owner's image pre-cache job: makes the thumbnail and the view picture
// of each listed image in the core's picture cache, one image after the
// other on a thread of Poco's default pool, under the keys the share
// page's image views look for. After each image it posts "imageprecache"
// to the share plug-in, which counts it. A stop is seen between images;
// destroying the job stops it and waits for its end. The pictures are made
// on the job's thread through the plug-in's picture maker (a maker of its own
// when none is given), so that one the maker is making for a request is
// waited for, not made a second time.
class CacheActivity
{
public:
    CacheActivity(boost::shared_ptr<std::vector<std::string>> images, int shareId, int thumbPx, int viewW, int viewH,
                  std::shared_ptr<Mavrin::Quorvale::PictureMaker> maker = nullptr);
    ~CacheActivity();

    CacheActivity(const CacheActivity&) = delete;
    CacheActivity& operator=(const CacheActivity&) = delete;

    Mavrin::Util::JoinableActivity<CacheActivity>& activity() { return poolActivity; }

    // The activity's body.
    void run();
    // Caches one image, then posts its "imageprecache" message.
    void cacheImage(const std::string& path, int shareId);
    // Stamps the message with the plug-in's internal values and posts it
    // through the core's main dispatcher.
    void sendCachedImage(boost::shared_ptr<Mavrin::Data::Message>& msg);

    // Takes a job that did not end when its owner could wait no longer and
    // frees it once it has ended, at the latest before this library's code
    // goes away, so that no pool thread is left running in it.
    static void keepUntilEnded(CacheActivity* job);

    Mavrin::Util::JoinableActivity<CacheActivity> poolActivity;
    boost::shared_ptr<std::vector<std::string>> images;
    int shareId;
    int thumbPx;
    int viewW;
    int viewH;
    std::shared_ptr<Mavrin::Quorvale::PictureMaker> maker;
};

} // namespace Cache
} // namespace Mavrin

#endif
