/*
 * Owner operations on the share list: listing, adding, updating, deleting, quick-sharing and
 * switching public access. Each handler reads its fields from the request body or query through
 * OwnerAnswer and returns one XML string. A refused request gets the empty list or a failed
 * result, which is also the string passed with the handler. Adding runs in a fixed order: a usable
 * name, then the location test, then a check against other shares using the stored absolute
 * folder, then the store. Each refusal is logged with its reason by logRefusal, because the caller
 * only ever sees the empty list.
 */
#include <exception>
#include <string>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>

#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "support/OwnerAnswer.h"
#include "shares/Shares.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleImageDB.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// The answer for every refused or failed share operation here: a share list with no share in it.
const char* const NoShares = "<shares></shares>";


// Poco's HTMLForm::get throws NotFoundException for a missing key, so a missing field reads as ""
// instead.
std::string formText(const Poco::Net::HTMLForm& form, const std::string& key)
{
    return form.has(key) ? form.get(key) : std::string();
}

// Trimmed so that " /data/photos " and "/data/photos" are tested and stored as the same folder.
std::string trimmedFormText(const Poco::Net::HTMLForm& form, const std::string& key)
{
    return Mavrin::Util::trim(formText(form, key));
}

using OwnerAnswer::formNumber;

// A share's folder must exist as a folder or a file and pass the core's path
// rule; what is stored is its absolute form (a trailing separator stays).
bool passesLocationTest(const std::string& location, std::string& stored)
{
    // Poco::File asserts on an empty path.
    if (location.empty())
        return false;
    Poco::File item(location);
    // A location that exists but is neither, such as a device node, is refused.
    if (!item.exists() || !(item.isDirectory() || item.isFile()))
        return false;
    // The core's rule is applied to the location as given, before it is made absolute.
    if (!Mavrin::Util::isAllowedPath(location, false, true))
        return false;
    // Only written on success, so callers must not read `stored` after a false return.
    stored = Poco::Path(location).absolute().toString();
    return true;
}

// Why a share's folder does not pass the location test, "" when it does.
std::string locationRefusal(const std::string& location)
{
    // Repeats the checks of passesLocationTest in the same order, so that the first failing one is
    // named; it is only called after that test failed, so falling through to the end means the
    // core's path rule refused it.
    if (location.empty())
        return "no folder was given";
    Poco::File item(location);
    if (!item.exists())
        return "the folder does not exist";
    if (!(item.isDirectory() || item.isFile()))
        return "the location is neither a folder nor a file";
    // A relative path is named apart because the core's rule refuses it even when the folder
    // exists.
    if (Poco::Path(location).isRelative())
        return "the folder is a relative path, not one within the storage roots";
    return "the folder lies outside the storage roots";
}

// A text from the request as a log line may hold it: one line, no control characters.
std::string loggable(const std::string& text)
{
    std::string line;
    // Newline, carriage return, tab and DEL all become '?', so "a\nb" logs as "a?b"; bytes of 0x80
    // and above are kept, so UTF-8 names stay readable.
    for (char c : text)
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return line;
}

// The owner's call answers the empty list whatever the cause: the log says which.
void logRefusal(const std::string& operation, const std::string& reason, const std::string& name,
                const std::string& location)
{
    // Only the request's own text goes through loggable; callers pass the view mode already made
    // loggable inside the reason.
    logger().warning(operation + " refused: " + reason + " (sharename \"" + loggable(name) + "\", sharelocation \"" +
                     loggable(location) + "\")");
}

bool knownViewMode(const std::string& viewmode)
{
    // Only picks the wording of a refusal after the store refused a share; an empty view mode
    // counts as known.
    return viewmode.empty() || viewmode == "LIST" || viewmode == "GALLERY" || viewmode == "MUSIC";
}

// A name that is empty once stored could never be opened through a share address.
bool hasUsableName(const std::string& name)
{
    // For example, a name made only of characters the sanitizer removes passes the trim but is
    // refused here.
    return !Mavrin::Util::sanitizeString(name, false).empty();
}

std::string sharesDocument(Quorvale& share)
{
    // The single share wrapped as a one-item list, the same shape as NoShares.
    return "<shares>" + share.toXML(false) + "</shares>";
}

} // namespace

