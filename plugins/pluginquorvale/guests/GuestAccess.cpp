// Guests logged in through the core: their listings, and the permission
// answers on file operations that the file manager and the core forward.
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <sys/stat.h>

#include <Poco/Net/HTMLForm.h>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/FilteredListings.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "support/PluginConstants.h"
#include "guests/GuestAccess.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/QuorvaleDB.h"
#include "support/ErrorPages.h"
#include "support/GuestPaths.h"
#include "shares/ShareValidity.h"

namespace Mavrin {
namespace Quorvale {

namespace {

const int GuestRole = 30;

// The guest's id, -1 for any other role or a name the core does not know.
int guestIdOf(const GuestAccess::MessagePtr& request)
{
    if (request->getAuthRole() != GuestRole)
        return -1;
    return Mavrin::API::GuestUserManager::getGuestUserID(request->getAuthUser());
}

std::vector<boost::shared_ptr<Quorvale>> sharesOf(QuorvaleDB& db, int guestId)
{
    std::vector<int> ids;
    db.getSharesForUser(guestId, ids);
    std::vector<boost::shared_ptr<Quorvale>> shares;
    for (int id : ids)
    {
        boost::shared_ptr<Quorvale> share = db.getShare(id);
        if (share)
            shares.push_back(share);
    }
    return shares;
}

void setAllow(GuestAccess::MessagePtr& request, bool allow)
{
    (*request)["GUESTACCESS"]["ALLOW"] = Mavrin::Data::VariantField(allow ? 1 : 0);
}

// What a guest's path meets: the first current share whose folder holds it
// (links resolved), with that share's write right.
struct GuestShareMatch
{
    bool found = false;
    bool write = false;
};

GuestShareMatch matchGuestShare(QuorvaleDB& db, int guestId, const std::string& path)
{
    GuestShareMatch match;
    std::string real;
    if (guestId == -1 || GuestPaths::climbs(path) || !GuestPaths::realPathOf(path, real))
        return match;
    std::vector<int> ids;
    db.getSharesForUser(guestId, ids);
    for (int id : ids)
    {
        boost::shared_ptr<Quorvale> share = db.getShare(id);
        if (!share || ShareValidity::hasExpired(share->validityperiod, ShareValidity::now()))
            continue;
        const GuestPaths::ShareBoundary boundary(share->sharelocation);
        if (!boundary.admitsReal(real))
            continue;
        match.found = true;
        match.write = db.hasWriteAccessForShare(guestId, share->shareid);
        return match;
    }
    return match;
}

// Entries of a listed folder inside the share: only a link can lead out.
GuestPaths::ShareBoundary boundaryHolding(const std::vector<boost::shared_ptr<Quorvale>>& shares,
                                          const std::string& path, bool& found)
{
    found = false;
    for (const boost::shared_ptr<Quorvale>& share : shares)
    {
        GuestPaths::ShareBoundary boundary(share->sharelocation);
        if (boundary.admits(path))
        {
            found = true;
            return boundary;
        }
    }
    return GuestPaths::ShareBoundary(std::string());
}

Mavrin::Util::ListedEntryRule staysInside(const GuestPaths::ShareBoundary& boundary)
{
    return [boundary](const std::string& entry) {
        struct stat info;
        if (::lstat(entry.c_str(), &info) != 0)
            return false;
        return !S_ISLNK(info.st_mode) || boundary.admits(entry);
    };
}

bool guestMayWrite(GuestAccess& guests, GuestAccess::MessagePtr& request,
                   const std::vector<std::string>& fields, bool fromQuery, bool translated)
{
    try
    {
        Poco::Net::HTMLForm form;
        if (fromQuery)
            Mavrin::Util::RequestForm::fromQuery(request, form);
        else
            Mavrin::Util::RequestForm::fromBody(request, form);
        for (const std::string& field : fields)
        {
            // The path judged is the one the file manager will act on.
            const std::string path =
                translated ? Mavrin::Util::translatePath(form.get(field)) : form.get(field);
            bool write = false;
            if (!guests.doesGuestHaveAccess(request, path, write) || !write)
                return false;
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void returnToFileManager(const Responder& responder, GuestAccess::MessagePtr& request, bool allow)
{
    setAllow(request, allow);
    request->destination = "explorer";
    responder.post(request);
}

// A refused download or picture: a visitor waiting over HTTP gets 403 and a
// short page; a caller inside the system (no answer awaited) gets nothing.
void refuse(const Responder& responder, GuestAccess::MessagePtr& request)
{
    if (!request->hasRow(Mavrin::Constants::SYNC_PROXY_ROW) ||
        !(*request)[Mavrin::Constants::SYNC_PROXY_ROW].hasField(Mavrin::Constants::SYNC_TOKEN))
        return;
    responder.sendSyncHTTPResponse(
        request, ErrorPages::shortPage(Mavrin::PoManager()->getTranslation("You have no access to this file.")), 403);
}

void forwardToUserManager(GuestAccess& guests, const Responder& responder, GuestAccess::MessagePtr& request,
                          const std::string& field)
{
    try
    {
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(request, form);
        bool write = false;
        if (!guests.doesGuestHaveAccess(request, form.get(field), write))
        {
            refuse(responder, request);
            return;
        }
    }
    catch (...)
    {
        refuse(responder, request);
        return;
    }
    setAllow(request, true);
    request->destination = Mavrin::Constants::USER_MANAGER_SERVICE;
    responder.post(request);
}

} // namespace

GuestAccess::GuestAccess(const Responder& responder, const boost::shared_ptr<QuorvaleDB>& db)
    : m_responder(responder), m_db(db)
{
}

bool GuestAccess::doesGuestHaveAccess(MessagePtr& request, const std::string& path, bool& write)
{
    const GuestShareMatch match = matchGuestShare(*m_db, guestIdOf(request), path);
    if (!match.found)
        return false;
    write = match.write;
    return true;
}

void GuestAccess::onGetGuestShares(const void*, MessagePtr& request)
{
    if (request->getAuthRole() != GuestRole)
    {
        m_responder.sendNoContent(request);
        return;
    }
    std::string text = "<shares>";
    const int guestId = guestIdOf(request);
    if (guestId != -1)
        for (const boost::shared_ptr<Quorvale>& share : sharesOf(*m_db, guestId))
            text += share->toXML(true);
    text += "</shares>";
    m_responder.sendSyncResponse(request, text);
}

void GuestAccess::onGetFileList(const void*, MessagePtr& request)
{
    if (request->getAuthRole() != GuestRole)
    {
        m_responder.sendNoContent(request);
        return;
    }
    std::string result = "<filelistfail></filelistfail>";
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromBody(request, form);
    const int start = form.has("start") ? Mavrin::Util::RequestForm::toNumber(form.get("start")) : 0;
    const int limit = form.has("limit") ? Mavrin::Util::RequestForm::toNumber(form.get("limit")) : -1;
    std::string filter = form.get("filter", "");
    if (filter != "audio" && filter != "pictures" && filter != "usbdrives")
        filter.clear();
    const std::string search = form.get("search", "");
    const std::string path = Mavrin::Util::convertPathToNative(form.get("path"));

    const int guestId = guestIdOf(request);
    if (guestId != -1)
    {
        const std::vector<boost::shared_ptr<Quorvale>> shares = sharesOf(*m_db, guestId);
        if (path.empty())
        {
            result = "<entries><meta><parentpath></parentpath></meta>";
            for (const boost::shared_ptr<Quorvale>& share : shares)
                result += share->toFileListXML();
            result += "</entries>";
        }
        else
        {
            bool found = false;
            const GuestPaths::ShareBoundary boundary = boundaryHolding(shares, path, found);
            if (found)
                result = Mavrin::Util::getFileListXML(path, start, limit, filter, search, staysInside(boundary));
        }
    }
    m_responder.sendSyncResponse(request, result);
}

void GuestAccess::onGetDirectoryList(const void*, MessagePtr& request)
{
    if (request->getAuthRole() != GuestRole)
    {
        m_responder.sendNoContent(request);
        return;
    }
    std::string result = "<directories></directories>";
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromBody(request, form);
    const std::string path = Mavrin::Util::convertPathToNative(form.get("directory"));

    const int guestId = guestIdOf(request);
    if (guestId != -1)
    {
        const std::vector<boost::shared_ptr<Quorvale>> shares = sharesOf(*m_db, guestId);
        if (path.empty())
        {
            result = "<directories>";
            for (const boost::shared_ptr<Quorvale>& share : shares)
                result += share->toDirListXML();
            result += "</directories>";
        }
        else
        {
            bool found = false;
            const GuestPaths::ShareBoundary boundary = boundaryHolding(shares, path, found);
            if (found)
                result = Mavrin::Util::getDirectoryListXML(path, staysInside(boundary));
        }
    }
    m_responder.sendSyncResponse(request, result);
}

void GuestAccess::onCreateFolder(const void*, MessagePtr& request)
{
    returnToFileManager(m_responder, request, guestMayWrite(*this, request, {"path"}, false, true));
}

void GuestAccess::onRenameFile(const void*, MessagePtr& request)
{
    returnToFileManager(m_responder, request, guestMayWrite(*this, request, {"path"}, false, true));
}

void GuestAccess::onDeleteFile(const void*, MessagePtr& request)
{
    returnToFileManager(m_responder, request, guestMayWrite(*this, request, {"path"}, false, true));
}

void GuestAccess::onCopyFile(const void*, MessagePtr& request)
{
    returnToFileManager(m_responder, request, guestMayWrite(*this, request, {"copyto", "path"}, false, true));
}

void GuestAccess::onRenameOrMove(const void*, MessagePtr& request)
{
    returnToFileManager(m_responder, request, guestMayWrite(*this, request, {"fromname", "toname"}, false, false));
}

void GuestAccess::onStartGuestUpload(const void*, MessagePtr& request)
{
    const bool allow = guestMayWrite(*this, request, {"path"}, true, true);
    request->operation = "START_UPLOAD";
    returnToFileManager(m_responder, request, allow);
}

void GuestAccess::onGetFSThumbImage(const void*, MessagePtr& request)
{
    forwardToUserManager(*this, m_responder, request, "name");
}

void GuestAccess::onDownloadFile(const void*, MessagePtr& request)
{
    forwardToUserManager(*this, m_responder, request, "filepath");
}

void GuestAccess::onGetFile(const void*, MessagePtr& request)
{
    try
    {
        const std::string path = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW]["FILEPATH"].getString();
        bool write = false;
        if (!doesGuestHaveAccess(request, path, write))
            return;
    }
    catch (...)
    {
        return;
    }
    MessagePtr answer =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    answer->source = m_responder.pluginName();
    (*answer)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        (*request)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN];
    (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW]["ALLOW"] = Mavrin::Data::VariantField(1);
    m_responder.post(answer);
}

} // namespace Quorvale
} // namespace Mavrin
