// What a guest meets at "/app/quorvalepro/share/<name>/": resolving the
// share and the sub-path, expiry, credentials, and handing the request on to
// the file download or a folder page.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "support/PluginConstants.h"
#include "pages/SharePages.h"
#include "Mavrin/Util/RequestForm.h"
#include "Mavrin/Util/XmlText.h"
#include "store/QuorvaleDB.h"
#include "downloads/Downloads.h"
#include "pictures/Pictures.h"
#include "shares/ShareLogin.h"
#include "shares/ShareResolver.h"
#include "support/ErrorPages.h"
#include "support/PageHead.h"
#include "support/Product.h"
#include "uploads/Uploads.h"
#include "zip/ZipJobs.h"
#include "pages/FolderView.h"
#include "pages/PageFrame.h"
#include "support/GuestPaths.h"
#include "support/LaneJobs.h"
#include "support/WebText.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {


// A field's text, "" when the row lacks it (a missing field reads as "false").
std::string requestText(SharePages::MessagePtr& request, const std::string& field)
{
    Mavrin::Data::VariantRow& row = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW];
    if (!row.hasField(field) || row[field].isNull())
        return std::string();
    return row[field].getString();
}


std::string missingSlashPage(const std::string& url)
{
    const std::string product = getProductName();
    const std::string blanks37(37, ' ');
    const std::string blanks38(38, ' ');
    std::string page;
    PageHead::html(page);
    page += "<head><title>";
    page += product;
    page += " - Quorvale</title></head>";
    page += blanks37;
    page += "<body><main><h1>";
    page += product;
    page += " Quorvale</h1>";
    page += blanks37;
    page += "It appears your URL is missing a '/' at the end.<br />";
    page += blanks38;
    page += "<a href=\"";
    page += Mavrin::Util::htmlEscape(url);
    page += "/\" >Click here to Continue</a>";
    page += blanks38;
    page += "</main></body></html>";
    return page;
}

} // namespace

SharePages::SharePages(const Responder& responder, const ErrorPages& errorPages,
                       const boost::shared_ptr<QuorvaleDB>& db, Mavrin::Data::GuestUserManager* guests,
                       const std::string& css, Downloads& downloads, ZipJobs& zip, Pictures& pictures,
                       ShareLogin& shareLogin, Uploads& uploads, LaneJobs& jobs)
    : m_responder(responder), m_errorPages(errorPages), m_db(db), m_guests(guests), m_css(css),
      m_downloads(downloads), m_zip(zip), m_pictures(pictures), m_uploads(uploads), m_jobs(jobs),
      m_resolver(db, shareLogin)
{
}

