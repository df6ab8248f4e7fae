// The owner's image pre-cache: listing a share's pictures, running the one
// background job that fills the core's picture cache, its count and status,
// and emptying the plug-in's own image-cache store.
#include <climits>
#include <memory>
#include <utility>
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

#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "pictures/Pictures.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleImageDB.h"
#include "pictures/CacheActivity.h"
#include "pictures/PictureMaker.h"
#include "support/LaneJobs.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {


// Judged by the content type the HTTP helper gives for the name, so only names mapping to JPEG,
// PNG or raw are listed; the file's bytes are not read.
bool isPicture(const std::string& name)
{
    const std::string type = Mavrin::Util::HTTP::getHTTPContentType(name);
    return type == "image/jpeg" || type == "image/png" || type == "image/raw";
}

// realpath resolves links and dot parts into the PATH_MAX buffer; if it fails, the path comes back
// as given, and the loop check then compares that unresolved text.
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
    // A folder already open further up ends this branch: a link inside /p back to /p resolves to
    // /p and is skipped.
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
            // Names beginning with a dot, hidden files and folders alike, are neither listed nor
            // walked.
            if (name.empty() || name[0] == '.')
                continue;
            // A refused entry is dropped before its type is checked, so a refused folder hides
            // everything below it.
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
    // Popped even after a read failure, as the catch is inside; only the current chain is kept, so
    // a folder reached by two separate routes is listed twice.
    openFolders.pop_back();
}

} // namespace

// Code 0 gives a 64-pixel edge, 2 gives 256, and 1 or any other code gives 128, the size
// PictureKeys keeps under the bare name.
int thumbSizePx(int code)
{
    if (code == 0)
        return 64;
    if (code == 2)
        return 256;
    return 128;
}

// Code 1 gives 1024 x 768 together with viewSizeHeightPx; any other code gives the default 800 x
// 600.
int viewSizeWidthPx(int code)
{
    return code == 1 ? 1024 : 800;
}

int viewSizeHeightPx(int code)
{
    return code == 1 ? 768 : 600;
}

void Pictures::recursiveListFolder(int, std::string folder, boost::shared_ptr<std::vector<std::string>> list)
{
    // A null list or a path with no folder part, such as "/" or an empty string, lists nothing;
    // the int argument is not used.
    if (!list || Poco::Path(folder).depth() == 0)
        return;
    std::vector<std::string> openFolders;
    listPictures(folder, openFolders, *list);
}

void Pictures::onStartCaching(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);

    // A start whose list is being made counts as a running job.
    if (m_cacheStarting || (m_cacheActivity && m_cacheActivity->activity().isRunning()))
    {
        // While a start is listing or a job runs, another start is answered with an empty body and
        // the job is left alone.
        m_responder.sendSyncResponse(request, "");
        return;
    }

    boost::shared_ptr<Quorvale> share;
    try
    {
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(request, form);
        // A name the store does not know gives a null share, which is carried on to an empty list
        // and no job.
        share = m_db->getShareByName(form["sharename"]);
    }
    catch (Poco::Exception& e)
    {
        ls.error() << "onStartCaching" << " - Caught unhandled Poco exception [" << e.message() << "]" << std::endl;
        return;
    }

    // The ended job is waited for, and the share walked, as a lane job; the
    // start is answered when its list is made.
    std::shared_ptr<std::unique_ptr<Mavrin::Cache::CacheActivity>> ended =
        std::make_shared<std::unique_ptr<Mavrin::Cache::CacheActivity>>(std::move(m_cacheActivity));
    std::shared_ptr<void> hold = Mavrin::System::keepRequestOpen(request);
    Pictures* pictures = this;
    // Set before queuing, so a start arriving while the share is walked meets the check above.
    m_cacheStarting = true;
    m_jobs.submit("picture list", [pictures, ended, share, request, hold]() -> LaneJobs::Resume {
        if (*ended)
        {
            try
            {
                (*ended)->activity().stop();
                (*ended)->activity().wait(30000);
                ended->reset();
            }
            catch (...)
            {
                // Clears the flag, hands the old job back unless a newer one took its place, and
                // answers empty, so a later cancel or the destructor can still stop it.
                return [pictures, ended, request, hold] {
                    MessagePtr asked = request;
                    pictures->m_cacheStarting = false;
                    logger().error("onStartCaching - Unable to stop cache activity Exception");
                    if (!pictures->m_cacheActivity)
                        pictures->m_cacheActivity = std::move(*ended);
                    pictures->m_responder.sendSyncResponse(asked, "");
                };
            }
        }
        // Made even for an unknown share, whose start is then answered "<images></images>".
        boost::shared_ptr<std::vector<std::string>> list(new std::vector<std::string>);
        if (share)
            recursiveListFolder(share->shareid, share->sharelocation, list);
        return [pictures, list, share, request, hold] {
            MessagePtr asked = request;
            pictures->m_cacheStarting = false;
            pictures->startCacheJob(asked, share, list);
        };
    });
}

