// What a guest meets at "/app/quorvalepro/share/<name>/": resolving the
// share and the sub-path, expiry, credentials, and handing the request on to
// the file download or a folder page.
#include <exception>
#include <string>
#include <utility>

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
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "support/PluginConstants.h"
#include "plugin/QuorvalePlugin.h"
#include "Mavrin/Util/RequestForm.h"
#include "Mavrin/Util/XmlText.h"
#include "store/QuorvaleDB.h"
#include "web/FolderView.h"
#include "support/GuestPaths.h"
#include "shares/ShareValidity.h"
#include "support/WebText.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {


// A field's text, "" when the row lacks it (a missing field reads as "false").
std::string requestText(QuorvalePlugin::MessagePtr& request, const std::string& field)
{
    // Returns "" both when the field is absent and when it is null, so callers test for empty
    // only.
    Mavrin::Data::VariantRow& row = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW];
    if (!row.hasField(field) || row[field].isNull())
        return std::string();
    return row[field].getString();
}


// A page whose single link is the given URL with "/" added. The URL is escaped because it comes
// from the request.
std::string missingSlashPage(const std::string& url)
{
    const std::string product = getProductName();
    const std::string blanks37(37, ' ');
    const std::string blanks38(38, ' ');
    std::string page = "<html><head><title>";
    page += product;
    page += " - Quorvale</title></head>";
    page += blanks37;
    page += "<body><h1>";
    page += product;
    page += " Quorvale</h1>";
    page += blanks37;
    page += "It appears your URL is missing a '/' at the end.<br />";
    page += blanks38;
    page += "<a href=\"";
    page += Mavrin::Util::htmlEscape(url);
    page += "/\" >Click here to Continue</a>";
    page += blanks38;
    page += "</body></html>";
    return page;
}

} // namespace

// Builds a Responder on each call, from the dispatcher and the plugin name.
void QuorvalePlugin::sendSyncHTTPResponse(MessagePtr& request, std::string body, int status)
{
    Responder(*dispatcher, pluginName).sendSyncHTTPResponse(request, std::move(body), status);
}

