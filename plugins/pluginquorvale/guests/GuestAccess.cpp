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
#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Util/FilteredListings.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "support/PluginConstants.h"
#include "guests/GuestAccess.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/QuorvaleDB.h"
#include "support/ErrorPages.h"
#include "support/GuestPaths.h"
#include "shares/ShareValidity.h"
#include "support/Product.h"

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
    // A part of the path below the share's folder is a hidden name.
    bool hidden = false;
};

// Judged on the names as the guest wrote them, as the share address judges
// its sub-path; a path spelled through another way into the share is judged
// by its real path below the share's folder.
bool namesHiddenBelow(const std::string& path, const std::string& location, const std::string& real,
                      const GuestPaths::ShareBoundary& boundary)
{
    std::string below;
    if (GuestPaths::partBelow(path, location, below) || GuestPaths::partBelow(real, boundary.root(), below))
        return Mavrin::Util::hasHiddenPart(below);
    return true;
}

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
        match.hidden = namesHiddenBelow(Mavrin::Util::convertPathToNative(path), share->sharelocation, real, boundary);
        return match;
    }
    return match;
}

// Entries of a listed folder inside the share: only a link can lead out.
GuestPaths::ShareBoundary boundaryHolding(const std::vector<boost::shared_ptr<Quorvale>>& shares,
                                          const std::string& path, bool& found, bool& hidden)
{
    found = false;
    hidden = false;
    for (const boost::shared_ptr<Quorvale>& share : shares)
    {
        GuestPaths::ShareBoundary boundary(share->sharelocation);
        std::string real;
        if (boundary.admits(path) && GuestPaths::realPathOf(path, real))
        {
            found = true;
            hidden = namesHiddenBelow(path, share->sharelocation, real, boundary);
            return boundary;
        }
    }
    return GuestPaths::ShareBoundary(std::string());
}

bool awaitsAnswer(const GuestAccess::MessagePtr& request)
{
    return request->hasRow(Mavrin::Constants::SYNC_PROXY_ROW) &&
           (*request)[Mavrin::Constants::SYNC_PROXY_ROW].hasField(Mavrin::Constants::SYNC_TOKEN);
}

