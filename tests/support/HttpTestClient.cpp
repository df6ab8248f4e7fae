/*
 * Talks to a local server through one kept-alive Poco session and turns each response into an
 * HttpReply with status, headers and body; get, head and post all pass through send. raw skips the
 * session and opens a fresh socket for each call. basic, multipart and multipartType build the
 * header and body strings the other calls take. Since requests share the session, send reads each
 * whole response before returning, so the next request finds the connection free.
 */
#include "HttpTestClient.h"

#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

namespace Mavrin {
namespace Test {

std::string HttpReply::line(const std::string& key) const
{
    // The prefix includes "=", so the key "a" does not match a line "ab=1". The first matching
    // line wins: the body "x=1\ny=2" gives line("y") == "2", and a missing key gives "".
    const std::string prefix = key + "=";
    std::istringstream in(body);
    std::string text;
    while (std::getline(in, text))
        if (text.compare(0, prefix.size(), prefix) == 0)
            return text.substr(prefix.size());
    return std::string();
}

HttpTestClient::HttpTestClient(int port) : m_port(port)
{
    m_session.reset(new Poco::Net::HTTPClientSession("127.0.0.1", static_cast<Poco::UInt16>(port)));
    // Each send and receive on the session waits at most 60 s.
    m_session->setTimeout(Poco::Timespan(60, 0));
    m_session->setKeepAlive(true);
    // The server closes a connection idle for 5 s: a longer pause opens a new one.
    m_session->setKeepAliveTimeout(Poco::Timespan(4, 0));
}

HttpReply HttpTestClient::get(const std::string& uri, const Headers& headers)
{
    return send(Poco::Net::HTTPRequest::HTTP_GET, uri, "", "", headers);
}

HttpReply HttpTestClient::head(const std::string& uri, const Headers& headers)
{
    return send(Poco::Net::HTTPRequest::HTTP_HEAD, uri, "", "", headers);
}

HttpReply HttpTestClient::post(const std::string& uri, const std::string& body, const std::string& contentType,
                               const Headers& headers)
{
    return send(Poco::Net::HTTPRequest::HTTP_POST, uri, body, contentType, headers);
}

HttpReply HttpTestClient::send(const std::string& method, const std::string& uri, const std::string& body,
                               const std::string& contentType, const Headers& headers)
{
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);
    for (const auto& header : headers)
        request.set(header.first, header.second);
    // A length is declared for any body, and always for POST and PUT, so an empty POST still sends
    // Content-Length 0; a bodiless GET, HEAD or DELETE declares none.
    if (!body.empty() || method == Poco::Net::HTTPRequest::HTTP_POST || method == "PUT")
    {
        if (!contentType.empty())
            request.setContentType(contentType);
        request.setContentLength64(static_cast<Poco::Int64>(body.size()));
    }
    std::ostream& out = m_session->sendRequest(request);
    out << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = m_session->receiveResponse(response);
    HttpReply reply;
    reply.status = static_cast<int>(response.getStatus());
    // add keeps repeated header names, so a response with several headers of one name loses none
    // of them.
    for (const auto& header : response)
        reply.headers.add(header.first, header.second);
    // Nothing is read for HEAD, whose response carries no body.
    if (method != Poco::Net::HTTPRequest::HTTP_HEAD)
        Poco::StreamCopier::copyToString(in, reply.body);
    return reply;
}

std::string HttpTestClient::raw(const std::string& bytes, long timeoutMs)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(m_port)));
    // Timespan counts microseconds, hence timeoutMs * 1000.
    socket.setReceiveTimeout(Poco::Timespan(timeoutMs * 1000));
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    std::string received;
    char buffer[8192];
    try
    {
        for (;;)
        {
            // receiveBytes returns 0 when the server closes; a timeout instead throws and ends the
            // loop through the catch.
            const int got = socket.receiveBytes(buffer, sizeof(buffer));
            if (got <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
    }
    catch (const Poco::Exception&)
    {
        // Timeout or reset: what arrived so far is the answer.
    }
    return received;
}

HttpTestClient::Headers HttpTestClient::basic(const std::string& name, const std::string& password)
{
    std::ostringstream encoded;
    Poco::Base64Encoder encoder(encoded);
    // A line length of 0 stops the encoder from inserting line breaks, which would split the
    // header value.
    encoder.rdbuf()->setLineLength(0);
    encoder << name << ":" << password;
    // close flushes the last bytes and the padding before encoded.str() is read.
    encoder.close();
    return Headers{{"Authorization", "Basic " + encoded.str()}};
}

std::string HttpTestClient::multipart(const std::vector<Part>& parts, const std::string& boundary)
{
    std::string body;
    for (const Part& part : parts)
    {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        // Only file parts carry a filename and a Content-Type; a plain field has just its name.
        if (!part.fileName.empty())
            body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

std::string HttpTestClient::multipartType(const std::string& boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}

} // namespace Test
} // namespace Mavrin