void QuorvalePlugin::onGetShare(const void* sender, MessagePtr& request)
{
    // WebDAV requests are handed to the upload check before the web authentication below; that
    // check does its own source test.
    if ((*request)[Mavrin::Constants::HTTP_REQUEST_ROW].hasField("WEBDAV_OPERATION"))
    {
        onStartWebDAVReq(sender, request);
        return;
    }
    if (!onAuthentication(request, Mavrin::Data::AuthKey::SOURCE_WEB))
    {
        logger().error("Authentication Failed.");
        sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("Authentication Failed", false,
                                                                   Mavrin::PoManager()->getTranslation("Bad Source")));
        return;
    }

    const std::string defaultPage = getErrorHTML("");
    const std::string& operation = request->operation;
    // The bare share root names no share, so it gets the default page, which is the error page
    // built with empty text.
    if (operation == "share" || operation == "share/")
    {
        sendSyncHTTPResponse(request, defaultPage, 200);
        return;
    }

    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);

    // The operation must be "share/<name>[/<rest>]", with its first '/' at index 5. Example:
    // "share/photos/2020/a.jpg" gives "photos/2020/a.jpg" to split into the share name and the
    // sub-path. Any "..", even inside a name, is refused.
    if (operation.find("..") != std::string::npos || operation.find('/') != 5)
    {
        sendSyncHTTPResponse(request, defaultPage, 200);
        return;
    }
    std::string shareName;
    std::string subPath;
    splitIntoParts(operation.substr(6), shareName, subPath);
    if (shareName.empty())
    {
        sendSyncHTTPResponse(request, defaultPage, 200);
        return;
    }
    boost::shared_ptr<Quorvale> share = db->getShareByName(shareName);
    if (!share)
    {
        sendSyncHTTPResponse(request, defaultPage, 200);
        return;
    }
    // An expired share answers with its error page and status 200, not an error status.
    if (ShareValidity::hasExpired(share->validityperiod, ShareValidity::now()))
    {
        sendSyncHTTPResponse(request, getErrorHTML("Folder Share Time Period Expired!"), 200);
        return;
    }

    int userId = -1;
    bool write = false;
    // Only shares without public access look up the guest. On -1 nothing more is sent here. Public
    // shares keep userId -1 and write false.
    if (share->allowpublicaccess == 0)
    {
        userId = getShareUserID(share, request);
        if (userId == -1)
            return;
        write = db->hasWriteAccessForShare(userId, share->shareid);
    }

    std::string path = share->sharelocation;
    if (!subPath.empty())
        path += "/" + subPath;
    path = Mavrin::Util::convertPathToNative(path);

    try
    {
        // What a link leads to outside the share is absent for the guest, zip queries included.
        const GuestPaths::ShareBoundary boundary(share->sharelocation);
        // Checked before the zip queries, so no zip job or archive is reached for a path outside
        // the share. Such a path answers 404 like a missing one.
        if (!boundary.admits(path))
        {
            sendSyncHTTPResponse(request, defaultPage, 404);
            return;
        }
        // Returns true when the form held a zip query and it was answered.
        if (answerZipQuery(request, form, *share, path, userId))
            return;

        Poco::File target(path);
        if (!target.exists())
        {
            sendSyncHTTPResponse(request, defaultPage, 404);
            return;
        }
        if (!target.isDirectory())
        {
            // For a file, an image query is tried first; otherwise the whole file is streamed. The
            // download history is written after the send begins.
            if (answerImageQuery(request, form, *share, path, userId))
                return;
            sendChunkedFile(request, dispatcher, path, Poco::Path(path).getFileName(), target.getSize(), userId,
                            false);
            addDownloadHistory(*share, path, userId);
            return;
        }

        // A folder page is shown only under a full URL that ends in '/', because the page's links
        // are relative to that URL. Example: ".../share/photos" gets the page linking
        // ".../share/photos/".
        const std::string url = requestText(request, Mavrin::Constants::HTTP_FULL_URL);
        if (url.empty())
        {
            sendSyncHTTPResponse(request, defaultPage, 200);
            return;
        }
        // A URL with no '/' at all also lands here, because rfind gives npos, which is never
        // size()-1.
        if (url.rfind('/') != url.size() - 1)
        {
            sendSyncHTTPResponse(request, missingSlashPage(url), 200);
            return;
        }

        std::string guestName;
        if (userId != -1)
        {
            boost::shared_ptr<Mavrin::Data::GuestUser> guest = guestUserManager->guestUserGet(userId);
            if (guest)
                guestName = guest->getName();
        }
        // Without an "am" query the access mode is "share"; it only flows into the page's tab
        // links.
        const std::string accessMode = form.has("am") ? form.get("am") : std::string("share");
        const bool inSubFolder = !subPath.empty();
        // The view comes from the "vm" query, "" when absent, together with the share's own view
        // mode. The gallery uses the share's thumb size only when its own mode is GALLERY;
        // otherwise it uses 1.
        switch (FolderView::choose(form.get("vm", ""), share->viewmode))
        {
        case FolderView::GALLERY:
            sendSyncHTTPResponse(request,
                                 getThumbList(path, boundary, inSubFolder, shareName, subPath, share->viewsize,
                                              share->viewmode == "GALLERY" ? share->thumbsize : 1, write, guestName,
                                              accessMode),
                                 200);
            break;
        case FolderView::MUSIC:
            sendSyncHTTPResponse(
                request,
                getMusicList(path, boundary, inSubFolder, shareName, subPath, write, guestName, accessMode), 200);
            break;
        case FolderView::LIST:
            sendSyncHTTPResponse(
                request,
                getFileList(path, boundary, inSubFolder, shareName, subPath, write, guestName, accessMode), 200);
            break;
        }
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.what());
        sendSyncHTTPResponse(request, defaultPage, 200);
    }
    catch (...)
    {
        logger().error("Unknown Exception in GetShare");
        sendSyncHTTPResponse(request, defaultPage, 200);
    }
}

} // namespace Quorvale
} // namespace Mavrin
