// The core's questions before and after an upload from a share page:
// "START_UPLOAD" (may this request write, and into which folder) and
// "FINISH_UPLOAD" (record the stored file in the transfer history).
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/WriteLocks.h"
#include "support/PluginConstants.h"
#include "uploads/Uploads.h"
#include "shares/ShareLogin.h"
#include "support/ErrorPages.h"
#include "support/Product.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/QuorvaleDB.h"
#include "support/GuestPaths.h"
#include "support/WebText.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

Uploads::Uploads(const Responder& responder, const ErrorPages& errorPages, const boost::shared_ptr<QuorvaleDB>& db,
                 Mavrin::Data::GuestUserManager* guests, ShareLogin& login, LaneJobs& jobs)
    : m_responder(responder), m_errorPages(errorPages), m_db(db), m_guests(guests), m_login(login),
      m_resolver(db, login), m_sizes(jobs)
{
}

namespace {

// The first folder of path that does not exist yet, made with all below it,
// is locked against principal; false when the whole path exists.
bool lockedForNewFolders(const std::string& path, const std::string& principal)
{
    std::string first;
    std::string folder = path;
    while (folder.size() > 1 && folder[folder.size() - 1] == '/')
        folder.erase(folder.size() - 1);
    while (!folder.empty() && folder != "/" && !Poco::File(folder).exists())
    {
        first = folder;
        const std::string::size_type slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash == 0 ? 1 : slash);
    }
    return !first.empty() && Mavrin::Util::WriteLocks::lockedAgainst(first, Mavrin::Util::WriteLocks::TREE, principal);
}

} // namespace

void Uploads::sendSyncHTTPUploadResponse(MessagePtr& request, const std::string& page, bool allow,
                                         const std::string& directory, const std::string& contentType, int status)
{
    MessagePtr answer =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    answer->source = m_responder.pluginName();
    answer->setRawData(page.data(), page.size());
    (*answer)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        (*request)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN];
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, status, contentType.empty() ? Names::HtmlContentType : contentType);
    Mavrin::Data::VariantRow& response = (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW];
    response["ALLOW"] = Mavrin::Data::VariantField(allow ? 1 : 0);
    response["DIRNAME"] = Mavrin::Data::VariantField(directory);
    m_responder.post(answer);
}

void Uploads::onStartUpload(const void*, MessagePtr& request)
{
    if (!m_responder.checkWebSource(request))
        return;
    // Before the request is even read: a locked address uploads nothing. The
    // reason is plain text, which the upload panel shows as it is.
    const int minutesLeft = m_login.attempts().lockMinutesLeft(Responder::clientAddress(request));
    if (minutesLeft > 0)
    {
        logger().error("Too many Bad Login Attempts, Quorvale Locked!");
        std::string reason =
            Mavrin::PoManager()->getTranslation("Too many failed logins from your address; try again in %d minutes");
        const std::string::size_type mark = reason.find("%d");
        if (mark != std::string::npos)
            reason.replace(mark, 2, std::to_string(minutesLeft));
        sendSyncHTTPUploadResponse(request, reason, false, "", "text/plain; charset=utf-8");
        return;
    }

    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    const std::string dirname = form.get("dirname", "");
    const std::string sharename = form.get("sharename", "");

    ShareResolver::Options options;
    options.login = ShareResolver::ALWAYS;
    const ShareResolver::Resolution resolution = m_resolver.resolve(request, sharename, options);
    switch (resolution.failure)
    {
    case ShareResolver::NONE:
        break;
    case ShareResolver::EXPIRED:
        sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("Folder Share Time Period Expired!"), false, "");
        return;
    case ShareResolver::LOGIN_ANSWERED:
        return;
    default:
        sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("Invalid Share Name"), false, "");
        return;
    }
    if (!resolution.write)
    {
        sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("No upload access for the user"), false, "");
        return;
    }
    const long long limit = m_db->getShareSizeLimit(sharename) * 1024;
    if (limit == 0)
    {
        startUploadWithin(request, resolution, dirname);
        return;
    }
    // The count may take seconds: the request waits for it, the lane does not.
    std::shared_ptr<void> hold = Mavrin::System::keepRequestOpen(request);
    m_sizes.ask(resolution.share->sharelocation,
                [this, request, hold, resolution, dirname, limit](long long size, bool known) {
        MessagePtr asked = request;
        if (!known)
            return;
        if (size > limit)
        {
            sendSyncHTTPUploadResponse(asked, m_errorPages.getErrorHTML("Unable to upload file(s). Size Limit Exceeded"),
                                       false, "");
            return;
        }
        startUploadWithin(asked, resolution, dirname);
    });
}