void Pictures::startCacheJob(MessagePtr& request, const boost::shared_ptr<Quorvale>& share,
                             const boost::shared_ptr<std::vector<std::string>>& list)
{
    // Reset before answering, so a status asked right after shows the list's size as total and 0
    // completed, even for an unknown share.
    m_cacheCompleted = 0;
    m_cacheTotal = static_cast<int>(list->size());

    std::string answer = "<images>";
    for (const std::string& path : *list)
    {
        // Escaped, so that a name holding "&" or "<" still leaves a readable list.
        std::string escaped;
        TiXmlBase::EncodeString(path, &escaped);
        answer += "<image>" + escaped + "</image>";
    }
    answer += "</images>";
    m_responder.sendSyncResponse(request, answer);

    // An unknown share name gets the empty list and no job.
    if (!share)
        return;
    // Sizes decode as above, so thumbsize 2 and viewsize 1 give 256-pixel thumbnails and 1024 x
    // 768 views; the shared maker lets the image views find what this job makes.
    m_cacheActivity.reset(new Mavrin::Cache::CacheActivity(list, share->shareid, thumbSizePx(share->thumbsize),
                                                           viewSizeWidthPx(share->viewsize),
                                                           viewSizeHeightPx(share->viewsize), m_maker));
    m_cacheActivity->activity().start();
}

void Pictures::onCancelCaching(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    // Only a running job is cancelled; a finished one stays, whereas onCancelSync drops it either
    // way.
    if (!m_cacheActivity || !m_cacheActivity->activity().isRunning())
        return;
    logger().error("Canceling caching activity");
    dropCacheActivity();
}

void Pictures::onCancelSync(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    logger().trace("Quorvale: onCancelSync ");
    dropCacheActivity();
}

void Pictures::dropCacheActivity()
{
    if (!m_cacheActivity)
        return;
    m_cacheActivity->activity().stop();
    // No time limit here: this blocks until the job has ended.
    if (m_cacheActivity->activity().isRunning())
        m_cacheActivity->activity().wait();
    m_cacheActivity.reset();
}

void Pictures::onImagePreCache(const void*, MessagePtr&)
{
    // One per call, with no owner check; only startCacheJob resets it.
    ++m_cacheCompleted;
}

void Pictures::onGetCachingStatus(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    std::ostringstream status;
    // With 40 listed and 12 counted:
    // "<status><cachestatus><total>40</total><completed>12</completed></cachestatus></status>".
    status << "<status>" << "<cachestatus>" << "<total>" << m_cacheTotal << "</total>" << "<completed>"
           << m_cacheCompleted << "</completed>" << "</cachestatus>" << "</status>";
    m_responder.sendSyncResponse(request, status.str());
}

void Pictures::onClearCache(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    // With no image-cache store nothing is emptied and success is reported; the core's picture
    // cache is not touched here.
    const bool ok = !m_imageDb || m_imageDb->clearCache();
    m_responder.sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("clearcache", ok, ""));
}

void Pictures::stopCacheActivity(long waitMs)
{
    if (!m_cacheActivity)
        return;
    m_cacheActivity->activity().stop();
    if (m_cacheActivity->activity().isRunning())
    {
        try
        {
            // A timeout throws; ownership is then released to keepUntilEnded instead of destroying
            // a running job, leaving m_cacheActivity null.
            m_cacheActivity->activity().wait(waitMs);
        }
        catch (Poco::TimeoutException&)
        {
            // Left running, but not past the end of this library's code.
            Mavrin::Cache::CacheActivity::keepUntilEnded(m_cacheActivity.release());
            return;
        }
    }
    m_cacheActivity.reset();
}

} // namespace Quorvale
} // namespace Mavrin
