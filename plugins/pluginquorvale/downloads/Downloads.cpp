// File sends to guests: the reply that hands the file to the core's sender,
// the download table entry that lives until the send ends, and the history
// row of each download.
#include <string>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Timestamp.h>
#include <Poco/UUID.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "downloads/Downloads.h"
#include "Mavrin/Util/RequestForm.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleHistory.h"
#include "downloads/ContentDisposition.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// Empty when the proxy row lacks the token or holds a null one. Callers build a Poco::UUID from
// this text, and an empty text is no UUID, so that throws.
std::string tokenText(Downloads::MessagePtr& message)
{
    Mavrin::Data::VariantRow& row = (*message)[Mavrin::Constants::SYNC_PROXY_ROW];
    if (!row.hasField(Mavrin::Constants::SYNC_TOKEN) || row[Mavrin::Constants::SYNC_TOKEN].isNull())
        return std::string();
    return row[Mavrin::Constants::SYNC_TOKEN].getString();
}

// The guest's name, or the translated "Anonymous" when the id names nobody.
std::string downloaderName(Mavrin::Data::GuestUserManager* guests, int guestId, int& userId)
{
    boost::shared_ptr<Mavrin::Data::GuestUser> guest = guests ? guests->guestUserGet(guestId) : boost::shared_ptr<Mavrin::Data::GuestUser>();
    if (guest)
    {
        userId = guest->getId();
        return guest->getName();
    }
    // A userId of -1 goes into the history row when the downloader is anonymous.
    userId = -1;
    return Mavrin::PoManager()->getTranslation("Anonymous");
}

} // namespace

// The responder is kept by reference and must outlive this object. guests is kept as a raw pointer
// and may be null.
Downloads::Downloads(const Responder& responder, const boost::shared_ptr<QuorvaleDB>& db,
                     Mavrin::Data::GuestUserManager* guests)
    : m_responder(responder), m_db(db), m_guests(guests)
{
}

bool Downloads::sendChunkedFile(MessagePtr& request, const std::string& path, const std::string& name, int guestId,
                                bool temporary)
{
    // Opens the path as an item, so both overloads share the one stored-file check below.
    return sendChunkedFile(request, Mavrin::Util::OpenedItem(path), name, guestId, temporary);
}

bool Downloads::sendChunkedFile(MessagePtr& request, const Mavrin::Util::OpenedItem& item, const std::string& name,
                                int guestId, bool temporary)
{
    // This check comes before anything is posted, so a refused file leaves no reply and no table
    // entry behind.
    if (!item.isAllowedStoredFile())
        return false;
    const std::string& path = item.path();
    // A stored file is never marked as spooled.
    postSend(request, path, name, false);

    int userId = -1;
    const std::string user = downloaderName(m_guests, guestId, userId);
    // A token that is no UUID throws here, after the reply: the caller answers its error page.
    m_table.insert(std::make_pair(Poco::UUID(tokenText(request)), DownloadItem(path, temporary, user)));
    return true;
}

void Downloads::sendSpooledFile(MessagePtr& request, const std::string& path, const std::string& shown,
                                const std::string& name, int guestId, const std::function<void()>& ended)
{
    // The token is parsed before postSend, so a bad token throws before any reply goes out.
    // sendChunkedFile, by contrast, has already replied when it throws.
    const Poco::UUID token(tokenText(request));
    postSend(request, path, name, true);
    int userId = -1;
    // The table lists the shown name, not the spool path. temporary is false, so
    // onSendFileComplete deletes nothing and the cleanup is left to ended.
    DownloadItem item(shown, false, downloaderName(m_guests, guestId, userId));
    item.ended = ended;
    // map::insert keeps any existing entry under the same token instead of replacing it.
    m_table.insert(std::make_pair(token, item));
}

void Downloads::postSend(MessagePtr& request, const std::string& path, const std::string& name, bool spooled)
{
    MessagePtr reply =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    Poco::Net::HTMLForm form;
    Mavrin::Util::RequestForm::fromQuery(request, form);
    const std::string action = form.get("action", "");

    // Any agent that names itself gets the name in UTF-8 besides an ASCII stand-in.
    const bool extended =
        (*request)[Mavrin::Constants::HTTP_REQUEST_ROW].hasField(Mavrin::Constants::HTTP_USER_AGENT);
    const std::string contentType = Mavrin::Util::HTTP::getHTTPContentType(path);

    Mavrin::Data::VariantRow& response = (*reply)[Mavrin::Constants::HTTP_RESPONSE_ROW];
    response[Mavrin::Constants::HTTP_CONTENT_TYPE] = contentType;
    // A "download" action or an MP3 file gets an attachment, and an empty action gets inline. Any
    // other action sets no disposition.
    if (action == "download" || contentType == "audio/mpeg")
        response[Mavrin::Constants::HTTP_CONTENT_DISPOSITION] = ContentDisposition::make("attachment", name, extended);
    else if (action.empty())
        response[Mavrin::Constants::HTTP_CONTENT_DISPOSITION] = ContentDisposition::make("inline", name, extended);
    response[Mavrin::Constants::HTTP_SEND_FILE] = path;
    if (spooled)
        response[Mavrin::Constants::HTTP_SEND_FILE_SPOOLED] = std::string("1");
    // Names this plug-in as the service the core tells when the send ends; that report reaches
    // onSendFileComplete.
    response["SEND_FILE_COMPLETE_SERVICE"] = m_responder.pluginName();
    (*reply)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        (*request)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN];
    m_responder.post(reply);
}

void Downloads::onSendFileComplete(const void*, MessagePtr& request)
{
    // Reports that fail the owner check are ignored.
    if (!m_responder.checkOwner(request))
        return;
    const Poco::UUID key(tokenText(request));
    std::map<Poco::UUID, DownloadItem>::iterator entry = m_table.find(key);
    // An unknown token is a send this table never kept, or one it already forgot through clear;
    // nothing is done.
    if (entry == m_table.end())
        return;
    if (entry->second.temporary)
    {
        try
        {
            Poco::File file(entry->second.path);
            // remove(true) deletes recursively, so a temporary folder would go as well. A failure
            // is only logged, and the entry is still erased.
            if (file.exists())
                file.remove(true);
        }
        catch (Poco::Exception& e)
        {
            Mavrin::Quorvale::logger()
                .error("Quorvale zip cleanup " + entry->second.path + " Exception : " + e.message());
        }
    }
    // ended is copied before erase, because erase destroys the item that holds it. It then runs
    // with this send already gone from the table.
    const std::function<void()> ended = entry->second.ended;
    m_table.erase(entry);
    if (ended)
        ended();
}

void Downloads::addDownloadHistory(const Quorvale& share, const std::string& path, long long size, int guestId)
{
    int userId = -1;
    const std::string user = downloaderName(m_guests, guestId, userId);
    // The time is the current UTC time in sortable text form, so history rows sort correctly by
    // that text.
    QuorvaleHistory entry(share.shareid, path, size,
                          Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT),
                          userId, user);
    m_db->addHistory(entry);
}

} // namespace Quorvale
} // namespace Mavrin