// An answer of the given status, content type and body to a request that waits for one.
void answerWith(const Responder& responder, GuestAccess::MessagePtr& request, int status, const std::string& type,
                const std::string& body)
{
    if (!awaitsAnswer(request))
        return;
    GuestAccess::MessagePtr reply =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    reply->source = responder.pluginName();
    reply->setRawData(body.data(), body.size());
    Responder::copyToken(reply, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(reply, status, type);
    responder.post(reply);
}

const char* const XmlType = "text/xml; charset=utf-8";

// The listings answer guests only: a visitor without credentials is asked
// for them, as a private share asks.
bool answersListing(const Responder& responder, GuestAccess::MessagePtr& request)
{
    if (request->getAuthRole() == GuestRole)
        return true;
    if (request->getAuthRole() >= Mavrin::Data::AuthKey::ROLE_OWNER || !awaitsAnswer(request))
    {
        // The owner has no guest listing: nothing to say, on purpose.
        responder.sendNoContent(request);
        return false;
    }
    GuestAccess::MessagePtr challenge =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    challenge->source = responder.pluginName();
    const std::string page =
        ErrorPages::shortPage(Mavrin::PoManager()->getTranslation("Log in as a guest to see your shares."));
    challenge->setRawData(page.data(), page.size());
    Responder::copyToken(challenge, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(challenge, 401, "text/html; charset=utf-8");
    (*challenge)[Mavrin::Constants::HTTP_RESPONSE_ROW][Mavrin::Constants::HTTP_AUTHENTICATION_REALM] =
        getProductName() + " Quorvale";
    responder.post(challenge);
    return false;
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

// How the name rule judges a field of a forwarded file operation.
enum class Named
{
    ITEM,      // the path of an item or folder that exists: a hidden part is missing (404)
    ITEM_NAME, // the name of an item in the folder another field names: hidden is missing (404)
    NEW_NAME,  // the name a made or renamed item gets: hidden 403, not a valid name 400
    NEW_ITEM,  // the path of an item to be made: its name a new name, its folders items
};

struct NamedField
{
    const char* field;
    Named kind;
};

bool isPathKind(Named kind)
{
    return kind == Named::ITEM || kind == Named::NEW_ITEM;
}

int statusOfNewName(Mavrin::Util::NameVerdict verdict)
{
    return verdict == Mavrin::Util::NAME_HIDDEN ? 403 : verdict == Mavrin::Util::NAME_INVALID ? 400 : 0;
}

// A forwarded operation's verdict: allowed, refused by the guest's rights
// (the file manager answers that), or refused by the name rule with the
// status the share address and WebDAV answer.
const int WriteAllowed = 0;
const int WriteRefused = -1;

int judgeWrite(QuorvaleDB& db, GuestAccess::MessagePtr& request, const std::vector<NamedField>& fields,
               bool fromQuery, bool translated)
{
    try
    {
        Poco::Net::HTMLForm form;
        if (fromQuery)
            Mavrin::Util::RequestForm::fromQuery(request, form);
        else
            Mavrin::Util::RequestForm::fromBody(request, form);
        const int guestId = guestIdOf(request);
        std::vector<GuestShareMatch> matches;
        for (const NamedField& named : fields)
        {
            if (!isPathKind(named.kind))
                continue;
            // The path judged is the one the file manager will act on.
            const std::string path =
                translated ? Mavrin::Util::translatePath(form.get(named.field)) : form.get(named.field);
            matches.push_back(matchGuestShare(db, guestId, path));
            if (!matches.back().found || !matches.back().write)
                return WriteRefused;
        }
        std::size_t pathIndex = 0;
        for (const NamedField& named : fields)
        {
            int status = 0;
            if (isPathKind(named.kind))
            {
                const GuestShareMatch& match = matches[pathIndex++];
                if (named.kind == Named::NEW_ITEM)
                {
                    std::string name;
                    std::string folder;
                    Mavrin::Util::splitFolder(form.get(named.field), name, folder);
                    const Mavrin::Util::NameVerdict verdict = Mavrin::Util::judgeNewName(name);
                    // As MKCOL answers: the new name first, then the folders on its way.
                    status = verdict == Mavrin::Util::NAME_HIDDEN ? 403
                             : match.hidden                        ? 404
                                                                   : statusOfNewName(verdict);
                }
                else if (match.hidden)
                    status = 404;
            }
            else if (form.has(named.field))
            {
                const std::string name = form.get(named.field);
                status = named.kind == Named::ITEM_NAME ? (Mavrin::Util::hasHiddenPart(name) ? 404 : 0)
                                                        : statusOfNewName(Mavrin::Util::judgeNewName(name));
            }
            if (status != 0)
                return status;
        }
        return WriteAllowed;
    }
    catch (...)
    {
        return WriteRefused;
    }
}

void returnToFileManager(const Responder& responder, GuestAccess::MessagePtr& request, bool allow)
{
    setAllow(request, allow);
    request->destination = "explorer";
    responder.post(request);
}

// A forwarded operation the name rule refuses: answered here as the file
// manager answers a refusal, with the rule's status; nothing reaches it.
void refuseByName(const Responder& responder, GuestAccess::MessagePtr& request, const std::string& operation,
                  int status)
{
    if (!awaitsAnswer(request))
    {
        returnToFileManager(responder, request, false);
        return;
    }
    if (operation != "START_UPLOAD")
    {
        answerWith(responder, request, status, XmlType, Mavrin::Util::HTTP::getXMLResult(operation, false, ""));
        return;
    }
    const std::string text = "Upload into this directory not permitted";
    GuestAccess::MessagePtr reply =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    reply->source = responder.pluginName();
    reply->setRawData(text.data(), text.size());
    Responder::copyToken(reply, request);
    Mavrin::Util::MessageUtil::addHTTPResponse(reply, status, "text/html; charset=utf-8");
    (*reply)[Mavrin::Constants::HTTP_RESPONSE_ROW]["ALLOW"] = Mavrin::Data::VariantField(0);
    (*reply)[Mavrin::Constants::HTTP_RESPONSE_ROW]["DIRNAME"] = Mavrin::Data::VariantField(std::string());
    responder.post(reply);
}

void forwardWrite(QuorvaleDB& db, const Responder& responder, GuestAccess::MessagePtr& request,
                  const std::vector<NamedField>& fields, bool fromQuery, bool translated)
{
    const int verdict = judgeWrite(db, request, fields, fromQuery, translated);
    if (verdict > 0)
        refuseByName(responder, request, request->operation, verdict);
    else
        returnToFileManager(responder, request, verdict == WriteAllowed);
}

// A refused download or picture: a visitor waiting over HTTP gets 403 and a
// short page (404 for a hidden name, which the guest's shares do not hold);
// a caller inside the system (no answer awaited) gets nothing.
void refuse(const Responder& responder, GuestAccess::MessagePtr& request, bool hidden)
{
    const char* const reason = hidden ? "There is no such file." : "You have no access to this file.";
    answerWith(responder, request, hidden ? 404 : 403, "text/html; charset=utf-8",
               ErrorPages::shortPage(Mavrin::PoManager()->getTranslation(reason)));
}

void forwardToUserManager(QuorvaleDB& db, const Responder& responder, GuestAccess::MessagePtr& request,
                          const std::string& field)
{
    try
    {
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromQuery(request, form);
        const GuestShareMatch match = matchGuestShare(db, guestIdOf(request), form.get(field));
        if (!match.found || match.hidden)
        {
            refuse(responder, request, match.found);
            return;
        }
    }
    catch (...)
    {
        refuse(responder, request, false);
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
    if (!answersListing(m_responder, request))
        return;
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
    if (!answersListing(m_responder, request))
        return;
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
            bool hidden = false;
            const GuestPaths::ShareBoundary boundary = boundaryHolding(shares, path, found, hidden);
            if (found && hidden)
            {
                answerWith(m_responder, request, 404, XmlType, result);
                return;
            }
            if (found)
                result = Mavrin::Util::getFileListXML(path, start, limit, filter, search, staysInside(boundary));
        }
    }
    m_responder.sendSyncResponse(request, result);
}

void GuestAccess::onGetDirectoryList(const void*, MessagePtr& request)
{
    if (!answersListing(m_responder, request))
        return;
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
            bool hidden = false;
            const GuestPaths::ShareBoundary boundary = boundaryHolding(shares, path, found, hidden);
            if (found && hidden)
            {
                answerWith(m_responder, request, 404, XmlType, result);
                return;
            }
            if (found)
                result = Mavrin::Util::getDirectoryListXML(path, staysInside(boundary));
        }
    }
    m_responder.sendSyncResponse(request, result);
}

