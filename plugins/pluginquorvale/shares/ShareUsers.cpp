/*
 * Owner operations on guests' rights to shares, plus the share history, clearing it, and the list
 * of current downloads. The handlers that grant or change a right first check that both the share
 * id and the guest id exist, and answer with a translated reason when either is missing.
 * onGuestUserDeleted is a core notice, not a request, and removes a deleted guest from every
 * share. Every answer is an XML string, and m_db holds all of the rights.
 */
#include <sstream>
#include <string>

#include <Poco/Net/HTMLForm.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "support/OwnerAnswer.h"
#include "shares/Shares.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/QuorvaleDB.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Quorvale {

using OwnerAnswer::formNumber;

namespace {

// The answer for a guest list that has no share id to look up.
const char* const NoUsers = "<users></users>";

// A failed result whose message is the reason translated for the owner's language.
std::string refused(const std::string& operation, const char* reason)
{
    return Mavrin::Util::HTTP::getXMLResult(operation, false, Mavrin::PoManager()->getTranslation(reason));
}

// These texts are keys for the translation manager, passed to refused as they stand.
const char* const NoSuchShare = "No share has this id.";
const char* const NoSuchGuest = "No guest has this id.";
const char* const NotGiven = "This guest has not been given this share.";

} // namespace

void Shares::onAddUserToShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, OwnerAnswer::failed("addusertoshare"),
                      [this](const Poco::Net::HTMLForm& form) {
                          // Both ids must be present; otherwise nothing is stored.
                          if (!form.has("shareid") || !form.has("userid"))
                              return OwnerAnswer::failed("addusertoshare");
                          // A right for an id that no guest or share has would pass to whoever gets it next.
                          const int shareId = Mavrin::Util::RequestForm::toNumber(form.get("shareid"));
                          const int userId = Mavrin::Util::RequestForm::toNumber(form.get("userid"));
                          // Ids below 1 are refused before any lookup, so 0, from an id that is
                          // not a number, never reaches the store.
                          if (shareId < 1 || !m_db->getShare(shareId))
                              return refused("addusertoshare", NoSuchShare);
                          // Without a guest manager, every guest id is refused as unknown.
                          if (userId < 1 || !m_guests || !m_guests->guestUserGet(userId))
                              return refused("addusertoshare", NoSuchGuest);
                          // A new right is added with 0 as its last value; the store's result is
                          // answered as it is.
                          const bool stored = m_db->addUserToShare(shareId, userId, 0);
                          return Mavrin::Util::HTTP::getXMLResult("addusertoshare", stored, "");
                      });
}

void Shares::onGuestUserDeleted(const void*, MessagePtr& message)
{
    // Only the core posts it; the front refuses upper-case operations from outside.
    if (message->getAuthSource() != Mavrin::Data::AuthKey::SOURCE_FULL || message->getAuthRole() != Mavrin::Data::AuthKey::ROLE_OWNER)
        return;
    // The deleted guest's details arrive in the message's guest-user row.
    Mavrin::Data::VariantRow& row = (*message)[Mavrin::Constants::GUESTUSER_ROW];
    if (!row.hasField(Mavrin::Constants::GUESTUSER_ID))
        return;
    const int userId = Mavrin::Util::RequestForm::toNumber(row[Mavrin::Constants::GUESTUSER_ID].getString());
    // Ids of 0 or below are ignored, so a missing or non-numeric id deletes nothing.
    if (userId > 0)
        m_db->deleteUserFromAllShares(userId);
}

void Shares::onDeleteUserFromShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, OwnerAnswer::failed("deleteuserfromshare"),
                      [this](const Poco::Net::HTMLForm& form) {
                          if (!form.has("shareid") || !form.has("userid"))
                              return OwnerAnswer::failed("deleteuserfromshare");
                          // Neither id is checked, and the answer reports success whatever the
                          // store did.
                          m_db->deleteUserFromShare(Mavrin::Util::RequestForm::toNumber(form.get("shareid")),
                                                  Mavrin::Util::RequestForm::toNumber(form.get("userid")));
                          return Mavrin::Util::HTTP::getXMLResult("deleteuserfromshare", true, "");
                      });
}