void Uploads::startUploadWithin(MessagePtr& request, const ShareResolver::Resolution& resolution,
                                const std::string& dirname)
{
    const Quorvale& share = *resolution.share;
    std::string shareInPath;
    std::string subPath;
    splitIntoParts(dirname, shareInPath, subPath);
    const std::string target = share.sharelocation + "/" + subPath;
    if (target.find("..") != std::string::npos)
    {
        sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("Bad Params"), false, "");
        return;
    }

    // Every folder of the path may be made here: each part takes the name rule
    // of a new folder, before "\" becomes a separator below.
    const Mavrin::Util::NameVerdict names = Mavrin::Util::judgeNewPath(subPath);
    if (names != Mavrin::Util::NAME_ACCEPTED)
    {
        const bool hidden = names == Mavrin::Util::NAME_HIDDEN;
        const std::string reason = Mavrin::PoManager()->getTranslation(
            hidden ? "Folder names beginning with \".\" are hidden and cannot be uploaded into."
                   : "A folder name must be UTF-8 of at most 255 bytes, without control characters or \"\\\".");
        sendSyncHTTPUploadResponse(request, reason, false, "", "text/plain; charset=utf-8", hidden ? 403 : 400);
        return;
    }

    const std::string folder = Mavrin::Util::convertPathToNative(target);
    // Judged before anything is made: a link in the share must not let the
    // missing folders appear somewhere else.
    if (!resolution.boundary->admits(folder))
    {
        sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("Bad Params"), false, "");
        return;
    }
    if (!Mavrin::Util::isAllowedPath(folder, true, true))
    {
        sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("Unable to upload file(s) : Error Making Path"), false, "");
        return;
    }
    // The folders an upload makes are new members of the deepest one that
    // exists: none is made where another has locked it, or anything below.
    if (lockedForNewFolders(folder, Mavrin::Util::WriteLocks::principalOf(*request)))
    {
        sendSyncHTTPUploadResponse(
            request, Mavrin::PoManager()->getTranslation("The folder is locked by another user; nothing was uploaded."),
            false, "", "text/plain; charset=utf-8", 423);
        return;
    }
    try
    {
        Poco::File directory(folder);
        if (!directory.exists())
            directory.createDirectories();
        if (!directory.exists())
        {
            Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
            ls.error() << "onStartUpload" << " Caught Unknown Exception : " << std::endl;
            sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("Unable to upload file(s) : Error Making Path"), false,
                                       "");
            return;
        }
    }
    catch (...)
    {
        Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
        ls.error() << "onStartUpload" << " Caught Unknown Exception : " << std::endl;
        sendSyncHTTPUploadResponse(request, m_errorPages.getErrorHTML("Unable to upload file(s) : Unknown error"), false, "");
        return;
    }

    std::string page;
    page += "<HEAD><SCRIPT language='JavaScript'>\n";
    page += "<!--\n";
    // The folder's page address: encoded, a name with "#" or "?" cannot cut it short.
    page += "window.location='../../.." + shareURL() + WebText::escapeScript(WebText::encodePath(dirname)) + "';\n";
    page += "//-->\n";
    page += "</SCRIPT>\n";
    page += "<!-- MESSAGE: FILE UPLOAD: OK --></HEAD>\n";
    sendSyncHTTPUploadResponse(request, page, true, folder);
}

void Uploads::onFinishUpload(const void*, MessagePtr& request)
{
    if (!m_responder.checkWebSource(request))
        return;

    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    std::string sharename = form.get("sharename", "");
    Mavrin::Data::VariantRow& requestRow = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW];
    if (sharename.empty() && requestRow.hasField("SHARENAME"))
        sharename = requestRow["SHARENAME"].getString();

    // The report is never answered: without any credential the check would
    // only send its challenge to a token nobody waits for.
    ShareResolver::Options options;
    options.login = ShareResolver::WITH_CREDENTIALS;
    options.checkExpiry = false;
    const ShareResolver::Resolution resolution = m_resolver.resolve(request, sharename, options);
    if (!resolution.resolved())
        return;

    const std::string path = requestRow["UPLOADFILEPATH"].getString();
    const long long size = requestRow["UPLOADFILESIZE"].getInt64();
    m_sizes.added(resolution.share->sharelocation, size);
    boost::shared_ptr<Mavrin::Data::GuestUser> guest = m_guests->guestUserGet(resolution.guestId);
    if (!guest)
        return;
    QuorvaleHistory entry(resolution.share->shareid, path, size,
                          Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT),
                          guest->getId(), guest->getName(), true);
    m_db->addHistory(entry);
}

} // namespace Quorvale
} // namespace Mavrin
