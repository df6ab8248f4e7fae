/*
 * Builds the HTTP reply for a request from a plug-in's answer message, or from the front's own
 * refusals. Every header and status an answer sets is read as a text field of its "HTTPResponse"
 * row through responseField, hasResponseField and answerStatus. answer takes one of three paths. A
 * file send is handed to FileSender with a completion notice attached. A named realm gives a 401
 * challenge. Otherwise the body is served straight from the message's raw data and may be cut to
 * 304 by Conditional when the request already holds the representation. outcome maps how an
 * exchange ended onto answer or onto a fixed error reply.
 */
#include "net/AnswerWriter.h"

#include <Poco/Logger.h>

#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/HTTP.h"
#include "net/Conditional.h"
#include "net/FileSender.h"
#include "net/LoginGuard.h"
#include "system/LogText.h"

namespace Mavrin {
namespace Net {

namespace AnswerWriter {

using Mavrin::Data::Message;

namespace {

// Looks up the "HTTPResponse" row; the result is null when the answer has none, and every caller
// treats that as "no field set".
const Mavrin::Data::VariantRow* responseRow(const boost::shared_ptr<Message>& answer)
{
    const Message::RowMap& rows = answer->rows();
    Message::RowMap::const_iterator row = rows.find("HTTPResponse");
    return row == rows.end() ? nullptr : &row->second;
}

// A realm is written inside a quoted string: quotes and backslashes would end it early.
std::string quotedSafe(const std::string& text)
{
    std::string safe;
    // The text is made header-safe first, then each quote or backslash gets a backslash, so a
    // realm of a"b comes out as a\"b.
    for (char c : headerSafe(text))
    {
        if (c == '"' || c == '\\')
            safe += '\\';
        safe += c;
    }
    return safe;
}

// With no SEND_FILE_COMPLETE_SERVICE field, nothing is returned and no notice is sent. Otherwise
// the notice carries the answer's exchange token and the core's auth key, so the named service can
// tell which send ended.
std::shared_ptr<SendCompletion> sendCompletion(const boost::shared_ptr<Message>& answer)
{
    const std::string service = responseField(answer, "SEND_FILE_COMPLETE_SERVICE");
    if (service.empty())
        return std::shared_ptr<SendCompletion>();
    boost::shared_ptr<Message> complete(new Message(service, "SEND_FILE_COMPLETE"));
    complete->source = "SyncProxyService";
    complete->setAuthKey(LoginGuard::coreKey());
    (*complete)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(ExchangeTable::tokenOf(*answer));
    return std::make_shared<SendCompletion>(complete);
}

} // namespace

bool hasResponseField(const boost::shared_ptr<Message>& answer, const std::string& field)
{
    const Mavrin::Data::VariantRow* row = responseRow(answer);
    // A field present with an empty value still counts, so "SEND_FILE" alone is enough to choose
    // the file path.
    return row && row->fields().count(field) > 0;
}

std::string responseField(const boost::shared_ptr<Message>& answer, const std::string& field)
{
    const Mavrin::Data::VariantRow* row = responseRow(answer);
    if (!row)
        return std::string();
    Mavrin::Data::VariantRow::FieldMap::const_iterator it = row->fields().find(field);
    return it == row->fields().end() ? std::string() : it->second.getString();
}

int answerStatus(const boost::shared_ptr<Message>& answer)
{
    const Mavrin::Data::VariantRow* row = responseRow(answer);
    if (!row)
        return 200;
    Mavrin::Data::VariantRow::FieldMap::const_iterator it = row->fields().find("Status");
    if (it == row->fields().end() || it->second.isNull())
        return 200;
    const int status = it->second.getInt();
    // A missing or out-of-range value falls back to 200: a Status of 42 or 700 answers 200.
    return status >= 100 && status <= 599 ? status : 200;
}

Reply text(int status, const std::string& body, const std::string& contentType)
{
    Reply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.text = body;
    return reply;
}

Reply challenge(const std::string& realm, const std::string& body, const std::string& contentType)
{
    Reply reply = text(401, body, contentType);
    reply.set("WWW-Authenticate", "Basic realm=\"" + quotedSafe(realm) + "\", charset=\"UTF-8\"");
    return reply;
}

Reply unanswered(const std::string& method, const RequestTarget& target)
{
    // The handler threw, or returned having posted nothing for the request:
    // a handler that means "no content" answers 204 itself.
    Poco::Logger::get("HTTPFront")
        .error("No answer to " + Mavrin::System::LogText::clean(method) + " of operation " +
               Mavrin::System::LogText::quoted(target.operation) + " of " +
               Mavrin::System::LogText::quoted(target.plugin) + ": answered 500");
    return text(500, "The request could not be handled.");
}

Reply outcome(const RequestContext& request, Exchange::Outcome outcome, const boost::shared_ptr<Message>& answered)
{
    switch (outcome)
    {
    case Exchange::ANSWERED:
        return answer(request, answered);
    case Exchange::SILENT:
        return unanswered(request.method, request.target);
    case Exchange::TIMED_OUT:
        return text(504, "The request was not answered in time.");
    // Any other outcome means the server is stopping: 503, with close set so the connection is not
    // kept for another request.
    default:
    {
        Reply reply = text(503, "The server is stopping.");
        reply.close = true;
        return reply;
    }
    }
}

Reply answer(const RequestContext& request, const boost::shared_ptr<Message>& answer)
{
    // The rest of this method is skipped for file sends; their status and remaining headers come
    // from the reply FileSender::prepare returns.
    if (hasResponseField(answer, "SEND_FILE"))
    {
        // The plug-in is told the send ended whatever happens to it.
        std::shared_ptr<SendCompletion> completion = sendCompletion(answer);
        FileSender::Headers headers;
        headers.contentType = responseField(answer, "Content-Type");
        headers.contentDisposition = responseField(answer, "Content-Disposition");
        headers.cacheControl = responseField(answer, "Cache-Control");
        // Only the exact text "1" marks the file as spooled.
        headers.spooled = responseField(answer, "SEND_FILE_SPOOLED") == "1";
        Reply reply = FileSender::prepare(request, responseField(answer, "SEND_FILE"), headers);
        // The completion is attached after prepare, so it rides on whatever reply prepare
        // returned.
        reply.completion = completion;
        return reply;
    }

    Reply reply;
    std::string contentType = responseField(answer, "Content-Type");
    // An answer without a Content-Type is sent as UTF-8 HTML.
    if (contentType.empty())
        contentType = "text/html; charset=utf-8";
    // The plug-in's Content-Type, Cache-Control and Content-Disposition all pass through
    // headerSafe before they become headers.
    reply.contentType = headerSafe(contentType);
    const std::string cacheControl = responseField(answer, "Cache-Control");
    if (!cacheControl.empty())
        reply.set("Cache-Control", headerSafe(cacheControl));
    const std::string disposition = responseField(answer, "Content-Disposition");
    if (!disposition.empty())
        reply.set("Content-Disposition", headerSafe(disposition));
    // The body goes out from the message itself: a large page is not copied again.
    reply.owner = answer;
    // Without raw data the body is empty with size 0, not a null pointer.
    reply.data = answer->getRawData() ? answer->getRawData() : "";
    reply.size = answer->getRawData() ? static_cast<std::size_t>(answer->getRawDataLen()) : 0;
    // A named realm turns any answer into a 401 challenge; its Status, Location and validators are
    // then ignored.
    if (hasResponseField(answer, "AUTHENTICATION_REALM"))
    {
        reply.status = 401;
        reply.set("WWW-Authenticate",
                  "Basic realm=\"" + quotedSafe(responseField(answer, "AUTHENTICATION_REALM")) + "\", charset=\"UTF-8\"");
        return reply;
    }
    reply.status = answerStatus(answer);
    // A plug-in's redirect names its target; other answers carry no Location.
    const std::string location = headerSafe(responseField(answer, "Location"));
    // Location is sent only with a 3xx status, so a 200 answer that names one still goes out
    // without it.
    if (reply.status >= 300 && reply.status < 400 && !location.empty())
        reply.set("Location", location);
    const std::string etag = headerSafe(responseField(answer, "ETag"));
    const std::string modifiedText = responseField(answer, "Last-Modified");
    // Validators are used only on 200: a 404 carrying an ETag neither sends it nor becomes 304.
    if (reply.status == 200 && (!etag.empty() || !modifiedText.empty()))
    {
        long long modified = 0;
        // An unparsable Last-Modified is dropped rather than passed on; a parsed one is written
        // back in HTTP date form.
        const bool dated = Mavrin::Util::HTTP::parseHttpDate(modifiedText, modified);
        if (!etag.empty())
            reply.set("ETag", etag);
        if (dated)
            reply.set("Last-Modified", Mavrin::Util::HTTP::httpDate(modified));
        if ((!etag.empty() || dated) &&
            Conditional::notModified(request, etag, dated ? modified : (1LL << 62)))
        {
            // A 304 carries no body, so the data, the size and the hold on the message are all
            // dropped.
            reply.status = 304;
            reply.data = nullptr;
            reply.size = 0;
            reply.owner.reset();
        }
    }
    return reply;
}

} // namespace AnswerWriter
} // namespace Net
} // namespace Mavrin
