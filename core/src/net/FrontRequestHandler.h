#ifndef MAVRIN_NET_FRONTREQUESTHANDLER_H
#define MAVRIN_NET_FRONTREQUESTHANDLER_H

#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace Mavrin {
namespace Net {

class FrontContext;
struct RequestTarget;
struct ResponseRecord;

// One request of the front: routes /app/ to the plug-ins (messages, uploads,
// WebDAV), /core/ to the owner endpoints, and writes the access log line.
class FrontRequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit FrontRequestHandler(FrontContext& context);
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // Reads the body of a form request up to limit bytes; false (and nothing
    // read past the limit) when it is larger.
    // HTTP/1.1: a request without Content-Length or chunked coding has no body.
    static bool hasBody(const Poco::Net::HTTPServerRequest& request);
    static bool readBody(Poco::Net::HTTPServerRequest& request, long long limit, std::string& body);
    // Before a refusal: reads and drops a body of up to a few MiB, so that the
    // client, still sending, gets to read the answer; ends keep-alive on the
    // response when the body is larger or does not end.
    static void discardBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

private:
    void route(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
               const RequestTarget& target, ResponseRecord& record);
    void serveApp(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                  const RequestTarget& target, ResponseRecord& record);
    void serveGuestHome(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                        const RequestTarget& target, ResponseRecord& record);

    FrontContext& m_context;
};

class FrontRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit FrontRequestHandlerFactory(FrontContext& context) : m_context(context) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    FrontContext& m_context;
};

} // namespace Net
} // namespace Mavrin

#endif
