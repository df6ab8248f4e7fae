// The owner's image pre-cache: listing a share's pictures, running the one
// background job that fills the core's picture cache, its count and status,
// and emptying the plug-in's own image-cache store.
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>

#include <tinyxml.h>

#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "service/QuorvalePlugin.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleImageDB.h"
#include "worker/CacheActivity.h"

namespace Mavrin {
namespace Quorvale {

namespace {

Poco::Logger& logger()
{
    return Poco::Logger::get("Quorvalepro");
}

bool isPicture(const std::string& name)
{
    const std::string type = Mavrin::Util::HTTP::getHTTPContentType(name);
    return type == "image/jpeg" || type == "image/png" || type == "image/raw";
}

std::string realFolder(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// Depth first; openFolders holds the real paths being walked, so that a link
// back to one of them is not walked again.
void listPictures(const std::string& folder, std::vector<std::string>& openFolders, std::vector<std::string>& list)
{
    const std::string real = realFolder(folder);
    for (const std::string& open : openFolders)
        if (open == real)
            return;
    openFolders.push_back(real);
    try
    {
        const Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(folder); it != end; ++it)
        {
            const std::string name = it.name();
            const std::string path = it.path().toString();
            if (name.empty() || name[0] == '.')
                continue;
            if (!Mavrin::Util::isAllowedFile(path) || !Mavrin::Util::isAllowedPath(path, false, true))
                continue;
            Poco::File entry(path);
            if (entry.isDirectory())
                listPictures(path, openFolders, list);
            else if (entry.isFile() && isPicture(name))
                list.push_back(path);
        }
    }
    catch (Poco::Exception&)
    {
        // A folder that cannot be read adds nothing; the rest is still listed.
    }
    openFolders.pop_back();
}

} // namespace

void QuorvalePlugin::recursiveListFolder(int, std::string folder, boost::shared_ptr<std::vector<std::string>> list)
{
    if (!list || Poco::Path(folder).depth() == 0)
        return;
    std::vector<std::string> openFolders;
    listPictures(folder, openFolders, *list);
}

void QuorvalePlugin::onStartCaching(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);

    if (cacheActivity)
    {
        if (cacheActivity->activity().isRunning())
        {
            sendSyncResponse(request, "");
            return;
        }
        try
        {
            cacheActivity->activity().stop();
            cacheActivity->activity().wait(30000);
            delete cacheActivity;
            cacheActivity = 0;
        }
        catch (...)
        {
            ls.error() << "onStartCaching" << " - Unable to stop cache activity Exception" << std::endl;
            sendSyncResponse(request, "");
            return;
        }
    }

    boost::shared_ptr<Quorvale> share;
    try
    {
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(request, form);
        share = db->getShareByName(form["sharename"]);
    }
    catch (Poco::Exception& e)
    {
        ls.error() << "onStartCaching" << " - Caught unhandled Poco exception [" << e.message() << "]" << std::endl;
        return;
    }

    boost::shared_ptr<std::vector<std::string>> list(new std::vector<std::string>);
    if (share)
        recursiveListFolder(share->shareid, share->sharelocation, list);
    cacheCompleted = 0;
    cacheTotal = static_cast<int>(list->size());

    std::string answer = "<images>";
    for (const std::string& path : *list)
    {
        // Escaped, so that a name holding "&" or "<" still leaves a readable list.
        std::string escaped;
        TiXmlBase::EncodeString(path, &escaped);
        answer += "<image>" + escaped + "</image>";
    }
    answer += "</images>";
    sendSyncResponse(request, answer);

    // An unknown share name gets the empty list and no job.
    if (!share)
        return;
    cacheActivity = new Mavrin::Cache::CacheActivity(list, share->shareid, getThumbSizePx(share->thumbsize),
                                                     getViewSizeWidthPx(share->viewsize),
                                                     getViewSizeHeightPx(share->viewsize));
    cacheActivity->activity().start();
}

void QuorvalePlugin::onCancelCaching(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    if (!cacheActivity || !cacheActivity->activity().isRunning())
        return;
    logger().error("Canceling caching activity");
    cacheActivity->activity().stop();
    cacheActivity->activity().wait();
    delete cacheActivity;
    cacheActivity = 0;
}

void QuorvalePlugin::onCancelSync(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    logger().trace("Quorvale: onCancelSync ");
    if (!cacheActivity)
        return;
    cacheActivity->activity().stop();
    if (cacheActivity->activity().isRunning())
        cacheActivity->activity().wait();
    delete cacheActivity;
    cacheActivity = 0;
}

void QuorvalePlugin::onImagePreCache(const void*, MessagePtr&)
{
    ++cacheCompleted;
}

void QuorvalePlugin::onGetCachingStatus(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::ostringstream status;
    status << "<status>" << "<cachestatus>" << "<total>" << cacheTotal << "</total>" << "<completed>"
           << cacheCompleted << "</completed>" << "</cachestatus>" << "</status>";
    sendSyncResponse(request, status.str());
}

void QuorvalePlugin::onClearCache(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    const bool ok = !imageDb || imageDb->clearCache();
    sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("clearcache", ok, ""));
}

void QuorvalePlugin::stopCacheActivity(long waitMs)
{
    if (!cacheActivity)
        return;
    cacheActivity->activity().stop();
    if (cacheActivity->activity().isRunning())
    {
        try
        {
            cacheActivity->activity().wait(waitMs);
        }
        catch (Poco::TimeoutException&)
        {
            // Left running, but not past the end of this library's code.
            Mavrin::Cache::CacheActivity::keepUntilEnded(cacheActivity);
            cacheActivity = 0;
            return;
        }
    }
    delete cacheActivity;
    cacheActivity = 0;
}

} // namespace Quorvale
} // namespace Mavrin
