/*
 * Serves one HTTP request on a Poco server thread. It sets the socket's timeouts and parses the
 * target, then routes the request to the guests' home page, to a plug-in (form exchange, upload or
 * WebDAV) or to the core endpoints. An exception turns into a 500 only if nothing has been sent
 * yet, and every request ends with one access-log line. Any refusal made before the body is used
 * first goes through discardBody, so that leftover body bytes are not parsed as the next
 * keep-alive request. Plug-in requests pass the login guard before any other work, and form bodies
 * are read into memory and sent as a message through FrontContext::run, which blocks this thread.
 */
#include "net/FrontRequestHandler.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/PluginManager.h"
#include "net/AnswerWriter.h"
#include "net/CoreEndpoints.h"
#include "net/FrontContext.h"
#include "net/GuestHomePage.h"
#include "net/RequestMapper.h"
#include "net/UploadReceiver.h"
#include "net/WebDAVHandler.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::Message;

namespace {

// Socket timeouts of a connection: a client that stops reading or writing
// for this long is dropped.
const long SOCKET_TIMEOUT_SECONDS = 60;

// MediaType throws on a malformed Content-Type. That case counts as not multipart, so the request
// takes the form or WebDAV path instead of failing here.
bool isMultipart(const Poco::Net::HTTPServerRequest& request)
{
    if (!request.has("Content-Type"))
        return false;
    try
    {
        Poco::Net::MediaType type(request.getContentType());
        return type.matches("multipart", "form-data");
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

} // namespace

FrontRequestHandler::FrontRequestHandler(FrontContext& context) : m_context(context) {}

// A new handler is made for each request, and all of them hold the one context by reference, so
// the context must outlive the server.
Poco::Net::HTTPRequestHandler* FrontRequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&)
{
    return new FrontRequestHandler(m_context);
}

bool FrontRequestHandler::hasBody(const Poco::Net::HTTPServerRequest& request)
{
    // A Content-Length of 0 counts as no body, the same as a missing header without chunked
    // coding.
    return request.getChunkedTransferEncoding() || (request.hasContentLength() && request.getContentLength64() > 0);
}

bool FrontRequestHandler::readBody(Poco::Net::HTTPServerRequest& request, long long limit, std::string& body)
{
    body.clear();
    // Poco would read such a body up to the end of the connection.
    if (!hasBody(request))
        return true;
    // A declared length over the limit is refused before any byte is read; for example, with a 1
    // MiB limit and a Content-Length of 2 MiB, the result is false at once.
    if (request.hasContentLength() && request.getContentLength64() > limit)
        return false;
    std::istream& in = request.stream();
    char buffer[16384];
    while (in)
    {
        in.read(buffer, sizeof(buffer));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        // A chunked body has no declared length, so the running total is checked block by block.
        // The block that would pass the limit is never appended, so body holds at most limit
        // bytes, while the stream is left partly read.
        if (static_cast<long long>(body.size()) + got > limit)
            return false;
        body.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void FrontRequestHandler::discardBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const long long cap = 16LL * 1024 * 1024;
    if (!hasBody(request))
        return;
    // These bodies are not read at all. Ending keep-alive means their bytes are never taken as a
    // following request.
    if (request.getChunkedTransferEncoding() || !request.hasContentLength() || request.getContentLength64() > cap)
    {
        response.setKeepAlive(false);
        return;
    }
    std::istream& in = request.stream();
    char buffer[16384];
    long long left = request.getContentLength64();
    // The declared length is read in 16 KiB blocks. If the client stops early, left stays above 0
    // and keep-alive is ended below.
    while (left > 0 && in)
    {
        in.read(buffer, sizeof(buffer));
        if (in.gcount() <= 0)
            break;
        left -= in.gcount();
    }
    if (left > 0)
        response.setKeepAlive(false);
}

void FrontRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const Poco::Timestamp started;
    ResponseRecord record;
    // Only Poco's own server request type exposes its socket; any other request type skips the
    // socket settings.
    Poco::Net::HTTPServerRequestImpl* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (impl)
    {
        impl->socket().setReceiveTimeout(Poco::Timespan(SOCKET_TIMEOUT_SECONDS, 0));
        impl->socket().setSendTimeout(Poco::Timespan(SOCKET_TIMEOUT_SECONDS, 0));
        // Headers and body leave in separate writes; Nagle would hold the second back.
        impl->socket().setNoDelay(true);
    }
    // The target is parsed outside the try block so that both catch blocks can log its path.
    const RequestTarget target = RequestMapper::parseTarget(request.getURI());
    try
    {
        route(request, response, target, record);
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("HTTPFront").error("Request " + target.rawPath + " failed: " + e.displayText());
        // Once the status line has been sent, the response cannot be replaced, and the failure
        // shows only in the log. Otherwise the connection closes after the 500, because the body
        // may be partly read.
        if (!response.sent())
        {
            response.setKeepAlive(false);
            AnswerWriter::sendText(m_context, response, 500, "Internal Server Error", record);
        }
    }
    catch (const std::exception& e)
    {
        Poco::Logger::get("HTTPFront").error("Request " + target.rawPath + " failed: " + e.what());
        if (!response.sent())
        {
            response.setKeepAlive(false);
            AnswerWriter::sendText(m_context, response, 500, "Internal Server Error", record);
        }
    }

    // One line per request; the query stays out (it may carry a signed login text).
    Poco::Logger& access = Poco::Logger::get("Access");
    // The line is built only when the Access logger would record information-level messages.
    if (access.information())
    {
        const Poco::Timestamp::TimeDiff micros = started.elapsed();
        std::string line = Poco::DateTimeFormatter::format(started, Poco::DateTimeFormat::ISO8601_FRAC_FORMAT);
        line += ' ';
        line += request.clientAddress().toString();
        line += ' ';
        line += AnswerWriter::headerSafe(request.getMethod());
        line += ' ';
        line += AnswerWriter::headerSafe(target.rawPath);
        line += ' ';
        // A status of 0 in the record falls back to the status the response itself holds.
        line += std::to_string(record.status ? record.status : static_cast<int>(response.getStatus()));
        line += ' ';
        line += std::to_string(record.bytes);
        line += ' ';
        // Integer division truncates, so 1999 microseconds logs as 1ms.
        line += std::to_string(micros / 1000) + "ms";
        access.information(line);
    }
}

void FrontRequestHandler::route(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                const RequestTarget& target, ResponseRecord& record)
{
    // The guest page is matched on the exact raw path before any /app/ or /core/ test.
    if (target.rawPath == "/ui/guest/index.html")
    {
        serveGuestHome(request, response, target, record);
        return;
    }
    if (target.isApp)
    {
        serveApp(request, response, target, record);
        return;
    }
    if (target.isCore)
    {
        if (target.badEscape)
        {
            discardBody(request, response);
            AnswerWriter::sendText(m_context, response, 400, "Bad Request", record);
            return;
        }
        CoreEndpoints::serve(m_context, request, response, target, record);
        return;
    }
    discardBody(request, response);
    AnswerWriter::sendText(m_context, response, 404, "Not Found", record);
}

void FrontRequestHandler::serveApp(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                   const RequestTarget& target, ResponseRecord& record)
{
    // A refusal before the body is used reads it first: left unread, its
    // bytes would be taken for the next request on the connection.
    if (target.badEscape)
    {
        discardBody(request, response);
        AnswerWriter::sendText(m_context, response, 400, "Bad Request", record);
        return;
    }
    // PluginManager() may return null; the check comes before the lookup of the plug-in's name.
    if (target.plugin.empty() || !Mavrin::PluginManager() ||
        !Mavrin::PluginManager()->isPluginNameLoaded(target.plugin))
    {
        discardBody(request, response);
        AnswerWriter::sendText(m_context, response, 404, "Not Found", record);
        return;
    }
    if (RequestMapper::isInternalOperation(target.operation))
    {
        // Outside callers never speak for the core or a plug-in's own workers.
        discardBody(request, response);
        AnswerWriter::sendText(m_context, response, 403, "Forbidden", record);
        return;
    }
    const std::string& method = request.getMethod();
    const bool plainMethod = method == Poco::Net::HTTPRequest::HTTP_GET ||
                             method == Poco::Net::HTTPRequest::HTTP_HEAD ||
                             method == Poco::Net::HTTPRequest::HTTP_POST;
    // Only share addresses accept other methods, which go to WebDAV further down.
    if (!plainMethod && !RequestMapper::isShareAddress(target.operation))
    {
        response.set("Allow", "GET, HEAD, POST");
        discardBody(request, response);
        AnswerWriter::sendText(m_context, response, 405, "Method Not Allowed", record);
        return;
    }

    const Credentials credentials = readCredentials(request);
    // Only the host is used, not the port, so the guard counts failed logins per client address.
    const std::string peer = request.clientAddress().host().toString();
    Mavrin::Data::AuthKey key;
    const LoginGuard::Verdict verdict = m_context.logins.check(peer, credentials, key);
    // A locked address is refused before its credentials are used at all, with Retry-After giving
    // the full lock length.
    if (verdict == LoginGuard::LOCKED)
    {
        response.set("Retry-After", std::to_string(m_context.config.loginLockSeconds));
        discardBody(request, response);
        AnswerWriter::sendText(m_context, response, 429, "Too many failed logins; try again later.", record);
        return;
    }
    if (verdict == LoginGuard::OWNER_REFUSED)
    {
        discardBody(request, response);
        AnswerWriter::sendChallenge(m_context, response, CORE_REALM, "Authorization required.",
                                    "text/plain; charset=utf-8", record);
        return;
    }

    // The body is left unread here for UploadReceiver, so maxFormBytes does not apply to multipart
    // uploads.
    if (method == Poco::Net::HTTPRequest::HTTP_POST && target.operation == "upload" && isMultipart(request))
    {
        if (verdict == LoginGuard::ANONYMOUS)
        {
            // An anonymous upload may carry a signed guest login in its query. When verifyURLAuth
            // yields a name, checkURLAuth gets the chance to fill key for that guest.
            const std::string guest = Mavrin::API::ProfileManager::verifyURLAuth(target.query);
            if (!guest.empty())
                m_context.logins.checkURLAuth(peer, guest, key);
        }
        UploadReceiver::serve(m_context, request, response, target, credentials, key, record);
        return;
    }
    // Only share addresses get this far with another method; WebDAV receives them with the body
    // still unread.
    if (!plainMethod)
    {
        WebDAVHandler::serve(m_context, request, response, target, credentials, key, record);
        return;
    }

    boost::shared_ptr<Message> message(new Message(target.plugin, target.operation));
    // The source matches the message section in which FrontContext::run stores the exchange token.
    message->source = "SyncProxyService";
    message->setAuthKey(key);
    RequestMapper::fillRequestRow(message, request, target, credentials);
    if (method == Poco::Net::HTTPRequest::HTTP_POST)
    {
        std::string body;
        // If the body exceeds maxFormBytes, discardBody then drains the rest or ends keep-alive
        // before the 413 is sent.
        if (!readBody(request, m_context.config.maxFormBytes, body))
        {
            discardBody(request, response);
            AnswerWriter::sendText(m_context, response, 413, "Request Entity Too Large", record);
            return;
        }
        if (!body.empty())
            message->setRawData(body.data(), body.size());
    }
    boost::shared_ptr<Message> answer;
    // This blocks the worker until the plug-in answers or requestTimeoutSeconds pass; writeOutcome
    // turns every outcome into a response.
    const Exchange::Outcome outcome = m_context.run(message, answer);
    AnswerWriter::writeOutcome(m_context, request, response, outcome, answer, record);
}

void FrontRequestHandler::serveGuestHome(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response, const RequestTarget& target,
                                         ResponseRecord& record)
{
    // The guest page never uses a body, so it is drained before any answer, including the 405.
    discardBody(request, response);
    const std::string& method = request.getMethod();
    if (method != Poco::Net::HTTPRequest::HTTP_GET && method != Poco::Net::HTTPRequest::HTTP_HEAD)
    {
        response.set("Allow", "GET, HEAD");
        AnswerWriter::sendText(m_context, response, 405, "Method Not Allowed", record);
        return;
    }
    const char* const html = "text/html; charset=utf-8";
    const Credentials credentials = readCredentials(request);
    Mavrin::Data::AuthKey key;
    const LoginGuard::Verdict verdict =
        m_context.logins.check(request.clientAddress().host().toString(), credentials, key);
    if (verdict == LoginGuard::LOCKED)
    {
        response.set("Retry-After", std::to_string(m_context.config.loginLockSeconds));
        AnswerWriter::sendText(m_context, response, 429, "Too many failed logins; try again later.", record);
        return;
    }
    // Anyone who is not a guest gets the page without a listing. Only the login link's query adds
    // the challenge that makes a browser ask for credentials.
    if (verdict != LoginGuard::GUEST)
    {
        // The page's login link asks again with this query: the challenge makes the browser send credentials.
        if (target.query == GuestHomePage::LOGIN_QUERY)
            AnswerWriter::sendChallenge(m_context, response, CORE_REALM, GuestHomePage::render(nullptr, ""), html,
                                        record);
        else
            AnswerWriter::sendText(m_context, response, 200, GuestHomePage::render(nullptr, ""), record, html);
        return;
    }
    boost::shared_ptr<Message> listing = GuestHomePage::listingRequest(key, credentials.name);
    boost::shared_ptr<Message> answer;
    // A null listing request, or an exchange that does not end in ANSWERED, still yields the page,
    // rendered without a listing.
    if (listing && m_context.run(listing, answer) != Exchange::ANSWERED)
        answer.reset();
    AnswerWriter::sendText(m_context, response, 200, GuestHomePage::render(answer, credentials.name), record, html);
}

} // namespace Net
} // namespace Mavrin