// m_guests may be null; the guest-right handlers check it before every use.
Shares::Shares(const Responder& responder, const boost::shared_ptr<QuorvaleDB>& db,
               const boost::shared_ptr<QuorvaleImageDB>& imageDb, Mavrin::Data::GuestUserManager* guests,
               const DownloadTable& downloads)
    : m_responder(responder), m_db(db), m_imageDb(imageDb), m_guests(guests), m_downloads(downloads)
{
}

void Shares::onGetShares(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    // The store's list is sent as it is, with no filtering.
    m_responder.sendSyncResponse(request, m_db->getSharesXML());
}

void Shares::onAddShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Body, NoShares, [this](const Poco::Net::HTMLForm& form) {
        // Starts as the empty list so that every exception below still ends with a well-formed
        // answer.
        std::string answer = NoShares;
        try
        {
            const std::string location = trimmedFormText(form, "sharelocation");
            const std::string name = trimmedFormText(form, "sharename");
            const std::string viewmode = formText(form, "viewmode");
            std::string stored;
            // One folder, one share, however its location is spelled.
            if (!hasUsableName(name))
                logRefusal("addshare", "no usable share name was given", name, location);
            else if (!passesLocationTest(location, stored))
                logRefusal("addshare", locationRefusal(location), name, location);
            else if (m_db->isNameOrFolderTaken(name, stored, 0))
                logRefusal("addshare", "another share has this name or folder", name, location);
            else
            {
                // The validity period is stored as raw text; ShareResolver parses it later and
                // throws for one that does not parse.
                Quorvale share(name, stored, viewmode, formText(form, "validityperiod"),
                               formNumber(form, "sharesizelimit", 0), formNumber(form, "viewsize", 0),
                               formNumber(form, "thumbsize", 1), 0);
                // When the store refuses, the reason logged depends only on whether the view mode
                // is one of the known ones.
                if (m_db->addShare(share))
                    answer = sharesDocument(share);
                else
                    logRefusal("addshare",
                               knownViewMode(viewmode) ? "the share store refused it"
                                                       : "the view mode \"" + loggable(viewmode) + "\" is unknown",
                               name, location);
            }
        }
        catch (Poco::Exception& e)
        {
            // Every exception is logged and swallowed here; answer is still NoShares unless the
            // share was already stored.
            logger().error("onAddShare" + std::string("Poco Exception caught : ") + e.displayText());
        }
        catch (std::exception& e)
        {
            logger().error("onAddShare" + std::string("std Exception caught : ") + e.what());
        }
        catch (...)
        {
            logger().error("onAddShare" + std::string("Unknown Exception caught : "));
        }
        return answer;
    });
}

void Shares::onUpdateShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Body, NoShares, [this](const Poco::Net::HTMLForm& form) {
        const std::string location = trimmedFormText(form, "sharelocation");
        const std::string idText = trimmedFormText(form, "shareid");
        const std::string name = trimmedFormText(form, "sharename");
        const std::string viewmode = formText(form, "viewmode");
        std::string stored;
        // Unlike addshare, these refusals are not logged; the caller gets the same empty list.
        if (!hasUsableName(name) || !passesLocationTest(location, stored))
            return std::string(NoShares);
        // Another share's name or folder is refused, not reported as done.
        const int shareId = Mavrin::Util::RequestForm::toNumber(idText);
        // The share's own id is passed, where addshare passes 0, so that keeping its own name and
        // folder is not taken for a clash.
        if (m_db->isNameOrFolderTaken(name, stored, shareId))
            return std::string(NoShares);
        // Every field is taken from the form; a missing validityperiod becomes an empty text
        // rather than keeping the stored one.
        Quorvale share(shareId, name, stored, viewmode, formText(form, "validityperiod"),
                       formNumber(form, "sharesizelimit", 0), formNumber(form, "viewsize", 0),
                       formNumber(form, "thumbsize", 1), formNumber(form, "allowpublicaccess", 0));
        m_db->updateShare(share);
        // The answer is built from the request's values, not read back from the store.
        return sharesDocument(share);
    });
}

void Shares::onDeleteShare(const void*, MessagePtr& request)
{
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, OwnerAnswer::failed("deleteshare"),
                      [this](const Poco::Net::HTMLForm& form) {
                          // Without an id nothing is deleted and the failed result is answered.
                          if (!form.has("shareid"))
                              return OwnerAnswer::failed("deleteshare");
                          const int shareId = Mavrin::Util::RequestForm::toNumber(form.get("shareid"));
                          // The share goes first, then its image cache, which is only touched when
                          // an image store was given.
                          m_db->deleteShare(shareId);
                          if (m_imageDb)
                              m_imageDb->deleteShareCache(shareId);
                          // Reported as done for any id, known to the store or not.
                          return Mavrin::Util::HTTP::getXMLResult("deleteshare", true, "");
                      });
}

