#ifndef MAVRIN_QUORVALE_DOWNLOADS_H
#define MAVRIN_QUORVALE_DOWNLOADS_H

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Util/OpenedPath.h"
#include "downloads/DownloadItem.h"
#include "support/Responder.h"

namespace Mavrin {
namespace Data {
class GuestUserManager;
}

namespace Quorvale {

class Quorvale;
class QuorvaleDB;

// File sends to guests: the reply that hands a file to the core's sender,
// the table of sends that lives until the core reports each one's end, and
// the history row of a download.
class Downloads
{
public:
    typedef Responder::MessagePtr MessagePtr;

    // guests may be null: every downloader is then "Anonymous".
    Downloads(const Responder& responder, const boost::shared_ptr<QuorvaleDB>& db,
              Mavrin::Data::GuestUserManager* guests);

    // Hands the file to the core's sender with its type and disposition and
    // keeps it in the table until the send ends; a file the core's rules
    // refuse is not answered here and returns false: the caller answers it.
    // A temporary file (an archive) is deleted when its send ends.
    bool sendChunkedFile(MessagePtr& request, const std::string& path, const std::string& name, int guestId,
                         bool temporary);
    // The same for the item already opened from its path.
    bool sendChunkedFile(MessagePtr& request, const Mavrin::Util::OpenedItem& item, const std::string& name,
                         int guestId, bool temporary);
    // Hands a file of the plug-in's zip spool to the core's sender, which
    // sends only such a file under this mark; the table lists it as shown
    // (the archive's name in the folder it holds). ended runs once the send
    // has ended (never when the plug-in stops first). Throws, nothing kept,
    // when the request token is no UUID.
    void sendSpooledFile(MessagePtr& request, const std::string& path, const std::string& shown,
                         const std::string& name, int guestId, const std::function<void()>& ended);
    // The core's report that a send ended ("SEND_FILE_COMPLETE").
    void onSendFileComplete(const void* sender, MessagePtr& request);
    // The history row of a file download (of size bytes) by the guest (or anonymous).
    void addDownloadHistory(const Quorvale& share, const std::string& path, long long size, int guestId);

    // The sends under way, by request token.
    const DownloadTable& table() const { return m_table; }
    // Forgets every send (the plug-in stops).
    void clear() { m_table.clear(); }

private:
    Downloads(const Downloads&) = delete;
    // Posts the send's reply; the table's entry for it is the caller's.
    void postSend(MessagePtr& request, const std::string& path, const std::string& name, bool spooled);

    Downloads& operator=(const Downloads&) = delete;

    const Responder& m_responder;
    boost::shared_ptr<QuorvaleDB> m_db;
    Mavrin::Data::GuestUserManager* m_guests;
    DownloadTable m_table;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
