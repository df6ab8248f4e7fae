/*
 * Serves the core service "UserManager", which answers guest requests for a stored file or for a
 * thumbnail or slide-size picture of it. Each message that arrives on the main dispatcher is
 * reposted to the deferred one. There answerFor checks the GUESTACCESS row and the requested path
 * and builds a "SYNC" message for "SyncProxyService" that carries the request's exchange token,
 * and onMessage posts it on the main dispatcher. Pictures come from the folder's cache while the
 * cached entry's stamp matches the file's modification time; otherwise they are rendered and
 * cached again.
 */
#include "net/UserManagerService.h"

#include <sys/stat.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Delegate.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/Image.h"
#include "Mavrin/Exception.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/OpenedPath.h"
#include "Mavrin/Util/Util.h"
#include "net/ExchangeTable.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::Message;

namespace {

// The cache's default sizes, stored under the bare file name.
const int THUMB_EDGE = 128;
const int SLIDE_WIDTH = 800;
const int SLIDE_HEIGHT = 600;

std::string fieldText(const Message& message, const std::string& row, const std::string& field)
{
    // Uses find only, so a missing row or field gives "" and the message is left unchanged.
    Message::RowMap::const_iterator r = message.rows().find(row);
    if (r == message.rows().end())
        return std::string();
    Mavrin::Data::VariantRow::FieldMap::const_iterator f = r->second.fields().find(field);
    return f == r->second.fields().end() ? std::string() : f->second.getString();
}

boost::shared_ptr<Message> newAnswer(const Message& request, int status, const std::string& text)
{
    // The token copied from the request lets the exchange table match this answer to its waiting
    // exchange; an empty text leaves the answer without raw data.
    boost::shared_ptr<Message> answer(new Message("SyncProxyService", "SYNC"));
    answer->source = "UserManager";
    (*answer)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(ExchangeTable::tokenOf(request));
    (*answer)["HTTPResponse"]["Status"] = Mavrin::Data::VariantField(status);
    (*answer)["HTTPResponse"]["Content-Type"] = Mavrin::Data::VariantField("text/plain; charset=utf-8");
    if (!text.empty())
        answer->setRawData(text.data(), text.size());
    return answer;
}

// The share plug-in judges a path by its names alone; a ".." after a link
// would lead the kernel elsewhere, so such a path is never served.
bool climbs(const std::string& path)
{
    std::string::size_type start = 0;
    // Each "/"-separated name is compared whole: "a/../b" and "a/.." climb, "a/..b" and "..." do
    // not; the "<=" also checks the empty name after a trailing "/".
    while (start <= path.size())
    {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// One opening for the rule and the facts: both are of the same file.
bool readableFile(const std::string& path, struct stat& info)
{
    const Mavrin::Util::OpenedItem item(path);
    if (!item.isAllowedStoredFile() || !S_ISREG(item.info().st_mode))
        return false;
    // info is filled only for an allowed regular file.
    info = item.info();
    return true;
}

boost::shared_ptr<Message> pictureAnswer(const Message& request, const std::string& path, bool thumbnail)
{
    struct stat info;
    if (!readableFile(path, info))
        return newAnswer(request, 404, "Not Found");
    std::string name, folder;
    Mavrin::Util::splitFolder(path, name, folder);
    // The modification time in sortable form is the cache stamp: a cached picture is used only
    // while its stamp matches, so a changed file is rendered again.
    const std::string stamp = Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(info.st_mtime),
                                                              Poco::DateTimeFormat::SORTABLE_FORMAT);
    Mavrin::System::LocalCacheDBHolder holder;
    // With no cache for the folder, the picture is rendered on every request and never stored.
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> cache = holder.GetCacheDB(folder);
    boost::shared_ptr<Mavrin::Data::RawData> picture;
    if (cache)
        picture = thumbnail ? (cache->isThumbPresent(name, stamp) ? cache->getThumbImage(name) : picture)
                            : (cache->isSlidePresent(name, stamp) ? cache->getSlideImage(name) : picture);
    if (!picture)
    {
        try
        {
            Mavrin::Data::Image image(path);
            if (thumbnail)
                image.resizeImage(THUMB_EDGE, THUMB_EDGE);
            else
                image.resizeImage(SLIDE_WIDTH, SLIDE_HEIGHT);
            image.saveToRawData(0, picture);
        }
        catch (const Mavrin::Exception& e)
        {
            Poco::Logger::get("HTTPFront").error("Picture " + path + ": " + e.message());
            return newAnswer(request, 415, "Not a readable picture");
        }
        if (cache && picture)
        {
            if (thumbnail)
            {
                // The stale entry goes first, then the new picture is added under the current
                // stamp.
                cache->deleteThumbImage(name);
                cache->addThumbImage(name, picture, stamp);
            }
            else
            {
                cache->deleteSlideImage(name);
                cache->addSlideImage(name, picture, stamp);
            }
        }
    }
    // Also reached when rendering produced no data.
    if (!picture)
        return newAnswer(request, 415, "Not a readable picture");
    boost::shared_ptr<Message> answer = newAnswer(request, 200, "");
    // The picture is the answer's body, sent as JPEG with a 1800-second lifetime; the "t" or "s"
    // mark keeps a thumbnail's validators apart from a slide's of the same file.
    answer->body = picture;
    (*answer)["HTTPResponse"]["Content-Type"] = Mavrin::Data::VariantField("image/jpeg");
    (*answer)["HTTPResponse"]["Cache-Control"] = Mavrin::Data::VariantField("max-age=1800");
    // The picture follows its file: the file's validators, marked by the picture's kind.
    Mavrin::Util::HTTP::setPictureValidators(answer, info, thumbnail ? "t" : "s");
    return answer;
}

} // namespace

UserManagerService::UserManagerService() : m_registered(false) {}

UserManagerService::~UserManagerService()
{
    stop();
}

bool UserManagerService::start()
{
    m_eventInfo.reset(new Mavrin::System::MessageEventInfo);
    m_eventInfo->messageEvent += Poco::delegate(this, &UserManagerService::onMessage);
    // The service counts as started only when both dispatchers take it.
    m_registered = Mavrin::Dispatcher()->registerService("UserManager", m_eventInfo) &&
                   Mavrin::DeferredDispatcher()->registerService("UserManager", m_eventInfo);
    return m_registered;
}

void UserManagerService::stop()
{
    if (!m_registered)
        return;
    // A delivery under way on another thread ends first: what it uses goes next.
    Mavrin::System::suspendService("UserManager");
    Mavrin::Dispatcher()->unregisterService("UserManager");
    Mavrin::DeferredDispatcher()->unregisterService("UserManager");
    m_registered = false;
}

boost::shared_ptr<Message> UserManagerService::answerFor(const Message& request)
{
    Message::RowMap::const_iterator access = request.rows().find("GUESTACCESS");
    // Only ALLOW equal to 1 lets a request through; a missing row or field gives 403 before the
    // path is read.
    const bool allowed = access != request.rows().end() && access->second.fields().count("ALLOW") &&
                         access->second.fields().find("ALLOW")->second.getInt() == 1;
    if (!allowed)
        return newAnswer(request, 403, "Forbidden");
    const std::string query = fieldText(request, "HTTPRequest", "HTTPRequest");
    // The query text is the field "HTTPRequest" of the row with the same name; downloadfile names
    // its file in "filepath", the picture operations in "name".
    const std::string path =
        RequestMapper::queryValue(query, request.operation == "downloadfile" ? "filepath" : "name");
    // Checked for every operation, before anything is opened.
    if (climbs(path))
        return newAnswer(request, 403, "Forbidden");
    if (request.operation == "downloadfile")
    {
        struct stat info;
        if (!readableFile(path, info))
            return newAnswer(request, 404, "Not Found");
        std::string name, folder;
        Mavrin::Util::splitFolder(path, name, folder);
        boost::shared_ptr<Message> answer = newAnswer(request, 200, "");
        Mavrin::Data::VariantRow& row = (*answer)["HTTPResponse"];
        // The type is chosen from the path.
        row["Content-Type"] = Mavrin::Data::VariantField(Mavrin::Util::HTTP::getHTTPContentType(path));
        std::string quoted;
        // In the quoted filename, '"' and '\' get a backslash and bytes below 0x20 are dropped:
        // a"b.txt becomes a\"b.txt.
        for (char c : name)
        {
            if (c == '"' || c == '\\')
                quoted += '\\';
            if (static_cast<unsigned char>(c) >= 0x20)
                quoted += c;
        }
        row["Content-Disposition"] = Mavrin::Data::VariantField("attachment; filename=\"" + quoted + "\"");
        // Only the path goes into the answer, under SEND_FILE; the file's bytes are not read here.
        row["SEND_FILE"] = Mavrin::Data::VariantField(path);
        return answer;
    }
    if (request.operation == "getfsthumbimage" || request.operation == "getfsslideimage")
        return pictureAnswer(request, path, request.operation == "getfsthumbimage");
    // Any other operation gets 404.
    return newAnswer(request, 404, "Not Found");
}

void UserManagerService::onMessage(const void* sender, boost::shared_ptr<Message>& message)
{
    if (!message)
        return;
    const Mavrin::System::MessageDispatcher* dispatcher = static_cast<const Mavrin::System::MessageDispatcher*>(sender);
    // The sender is taken as the dispatcher that raised the event; a null sender is treated like
    // the main dispatcher.
    if (!dispatcher || !dispatcher->isDeferred())
    {
        // Pictures take time: never on the main dispatcher's one thread.
        Mavrin::DeferredDispatcher()->postMessage(message);
        return;
    }
    boost::shared_ptr<Message> answer;
    try
    {
        // Every message that gets here is answered; a Poco exception becomes 500.
        answer = answerFor(*message);
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("HTTPFront").error("UserManager " + message->operation + ": " + e.displayText());
        answer = newAnswer(*message, 500, "Internal Server Error");
    }
    // The SYNC answer goes out through the main dispatcher, on which SyncProxyService is
    // registered.
    Mavrin::Dispatcher()->postMessage(answer);
}

} // namespace Net
} // namespace Mavrin