void Shares::onQuickShare(const void*, MessagePtr& request)
{
    // Internal requests skip both role checks; from outside, a guest gets the empty list at once
    // and anyone else must pass the owner check.
    if (request->getAuthLocation() != Mavrin::Data::AuthKey::LOCATION_INTERNAL)
    {
        if (request->getAuthRole() == Mavrin::Data::AuthKey::ROLE_GUEST)
        {
            m_responder.sendSyncResponse(request, NoShares);
            return;
        }
        if (!m_responder.checkOwner(request))
            return;
    }
    OwnerAnswer::answer(m_responder, request, OwnerAnswer::Source::Body, NoShares, [this](const Poco::Net::HTMLForm& form) {
        // Converted to the platform's separators before any check, so the emptiness test below
        // sees the converted text.
        const std::string location = Mavrin::Util::convertPathToNative(trimmedFormText(form, "sharelocation"));
        const std::string viewmode = formText(form, "viewmode");
        if (location.empty())
        {
            // With an empty location this logs "no folder was given", with no share name.
            logRefusal("quickshare", locationRefusal(location), "", location);
            return std::string(NoShares);
        }
        std::string name;
        // The name is picked before the location test so that a refusal can be logged with it.
        m_db->uniqueShareName(location, name);
        std::string stored;
        if (!passesLocationTest(location, stored))
        {
            logRefusal("quickshare", locationRefusal(location), name, location);
            return std::string(NoShares);
        }
        // Looked up by the stored absolute form, the same form addShare would store.
        boost::shared_ptr<Quorvale> existing = m_db->getShareByLocation(stored);
        if (existing)
            return "<shares><meta><duplicate>1</duplicate></meta>" + existing->toXML(false) + "</shares>";
        Quorvale share(name, stored, viewmode, "", 0, 0, 1, 1);
        if (m_db->addShare(share))
            return sharesDocument(share);
        logRefusal("quickshare",
                   knownViewMode(viewmode) ? "the share store refused it"
                                           : "the view mode \"" + loggable(viewmode) + "\" is unknown",
                   name, location);
        return std::string(NoShares);
    });
}

void Shares::onSetAllowPublicAccess(const void*, MessagePtr& request)
{
    // Built once and captured by reference, so send must run the handler before this method
    // returns.
    const std::string failed = OwnerAnswer::failed("setallowpublicaccess");
    OwnerAnswer::send(m_responder, request, OwnerAnswer::Source::Query, failed,
                      [this, &failed](const Poco::Net::HTMLForm& form) {
                          Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
                          std::string answer = failed;
                          try
                          {
                              // A missing shareid makes the const form's operator[] throw
                              // Poco::NotFoundException, which is caught below and answered as
                              // failed.
                              const int shareId = Mavrin::Util::RequestForm::toNumber(Mavrin::Util::trim(form["shareid"]));
                              // Any number is stored; only exactly 1 also removes the share's
                              // guests, so 2 is stored but leaves them in place.
                              const int value = Mavrin::Util::RequestForm::toNumber(form["allowpublicaccess"]);
                              boost::shared_ptr<Quorvale> share = m_db->getShare(shareId);
                              // An id that no store knows changes nothing and must not be reported as done.
                              if (share)
                              {
                                  share->allowpublicaccess = value;
                                  m_db->updateShare(*share);
                                  if (value == 1)
                                      m_db->deleteUsersForShare(share->shareid);
                                  answer = Mavrin::Util::HTTP::getXMLResult("setallowpublicaccess", true, "");
                              }
                          }
                          catch (Poco::Exception& e)
                          {
                              ls.error() << "onSetAllowPublicAccess" << " - Caught unhandled Poco exception ["
                                         << e.message() << "]" << std::endl;
                          }
                          // Still the failed result when the id is unknown or a Poco exception was
                          // caught.
                          return answer;
                      });
}

void Shares::onGetSharedFolderSize(const void*, MessagePtr& request)
{
    // Non-owners are stopped here; owners get no answer.
    if (!m_responder.checkOwner(request))
        return;
    // Registered for the web interface, which expects no answer.
}

} // namespace Quorvale
} // namespace Mavrin