void GuestAccess::onCreateFolder(const void*, MessagePtr& request)
{
    forwardWrite(*m_db, m_responder, request, {{"path", Named::ITEM}, {"name", Named::NEW_NAME}}, false, true);
}

void GuestAccess::onRenameFile(const void*, MessagePtr& request)
{
    forwardWrite(*m_db, m_responder, request,
                 {{"path", Named::ITEM}, {"name", Named::ITEM_NAME}, {"newname", Named::NEW_NAME}}, false, true);
}

void GuestAccess::onDeleteFile(const void*, MessagePtr& request)
{
    forwardWrite(*m_db, m_responder, request, {{"path", Named::ITEM}, {"name", Named::ITEM_NAME}}, false, true);
}

void GuestAccess::onCopyFile(const void*, MessagePtr& request)
{
    forwardWrite(*m_db, m_responder, request,
                 {{"copyto", Named::ITEM}, {"path", Named::ITEM}, {"name", Named::ITEM_NAME}}, false, true);
}

void GuestAccess::onRenameOrMove(const void*, MessagePtr& request)
{
    forwardWrite(*m_db, m_responder, request, {{"fromname", Named::ITEM}, {"toname", Named::NEW_ITEM}}, false,
                 false);
}

void GuestAccess::onStartGuestUpload(const void*, MessagePtr& request)
{
    request->operation = "START_UPLOAD";
    forwardWrite(*m_db, m_responder, request, {{"path", Named::ITEM}}, true, true);
}

void GuestAccess::onGetFSThumbImage(const void*, MessagePtr& request)
{
    forwardToUserManager(*m_db, m_responder, request, "name");
}

void GuestAccess::onDownloadFile(const void*, MessagePtr& request)
{
    forwardToUserManager(*m_db, m_responder, request, "filepath");
}

void GuestAccess::onGetFile(const void*, MessagePtr& request)
{
    try
    {
        const std::string path = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW]["FILEPATH"].getString();
        const GuestShareMatch match = matchGuestShare(*m_db, guestIdOf(request), path);
        if (!match.found || match.hidden)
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
