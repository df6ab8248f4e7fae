#ifndef MAVRIN_TEST_HTTPTESTCLIENT_H
#define MAVRIN_TEST_HTTPTESTCLIENT_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NameValueCollection.h>

namespace Mavrin {
namespace Test {

// One response as the tests look at it.
struct HttpReply
{
    int status = 0;
    std::string body;
    Poco::Net::NameValueCollection headers;

    std::string header(const std::string& name) const { return headers.get(name, ""); }
    // The value of a "key=value" line of an echo answer, "" when absent.
    std::string line(const std::string& key) const;
};

// A keep-alive HTTP/1.1 client for 127.0.0.1:port, plus raw-socket helpers
// for requests a normal client cannot send.
class HttpTestClient
{
public:
    typedef std::map<std::string, std::string> Headers;

    explicit HttpTestClient(int port);

    HttpReply get(const std::string& uri, const Headers& headers = Headers());
    HttpReply head(const std::string& uri, const Headers& headers = Headers());
    HttpReply post(const std::string& uri, const std::string& body, const std::string& contentType,
                   const Headers& headers = Headers());
    HttpReply send(const std::string& method, const std::string& uri, const std::string& body,
                   const std::string& contentType, const Headers& headers = Headers());

    // Sends bytes as they are and reads until the server closes or timeoutMs passes.
    std::string raw(const std::string& bytes, long timeoutMs = 5000);

    int port() const { return m_port; }

    static Headers basic(const std::string& name, const std::string& password);
    struct Part
    {
        std::string name;
        std::string fileName; // empty: a plain field
        std::string content;
    };
    static std::string multipart(const std::vector<Part>& parts, const std::string& boundary);
    static std::string multipartType(const std::string& boundary);

private:
    int m_port;
    std::unique_ptr<Poco::Net::HTTPClientSession> m_session;
};

} // namespace Test
} // namespace Mavrin

#endif