void SharePages::onGetShare(const void* sender, MessagePtr& request)
{
    if ((*request)[Mavrin::Constants::HTTP_REQUEST_ROW].hasField("WEBDAV_OPERATION"))
    {
        m_uploads.onStartWebDAVReq(sender, request);
        return;
    }
    if (!m_responder.checkWebSource(request))
        return;

    // Made only for the answers that need it: a file sent needs none.
    const auto defaultPage = [this] { return m_errorPages.getErrorHTML(""); };
    const std::string& operation = request->operation;
    if (operation == "share" || operation == "share/")
    {
        m_responder.sendSyncHTTPResponse(request, defaultPage(), 404);
        return;
    }

    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);

    if (operation.find("..") != std::string::npos || operation.find('/') != 5)
    {
        m_responder.sendSyncHTTPResponse(request, defaultPage(), 404);
        return;
    }
    std::string shareName;
    std::string subPath;
    splitIntoParts(operation.substr(6), shareName, subPath);
    const ShareResolver::Resolution resolution = m_resolver.resolve(request, shareName);
    switch (resolution.failure)
    {
    case ShareResolver::NONE:
        break;
    case ShareResolver::EXPIRED:
        m_responder.sendSyncHTTPResponse(request, m_errorPages.getErrorHTML("Folder Share Time Period Expired!"), 200);
        return;
    case ShareResolver::LOGIN_ANSWERED:
        return;
    default:
        m_responder.sendSyncHTTPResponse(request, defaultPage(), 404);
        return;
    }
    const boost::shared_ptr<Quorvale>& share = resolution.share;
    const int userId = resolution.guestId;
    const bool write = resolution.write;
    const GuestPaths::ShareBoundary& boundary = *resolution.boundary;

    // Checked after the login, so a private share's names are not probed without it.
    const auto missingPage = [&] {
        return m_errorPages.getMissingItemHTML(subPath, shareURL() + PageFrame::linkPath(shareName) + "/");
    };
    // The share pages do not list hidden names, so they do not serve them either.
    if (Mavrin::Util::hasHiddenPart(subPath))
    {
        m_responder.sendSyncHTTPResponse(request, missingPage(), 404);
        return;
    }

    std::string path = share->sharelocation;
    if (!subPath.empty())
        path += "/" + subPath;
    path = Mavrin::Util::convertPathToNative(path);

    try
    {
        // What a link leads to outside the share is absent for the guest, zip queries included.
        // The item is opened once: the boundary and the core's rules judge the same one.
        const Mavrin::Util::OpenedItem item(path);
        if (!boundary.admitsOpened(item))
        {
            m_responder.sendSyncHTTPResponse(request, missingPage(), 404);
            return;
        }
        if (m_zip.answerZipQuery(request, form, *share, path, userId))
            return;

        if (!item.opened())
        {
            m_responder.sendSyncHTTPResponse(request, missingPage(), 404);
            return;
        }
        if (!S_ISDIR(item.info().st_mode))
        {
            if (m_pictures.answerImageQuery(request, form, *share, item, userId))
                return;
            // The row is written before the answer goes out, so that an answered
            // download is in the history even when the file goes away at once.
            m_downloads.addDownloadHistory(*share, path, static_cast<long long>(item.info().st_size), userId);
            // A device or pipe in the share is no file to hand out: missing for the guest.
            if (!m_downloads.sendChunkedFile(request, item, Poco::Path(path).getFileName(), userId, false))
                m_responder.sendSyncHTTPResponse(request, missingPage(), 404);
            return;
        }

        const std::string url = requestText(request, Mavrin::Constants::HTTP_FULL_URL);
        if (url.empty())
        {
            m_responder.sendSyncHTTPResponse(request, defaultPage(), 200);
            return;
        }
        if (url.rfind('/') != url.size() - 1)
        {
            // Clients that follow redirects land on the folder itself, the query kept.
            const std::string query = requestText(request, Mavrin::Constants::HTTP_REQUEST_QUERY);
            m_responder.sendMovedPermanently(request, missingSlashPage(url),
                                             url + "/" + (query.empty() ? std::string() : "?" + query));
            return;
        }

        std::string guestName;
        if (userId != -1 && m_guests)
        {
            boost::shared_ptr<Mavrin::Data::GuestUser> guest = m_guests->guestUserGet(userId);
            if (guest)
                guestName = guest->getName();
        }
        const std::string accessMode = form.has("am") ? form.get("am") : std::string("share");
        const bool inSubFolder = !subPath.empty();
        // The frame reads the store, here; the folder is read and the page made as a job.
        const PageFrame frame(m_css, *m_db, shareName, write, guestName);
        const GuestPaths::ShareBoundary inside = boundary;
        std::function<std::string()> makePage;
        switch (FolderView::choose(form.get("vm", ""), share->viewmode))
        {
        case FolderView::GALLERY:
        {
            const int viewSize = share->viewsize;
            const int thumbSize = share->viewmode == "GALLERY" ? share->thumbsize : 1;
            makePage = [frame, path, inside, inSubFolder, shareName, subPath, viewSize, thumbSize, accessMode] {
                return thumbListPage(frame, path, inside, inSubFolder, shareName, subPath, viewSize, thumbSize,
                                     accessMode);
            };
            break;
        }
        case FolderView::MUSIC:
            makePage = [frame, path, inside, shareName, subPath, accessMode] {
                return musicListPage(frame, path, inside, shareName, subPath, accessMode);
            };
            break;
        case FolderView::LIST:
            makePage = [frame, path, inside, inSubFolder, shareName, subPath, accessMode] {
                return fileListPage(frame, path, inside, inSubFolder, shareName, subPath, accessMode);
            };
            break;
        }
        // The directory's own size grows with its entries: a small folder's
        // page is made at once, a large one's off the lane.
        if (item.info().st_size < LargeFolderBytes)
            m_responder.sendSyncHTTPResponse(request, makePage(), 200);
        else
            answerPageLater(request, std::move(makePage));
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.what());
        m_responder.sendSyncHTTPResponse(request, defaultPage(), 200);
    }
    catch (...)
    {
        logger().error("Unknown Exception in GetShare");
        m_responder.sendSyncHTTPResponse(request, defaultPage(), 200);
    }
}

void SharePages::answerPageLater(MessagePtr& request, std::function<std::string()> makePage)
{
    std::shared_ptr<void> hold = Mavrin::System::keepRequestOpen(request);
    const Responder& responder = m_responder;
    const ErrorPages& errorPages = m_errorPages;
    MessagePtr asked = request;
    m_jobs.submit("folder page", [&responder, &errorPages, asked, hold, makePage]() -> LaneJobs::Resume {
        try
        {
            std::shared_ptr<std::string> page = std::make_shared<std::string>(makePage());
            return [&responder, asked, hold, page] {
                MessagePtr answered = asked;
                responder.sendSyncHTTPResponse(answered, std::move(*page), 200);
            };
        }
        catch (const Poco::Exception& e)
        {
            logger().error(e.what());
        }
        catch (const std::exception& e)
        {
            logger().error(std::string("A folder page failed: ") + e.what());
        }
        // The error page is made on the lane, as every other answer of the pages.
        return [&responder, &errorPages, asked, hold] {
            MessagePtr failed = asked;
            responder.sendSyncHTTPResponse(failed, errorPages.getErrorHTML(""), 200);
        };
    });
}

} // namespace Quorvale
} // namespace Mavrin
