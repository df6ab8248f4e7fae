/*
 * Makes the thumbnail and the view picture of each listed image in the picture cache of that
 * image's folder, then posts an "imageprecache" message for the image. run walks the shared list
 * in order and checks for a stop only after an image is finished. A refused, missing or failing
 * image is posted with IMAGESIZE 0 instead of being made. Jobs handed to keepUntilEnded go to a
 * static keeper, whose destructor deletes them, and each deletion stops and waits for that job.
 */
#include "pictures/CacheActivity.h"

#include <exception>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Exception.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "pictures/PictureKeys.h"
#include "pictures/PictureMaker.h"
#include "support/Log.h"

namespace Mavrin {
namespace Cache {

namespace {


// The maker keeps the picture in the cache.
void makeWith(Mavrin::Quorvale::PictureMaker& maker, const std::string& path, const std::string& folder,
              const std::string& key, const std::string& stamp, bool thumbnail, int width, int height)
{
    // The maker's error text becomes a Mavrin::Exception, so cacheImage's catch posts the message
    // with IMAGESIZE 0.
    Mavrin::Quorvale::PictureOrder order;
    order.path = path;
    order.folder = folder;
    order.key = key;
    order.stamp = stamp;
    order.thumbnail = thumbnail;
    order.width = width;
    order.height = height;
    std::string error;
    if (!maker.makeHere(order, error))
        throw Mavrin::Exception(error);
}

// Jobs handed over by keepUntilEnded. Its destructor runs when the library
// is unloaded (or the program ends) and waits for each of them.
class Keeper
{
public:
    // Deleting a job runs ~CacheActivity, which blocks until that job's run returns; the lock is
    // held the whole time, so a concurrent add waits until every kept job is freed.
    ~Keeper()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CacheActivity* job : m_jobs)
            delete job;
        m_jobs.clear();
    }

    void add(CacheActivity* job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(job);
    }

private:
    std::mutex m_mutex;
    std::vector<CacheActivity*> m_jobs;
};

// A function-local static: built on the first keepUntilEnded call and destroyed with the other
// statics when the library or program goes away.
Keeper& keeper()
{
    static Keeper instance;
    return instance;
}

} // namespace

// When no maker is passed, the job makes one of its own, so maker is never null afterwards.
CacheActivity::CacheActivity(boost::shared_ptr<std::vector<std::string>> images_, int shareId_, int thumbPx_,
                             int viewW_, int viewH_, std::shared_ptr<Mavrin::Quorvale::PictureMaker> maker_)
    : poolActivity(this, &CacheActivity::run), images(images_), shareId(shareId_), thumbPx(thumbPx_),
      viewW(viewW_), viewH(viewH_),
      maker(maker_ ? std::move(maker_) : std::make_shared<Mavrin::Quorvale::PictureMaker>(1))
{
}

CacheActivity::~CacheActivity()
{
    // The worker reads the members below the activity, which go first.
    try
    {
        // stop makes run return after the image in progress; wait blocks until it has. Exceptions
        // are swallowed because a destructor must not throw.
        poolActivity.stop();
        poolActivity.wait();
    }
    catch (...)
    {
    }
}

void CacheActivity::keepUntilEnded(CacheActivity* job)
{
    // A null job is ignored.
    if (job)
        keeper().add(job);
}

void CacheActivity::run()
{
    // A null list counts as zero images. Because the stop is checked only after cacheImage, the
    // current image is still made and posted.
    const std::size_t count = images ? images->size() : 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        cacheImage((*images)[i], shareId);
        if (poolActivity.isStopped())
            return;
    }
}

