#include "net/AnswerWriter.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "Mavrin/System/MessageDispatcher.h"
#include "net/FileSender.h"
#include "net/FrontContext.h"
#include "net/LoginGuard.h"

namespace Mavrin {
namespace Net {
namespace AnswerWriter {

using Mavrin::Data::Message;

namespace {

const Mavrin::Data::VariantRow* responseRow(const boost::shared_ptr<Message>& answer)
{
    const Message::RowMap& rows = answer->rows();
    Message::RowMap::const_iterator row = rows.find("HTTPResponse");
    return row == rows.end() ? nullptr : &row->second;
}

bool hasResponseField(const boost::shared_ptr<Message>& answer, const std::string& field)
{
    const Mavrin::Data::VariantRow* row = responseRow(answer);
    return row && row->fields().count(field) > 0;
}

// A realm is written inside a quoted string: quotes and backslashes would end it early.
std::string quotedSafe(const std::string& text)
{
    std::string safe;
    for (char c : headerSafe(text))
    {
        if (c == '"' || c == '\\')
            safe += '\\';
        safe += c;
    }
    return safe;
}

void postSendComplete(const boost::shared_ptr<Message>& answer)
{
    const std::string service = responseField(answer, "SEND_FILE_COMPLETE_SERVICE");
    if (service.empty())
        return;
    boost::shared_ptr<Message> complete(new Message(service, "SEND_FILE_COMPLETE"));
    complete->source = "SyncProxyService";
    complete->setAuthKey(LoginGuard::coreKey());
    (*complete)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(ExchangeTable::tokenOf(*answer));
    Mavrin::Dispatcher()->postMessage(complete);
}

} // namespace

std::string headerSafe(const std::string& text)
{
    std::string safe;
    safe.reserve(text.size());
    for (char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f)
            safe += c;
    }
    return safe;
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
    return status >= 100 && status <= 599 ? status : 200;
}

void sendBytes(FrontContext& context, Poco::Net::HTTPServerResponse& response, int status, const char* body,
               std::size_t size, ResponseRecord& record, const std::string& contentType)
{
    context.prepare(response);
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setContentType(contentType);
    if (status == 204 || status == 304)
    {
        response.setContentLength(0);
        response.send();
    }
    else
    {
        response.sendBuffer(size ? body : "", size);
        record.bytes += size;
    }
    record.status = status;
}

namespace {

void sendChallengeBytes(FrontContext& context, Poco::Net::HTTPServerResponse& response, const std::string& realm,
                        const char* body, std::size_t size, const std::string& contentType, ResponseRecord& record)
{
    response.set("WWW-Authenticate", "Basic realm=\"" + quotedSafe(realm) + "\", charset=\"UTF-8\"");
    sendBytes(context, response, 401, body, size, record, contentType);
}

} // namespace

void sendText(FrontContext& context, Poco::Net::HTTPServerResponse& response, int status, const std::string& body,
              ResponseRecord& record, const std::string& contentType)
{
    sendBytes(context, response, status, body.data(), body.size(), record, contentType);
}

void sendChallenge(FrontContext& context, Poco::Net::HTTPServerResponse& response, const std::string& realm,
                   const std::string& body, const std::string& contentType, ResponseRecord& record)
{
    sendChallengeBytes(context, response, realm, body.data(), body.size(), contentType, record);
}

void writeOutcome(FrontContext& context, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                  Exchange::Outcome outcome, const boost::shared_ptr<Message>& answer, ResponseRecord& record)
{
    switch (outcome)
    {
    case Exchange::ANSWERED:
        writeAnswer(context, request, response, answer, record);
        break;
    case Exchange::SILENT:
        sendText(context, response, 204, "", record);
        break;
    case Exchange::TIMED_OUT:
        sendText(context, response, 504, "The request was not answered in time.", record);
        break;
    default:
        response.setKeepAlive(false);
        sendText(context, response, 503, "The server is stopping.", record);
        break;
    }
}

void writeAnswer(FrontContext& context, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                 const boost::shared_ptr<Message>& answer, ResponseRecord& record)
{
    if (hasResponseField(answer, "SEND_FILE"))
    {
        FileSender::Headers headers;
        headers.contentType = responseField(answer, "Content-Type");
        headers.contentDisposition = responseField(answer, "Content-Disposition");
        headers.cacheControl = responseField(answer, "Cache-Control");
        try
        {
            FileSender::send(context, request, response, responseField(answer, "SEND_FILE"), headers, record);
        }
        catch (...)
        {
            // The plug-in is told the send ended whatever happened to it.
            postSendComplete(answer);
            throw;
        }
        postSendComplete(answer);
        return;
    }

    std::string contentType = responseField(answer, "Content-Type");
    if (contentType.empty())
        contentType = "text/html; charset=utf-8";
    const std::string cacheControl = responseField(answer, "Cache-Control");
    if (!cacheControl.empty())
        response.set("Cache-Control", headerSafe(cacheControl));
    const std::string disposition = responseField(answer, "Content-Disposition");
    if (!disposition.empty())
        response.set("Content-Disposition", headerSafe(disposition));
    // The body goes out from the message itself: a large page is not copied again.
    const char* body = answer->getRawData();
    const std::size_t size = body ? static_cast<std::size_t>(answer->getRawDataLen()) : 0;
    if (hasResponseField(answer, "AUTHENTICATION_REALM"))
    {
        sendChallengeBytes(context, response, responseField(answer, "AUTHENTICATION_REALM"), body, size,
                           headerSafe(contentType), record);
        return;
    }
    sendBytes(context, response, answerStatus(answer), body, size, record, headerSafe(contentType));
}

} // namespace AnswerWriter
} // namespace Net
} // namespace Mavrin
