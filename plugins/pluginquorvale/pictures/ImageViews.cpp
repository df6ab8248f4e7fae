// Thumbnails and view-size pictures of shared image files, answered as JPEG
// from the core's picture cache, the image-cache store or scaled afresh.
#include <string>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Data/Image.h"
#include "Mavrin/Exception.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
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

namespace Mavrin {
namespace Quorvale {

bool Pictures::answerImageQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                                      const std::string& path, int guestId)
{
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

    MessagePtr reply =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    std::string name;
    std::string folder;
    Mavrin::Util::splitFolder(path, name, folder);

    int edge = 0;
    int width = 0;
    int height = 0;
    if (thumbnail)
    {
        edge = thumbSizePx(Mavrin::Util::RequestForm::toNumber(form.get("thumbsize")));
    }
    else
    {
        const int code = Mavrin::Util::RequestForm::toNumber(form.get("viewsize"));
        width = viewSizeWidthPx(code);
        height = viewSizeHeightPx(code);
    }

    Mavrin::System::LocalCacheDBHolder holder;
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> cache = holder.GetCacheDB(folder);
    if (!cache)
        throw Mavrin::Exception("Cannot Find CacheDB");

    const struct stat& info = item.info();
    const std::string key = thumbnail ? PictureKeys::thumbKey(name, edge) : PictureKeys::viewKey(name, width, height);
    const std::string stamp = PictureKeys::stamp(info);

    boost::shared_ptr<Mavrin::Data::RawData> picture;
    if (thumbnail ? cache->isThumbPresent(key, stamp) : cache->isSlidePresent(key, stamp))
        picture = thumbnail ? cache->getThumbImage(key) : cache->getSlideImage(key);

    if (!picture)
    {
        const long long size = static_cast<long long>(info.st_size);
        if (m_imageDb)
            picture = thumbnail ? m_imageDb->getThumbImage(std::to_string(edge) + "_" + path, size)
                                : m_imageDb->getViewImage(std::to_string(width) + "_" + path, size);
        if (!picture)
        {
            Mavrin::Data::Image image(path);
            if (thumbnail)
                image.resizeImage(edge, edge);
            else
                image.resizeImage(width, height);
            image.saveToRawData(0, picture);
            if (thumbnail)
            {
                cache->deleteThumbImage(key);
                cache->addThumbImage(key, picture, stamp);
            }
            else
            {
                cache->deleteSlideImage(key);
                cache->addSlideImage(key, picture, stamp);
            }
        }
    }

    Mavrin::Util::HTTP::loadRawData(reply, picture, "image/jpeg");
    (*reply)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_CACHE_CONTROL] =
        std::string("max-age=1800");
    // Each kind and size of picture of a file has its own tag.
    Mavrin::Util::HTTP::setPictureValidators(reply, info,
                                             thumbnail ? "t" + std::to_string(edge) + "-"
                                                       : "s" + std::to_string(width) + "x" + std::to_string(height) + "-");
    (*reply)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        (*request)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN];
    const long long sent = static_cast<long long>(reply->getRawDataLen());
    m_responder.post(reply);

    if (!thumbnail)
    {
        int userId = -1;
        std::string userName = Mavrin::PoManager()->getTranslation("Anonymous");
        boost::shared_ptr<Mavrin::Data::GuestUser> guest;
        if (m_guests)
            guest = m_guests->guestUserGet(guestId);
        if (guest)
        {
            userId = guest->getId();
            userName = guest->getName();
        }
        QuorvaleHistory entry(share.shareid, path, sent,
                              Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT),
                              userId, userName, false);
        m_db->addHistory(entry);
    }
    return true;
}

} // namespace Quorvale
} // namespace Mavrin
