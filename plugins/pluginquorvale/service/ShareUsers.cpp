/*
 * Owner-only handlers for a share's users, access rights and history, plus the list of current
 * downloads. Each handler checks the owner, parses the request query into a form, asks db and
 * sends one XML answer. Missing fields give a false result or an empty list. A
 * Poco::NotFoundException from the form or the store is turned into the same fallback answer.
 */
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>

#include "Mavrin/Util/HTTP.h"
#include "service/QuorvalePlugin.h"
#include "service/RequestForm.h"
#include "store/QuorvaleDB.h"
#include "store/XmlText.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// The answer when shareid is missing or the lookup throws NotFoundException.
const char* const NoUsers = "<users></users>";

int formNumber(const Poco::Net::HTMLForm& form, const std::string& key, int whenMissing)
{
    // An absent key gives whenMissing. A present value, even an empty one, goes through
    // RequestForm::toNumber.
    return form.has(key) ? RequestForm::toNumber(form.get(key)) : whenMissing;
}

} // namespace

void QuorvalePlugin::onAddUserToShare(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::string answer;
    Poco::Net::HTMLForm form;
    RequestForm::fromQuery(request, form);
    try
    {
        if (form.has("shareid") && form.has("userid"))
        {
            // The user is added with access flag 0. Write access is granted separately through
            // setuseraccess.
            db->addUserToShare(RequestForm::toNumber(form.get("shareid")), RequestForm::toNumber(form.get("userid")),
                               0);
            answer = Mavrin::Util::HTTP::getXMLResult("addusertoshare", true, "");
        }
        else
        {
            answer = Mavrin::Util::HTTP::getXMLResult("addusertoshare", false, "");
        }
    }
    catch (Poco::NotFoundException&)
    {
        answer = Mavrin::Util::HTTP::getXMLResult("addusertoshare", false, "");
    }
    sendSyncResponse(request, answer);
}

void QuorvalePlugin::onDeleteUserFromShare(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::string answer;
    Poco::Net::HTMLForm form;
    RequestForm::fromQuery(request, form);
    try
    {
        if (form.has("shareid") && form.has("userid"))
        {
            db->deleteUserFromShare(RequestForm::toNumber(form.get("shareid")),
                                    RequestForm::toNumber(form.get("userid")));
            answer = Mavrin::Util::HTTP::getXMLResult("deleteuserfromshare", true, "");
        }
        else
        {
            answer = Mavrin::Util::HTTP::getXMLResult("deleteuserfromshare", false, "");
        }
    }
    catch (Poco::NotFoundException&)
    {
        answer = Mavrin::Util::HTTP::getXMLResult("deleteuserfromshare", false, "");
    }
    sendSyncResponse(request, answer);
}

void QuorvalePlugin::onSetUserAccessForShare(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::string answer;
    Poco::Net::HTMLForm form;
    RequestForm::fromQuery(request, form);
    try
    {
        const int shareId = formNumber(form, "shareid", 0);
        const int userId = formNumber(form, "userid", 0);
        // Only the exact text "1" grants write. A missing field, "true" or "2" all mean read-only.
        const bool write = form.has("write") && form.get("write") == "1";
        // db takes the user id before the share id, the reverse of the form order above.
        answer = Mavrin::Util::HTTP::getXMLResult("setuseraccess", db->setUserAccessForShare(userId, shareId, write),
                                                  "");
    }
    catch (Poco::NotFoundException&)
    {
        answer = Mavrin::Util::HTTP::getXMLResult("setuseraccess", false, "");
    }
    sendSyncResponse(request, answer);
}

void QuorvalePlugin::onGetUserAccessForShare(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::string answer;
    Poco::Net::HTMLForm form;
    RequestForm::fromQuery(request, form);
    try
    {
        // Missing ids become 0 and are still passed to the store.
        answer = db->getUserAccessForShare(formNumber(form, "userid", 0), formNumber(form, "shareid", 0));
    }
    catch (Poco::NotFoundException&)
    {
        answer = "<access><writemode>0</writemode></access>";
    }
    sendSyncResponse(request, answer);
}

void QuorvalePlugin::onGetAddUsersForShare(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::string answer;
    Poco::Net::HTMLForm form;
    RequestForm::fromQuery(request, form);
    try
    {
        answer = form.has("shareid") ? db->getAddUsersForShareXML(RequestForm::toNumber(form.get("shareid")))
                                     : std::string(NoUsers);
    }
    catch (Poco::NotFoundException&)
    {
        answer = NoUsers;
    }
    sendSyncResponse(request, answer);
}

void QuorvalePlugin::onGetUsersForShare(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::string answer;
    Poco::Net::HTMLForm form;
    RequestForm::fromQuery(request, form);
    try
    {
        answer = form.has("shareid") ? db->getUsersForShareXML(RequestForm::toNumber(form.get("shareid")))
                                     : std::string(NoUsers);
    }
    catch (Poco::NotFoundException&)
    {
        answer = NoUsers;
    }
    sendSyncResponse(request, answer);
}

void QuorvalePlugin::onGetHistory(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::string answer;
    Poco::Net::HTMLForm form;
    RequestForm::fromQuery(request, form);
    try
    {
        // form[] throws NotFoundException when offset, max or shareid is missing, which gives the
        // empty history answer. Only filter may be left out.
        const int offset = RequestForm::toNumber(form["offset"]);
        const int max = RequestForm::toNumber(form["max"]);
        const int shareId = RequestForm::toNumber(form["shareid"]);
        const std::string filter = form.has("filter") ? form.get("filter") : std::string();
        answer = db->getHistoryXML(offset, max, shareId, filter);
    }
    catch (Poco::NotFoundException&)
    {
        answer = "<histories><meta></meta></histories>";
    }
    sendSyncResponse(request, answer);
}

void QuorvalePlugin::onClearHistory(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    // The store's result is passed on unchanged as the success flag.
    sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("clearhistory", db->clearHistory(), ""));
}

void QuorvalePlugin::getCurrentlyDownloadedFiles(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    std::ostringstream list;
    list << "<downloadlist>";
    int position = 0;
    // Entries come out in the map's key order.
    for (const auto& entry : downloads)
    {
        // Paths and guest names may hold markup characters; the list must stay well-formed.
        list << "<download><filename>" << escapeXml(entry.second.path) << "</filename>"
             << "<user>" << escapeXml(entry.second.user) << "</user>"
             << "<filesize>" << "filesize" << position << "</filesize>"
             << "</download>";
        ++position;
    }
    list << "</downloadlist>";
    sendSyncResponse(request, list.str());
}

} // namespace Quorvale
} // namespace Mavrin