void CacheActivity::cacheImage(const std::string& path, int id)
{
    boost::shared_ptr<Mavrin::Data::Message> msg =
        Mavrin::Util::MessageUtil::createNewMessage("quorvalepro", "imageprecache");
    // The receiver of "imageprecache" reads the path, share id and sizes from this row.
    Mavrin::Data::VariantRow& row = (*msg)["QUORVALE"];
    row["IMAGEPATH"] = Mavrin::Data::VariantField(path);
    row["SHAREID"] = Mavrin::Data::VariantField(id);
    row["THUMBSIZE"] = Mavrin::Data::VariantField(thumbPx);
    row["VIEWSIZEWIDTH"] = Mavrin::Data::VariantField(viewW);
    row["VIEWSIZEHEIGHT"] = Mavrin::Data::VariantField(viewH);

    Poco::LogStream ls(Mavrin::Quorvale::logger(), Poco::Message::PRIO_INFORMATION);
    try
    {
        // Poco::File can throw on an unreadable path; the catch below treats that like a missing
        // file.
        Poco::File file(path);
        // A file the path rule refuses is passed over like a missing one.
        if (!file.exists() || file.isDirectory() || !Mavrin::Util::isAllowedFile(path) ||
            !Mavrin::Util::isAllowedPath(path, false, true))
        {
            row["IMAGESIZE"] = Mavrin::Data::VariantField(static_cast<long long>(0));
            sendCachedImage(msg);
            return;
        }
    }
    catch (Poco::Exception&)
    {
        row["IMAGESIZE"] = Mavrin::Data::VariantField(static_cast<long long>(0));
        sendCachedImage(msg);
        return;
    }

    try
    {
        // The stamp is stored with each picture; a cached picture whose stamp differs counts as
        // absent and is made again.
        const std::string stamp = Mavrin::Quorvale::PictureKeys::stamp(Poco::File(path));
        std::string name;
        std::string folder;
        Mavrin::Util::splitFolder(path, name, folder);
        const std::string thumbKey = Mavrin::Quorvale::PictureKeys::thumbKey(name, thumbPx);
        const std::string viewKey = Mavrin::Quorvale::PictureKeys::viewKey(name, viewW, viewH);

        Mavrin::System::LocalCacheDBHolder holder;
        // The cache holds a database per folder; when none is found, the exception is caught below
        // and the message goes out with IMAGESIZE 0.
        boost::shared_ptr<Mavrin::System::MavrinCacheDB> cache = holder.GetCacheDB(folder);
        if (!cache)
            throw Mavrin::Exception("Cannot Find CacheDB");

        // Each picture is made only when absent: with thumbPx 200 the thumbnail order is 200 by
        // 200, while the view picture uses viewW by viewH.
        if (!cache->isThumbPresent(thumbKey, stamp))
        {
            makeWith(*maker, path, folder, thumbKey, stamp, true, thumbPx, thumbPx);
        }
        if (!cache->isSlidePresent(viewKey, stamp))
        {
            makeWith(*maker, path, folder, viewKey, stamp, false, viewW, viewH);
        }
        sendCachedImage(msg);
    }
    catch (Poco::Exception&)
    {
        ls.trace() << ":E: Poco exception while caching image-" << path << std::endl;
        row["IMAGESIZE"] = Mavrin::Data::VariantField(static_cast<long long>(0));
        sendCachedImage(msg);
    }
    catch (std::exception&)
    {
        ls.trace() << ":E: Std exception while caching image-" << path << std::endl;
        row["IMAGESIZE"] = Mavrin::Data::VariantField(static_cast<long long>(0));
        sendCachedImage(msg);
    }
    catch (...)
    {
        ls.trace() << ":E: Unknown exception while caching image-" << path << std::endl;
        row["IMAGESIZE"] = Mavrin::Data::VariantField(static_cast<long long>(0));
        sendCachedImage(msg);
    }
}

void CacheActivity::sendCachedImage(boost::shared_ptr<Mavrin::Data::Message>& msg)
{
    // The message is stamped with full source, owner role and internal location before the core's
    // dispatcher posts it.
    msg->setAuthKey(Mavrin::Data::AuthKey(Mavrin::Data::AuthKey::SOURCE_FULL, Mavrin::Data::AuthKey::ROLE_OWNER,
                                          Mavrin::Data::AuthKey::LOCATION_INTERNAL, ""));
    Mavrin::Dispatcher()->postMessage(msg);
}

} // namespace Cache
} // namespace Mavrin