void Shares::onSetUserAccessForShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, OwnerAnswer::failed("setuseraccess"),
                      [this](const Poco::Net::HTMLForm& form) {
                          // Missing ids read as 0 and so fail the checks below.
                          const int shareId = formNumber(form, "shareid", 0);
                          const int userId = formNumber(form, "userid", 0);
                          // Only exactly "1" grants write; any other value, or none, takes it
                          // away.
                          const bool write = form.has("write") && form.get("write") == "1";
                          if (shareId < 1 || !m_db->getShare(shareId))
                              return refused("setuseraccess", NoSuchShare);
                          if (userId < 1 || !m_guests || !m_guests->guestUserGet(userId))
                              return refused("setuseraccess", NoSuchGuest);
                          // A write right can only be changed for a guest who already has the
                          // share.
                          if (!m_db->checkCredentials(shareId, userId))
                              return refused("setuseraccess", NotGiven);
                          return Mavrin::Util::HTTP::getXMLResult(
                              "setuseraccess", m_db->setUserAccessForShare(userId, shareId, write), "");
                      });
}

void Shares::onGetUserAccessForShare(const void*, MessagePtr& request)
{
    // When refused, the answer reads as no write access.
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, "<access><writemode>0</writemode></access>",
                      [this](const Poco::Net::HTMLForm& form) {
                          return m_db->getUserAccessForShare(formNumber(form, "userid", 0),
                                                           formNumber(form, "shareid", 0));
                      });
}

void Shares::onGetAddUsersForShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, NoUsers, [this](const Poco::Net::HTMLForm& form) {
        // The share id is not checked here; the store answers for whatever number it becomes.
        return form.has("shareid") ? m_db->getAddUsersForShareXML(Mavrin::Util::RequestForm::toNumber(form.get("shareid")))
                                   : std::string(NoUsers);
    });
}

void Shares::onGetUsersForShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, NoUsers, [this](const Poco::Net::HTMLForm& form) {
        return form.has("shareid") ? m_db->getUsersForShareXML(Mavrin::Util::RequestForm::toNumber(form.get("shareid")))
                                   : std::string(NoUsers);
    });
}

void Shares::onGetHistory(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, "<histories><meta></meta></histories>",
                      [this](const Poco::Net::HTMLForm& form) {
                          // These use the const form's operator[], which throws
                          // Poco::NotFoundException for a missing key; only filter has a default,
                          // the empty text.
                          const int offset = Mavrin::Util::RequestForm::toNumber(form["offset"]);
                          const int max = Mavrin::Util::RequestForm::toNumber(form["max"]);
                          const int shareId = Mavrin::Util::RequestForm::toNumber(form["shareid"]);
                          const std::string filter = form.has("filter") ? form.get("filter") : std::string();
                          return m_db->getHistoryXML(offset, max, shareId, filter);
                      });
}

void Shares::onClearHistory(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    // The store's success flag is answered as it is.
    m_responder.sendSyncResponse(request, Mavrin::Util::HTTP::getXMLResult("clearhistory", m_db->clearHistory(), ""));
}

void Shares::getCurrentlyDownloadedFiles(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    std::ostringstream list;
    list << "<downloadlist>";
    int position = 0;
    // Each entry's path and guest name are listed in the table's own order.
    for (const auto& entry : m_downloads)
    {
        // Paths and guest names may hold markup characters; the list must stay well-formed.
        list << "<download><filename>" << Mavrin::Util::xmlEscape(entry.second.path) << "</filename>"
             << "<user>" << Mavrin::Util::xmlEscape(entry.second.user) << "</user>"
             << "<filesize>" << "filesize" << position << "</filesize>"
             << "</download>";
        ++position;
    }
    list << "</downloadlist>";
    m_responder.sendSyncResponse(request, list.str());
}

} // namespace Quorvale
} // namespace Mavrin
