#include "net/HttpServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>

#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PluginManager.h"
#include "Mavrin/Util/HTTP.h"
#include "net/AnswerWriter.h"
#include "net/CoreEndpoints.h"
#include "net/FrontContext.h"
#include "net/FrontRoutes.h"
#include "net/GuestHomePage.h"
#include "net/RequestBody.h"
#include "net/RequestContext.h"
#include "net/RequestMapper.h"
#include "net/UploadReceiver.h"
#include "net/WebDAVHandler.h"

namespace Mavrin {
namespace Net {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Mavrin::Data::Message;

namespace {

// The whole head, request line included; a longer request line alone is 414.
const std::size_t HEADER_LIMIT = 16 * 1024;
const std::size_t LINE_LIMIT = 8 * 1024;
const std::size_t MAX_FIELDS = 100;
// Bodies up to this size leave with their head in one write.
const std::size_t SMALL_FILE = 64 * 1024;
// What one turn of a connection sends before the others of its thread get theirs.
const std::size_t SEND_SLICE = 4 * 1024 * 1024;
const std::size_t WRITE_SLICE = 1024 * 1024;

std::string lower(const std::string& text)
{
    return Poco::toLower(text);
}

// The Date header, formatted once a second per thread.
const std::string& dateHeader()
{
    thread_local std::time_t formatted = 0;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != formatted)
    {
        formatted = now;
        text = "Date: ";
        Mavrin::Util::HTTP::appendHttpDate(text, now);
        text += "\r\n";
    }
    return text;
}

bool isLoadedPlugin(const std::string& name)
{
    return Mavrin::PluginManager() && Mavrin::PluginManager()->isPluginNameLoaded(name);
}

// "HTTP/" digits "." digits: a version we can name but do not speak.
bool looksLikeVersion(const std::string& text)
{
    if (text.compare(0, 5, "HTTP/") != 0)
        return false;
    const std::string rest = text.substr(5);
    const std::string::size_type dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= rest.size() || dot > 3 || rest.size() - dot - 1 > 3)
        return false;
    for (std::string::size_type i = 0; i < rest.size(); ++i)
        if (i != dot && (rest[i] < '0' || rest[i] > '9'))
            return false;
    return true;
}

void raiseFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A WebDAV body as the handler reads it on its worker: from the connection's pipe.
class PipeDavBody : public DavBody
{
public:
    explicit PipeDavBody(BodyPipe& pipe) : m_pipe(pipe) {}
    bool present() const override { return m_pipe.present(); }
    long long length() const override { return m_pipe.length(); }
    long read(char* buffer, std::size_t size) override { return m_pipe.read(buffer, size); }

private:
    BodyPipe& m_pipe;
};

// A WebDAV body that the I/O loop read whole before the worker started.
class HeldDavBody : public DavBody
{
public:
    HeldDavBody(bool present, std::string content) : m_present(present), m_content(std::move(content)) {}
    bool present() const override { return m_present; }
    long long length() const override { return static_cast<long long>(m_content.size()); }
    long read(char* buffer, std::size_t size) override
    {
        const std::size_t take = std::min(size, m_content.size() - m_offset);
        std::memcpy(buffer, m_content.data() + m_offset, take);
        m_offset += take;
        return static_cast<long>(take);
    }

private:
    const bool m_present;
    const std::string m_content;
    std::size_t m_offset = 0;
};

} // namespace

class Connection;
struct HeldConnections;

// A connection held by work on another thread (an exchange that a lane
// finishes) until that work hands it back to the connection's loop. Its
// connection never ends on that thread: given back, dropped unused, or taken
// back by the server as it stops.
class ConnectionHold
{
public:
    ConnectionHold(const std::shared_ptr<HeldConnections>& held, std::shared_ptr<Connection> connection);
    ~ConnectionHold();

    // Runs work on the connection's loop; nothing once the server stopped.
    void handBack(void (Connection::*work)());
    // The held list's close, under its lock.
    void takeBack(std::vector<std::shared_ptr<Connection>>& taken)
    {
        if (m_connection)
            taken.push_back(std::move(m_connection));
    }

private:
    ConnectionHold(const ConnectionHold&) = delete;
    ConnectionHold& operator=(const ConnectionHold&) = delete;

    const std::shared_ptr<HeldConnections> m_held;
    std::shared_ptr<Connection> m_connection; // guarded by the held list's mutex
};

// The holds of one server; shared with them, so that a hold that ends after
// the server finds it still there.
struct HeldConnections
{
    std::mutex mutex;
    bool open = true;
    std::set<ConnectionHold*> holds;

    // Shuts the list: the connections still held go to the stopping server.
    std::vector<std::shared_ptr<Connection>> close();
};

class ServerCore
{
public:
    explicit ServerCore(FrontContext& frontContext)
        : context(frontContext), access(Poco::Logger::get("Access")), log(Poco::Logger::get("HTTPFront")),
          io(1), acceptor(io), retryTimer(io), trimTimer(io)
    {
        // One event loop per I/O thread, each connection on one of them: a
        // handler posted to a connection wakes that loop's thread only, where
        // one context shared by every thread wakes idle threads that find
        // nothing to do.
        for (int i = 1; i < std::max(1, frontContext.config.threads); ++i)
            loops.emplace_back(new asio::io_context(1));
    }

    // Declared before the I/O context: connections that end with it still use them.
    FrontContext& context;
    Poco::Logger& access;
    Poco::Logger& log;
    std::mutex mutex;
    int connections = 0;
    std::unordered_map<std::string, int> perAddress;
    std::set<std::shared_ptr<BodyPipe>> pipes;
    // Bodies that a worker reads as they arrive (uploads, PUT): at most
    // maxStreams at once, so that a share of the pool always stays for
    // requests whose bodies are in, and MaxStreamsPerAddress per peer address
    // (counting those waiting for a turn, in order, in streamQueue).
    int maxStreams = 1;
    int streams = 0;
    std::unordered_map<std::string, int> streamsPerAddress;
    std::deque<std::pair<std::weak_ptr<Connection>, std::string>> streamQueue;
    std::atomic<bool> stopping{false};
    std::atomic<unsigned long> finished{0};
    const std::shared_ptr<HeldConnections> held = std::make_shared<HeldConnections>();
    unsigned long trimSeen = 0;
    bool trimDue = false;
    int boundPort = 0;

    // The other threads' loops, declared before the first: a pending accept
    // that the first loop drops at its end makes its socket on one of them.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    asio::io_context io; // the first loop; also the listener's and the timers'
    std::size_t nextLoop = 0;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    asio::steady_timer trimTimer;
    std::unique_ptr<asio::thread_pool> workers;
    std::vector<std::thread> threads;

    bool admit(const std::string& address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (connections >= context.config.maxConnections)
            return false;
        int& count = perAddress[address];
        if (count >= context.config.maxConnectionsPerAddress)
            return false;
        ++count;
        ++connections;
        return true;
    }
    void leave(const std::string& address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        --connections;
        std::unordered_map<std::string, int>::iterator it = perAddress.find(address);
        if (it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
    }
    void addPipe(const std::shared_ptr<BodyPipe>& pipe)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pipes.insert(pipe);
    }
    void removePipe(const std::shared_ptr<BodyPipe>& pipe)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pipes.erase(pipe);
    }

    enum StreamTurn
    {
        STREAM_NOW,
        STREAM_QUEUED,
        STREAM_REFUSED
    };
    StreamTurn takeStream(const std::shared_ptr<Connection>& connection, const std::string& address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int& mine = streamsPerAddress[address];
        if (mine >= context.config.maxStreamsPerAddress)
            return STREAM_REFUSED;
        ++mine;
        if (streams < maxStreams)
        {
            ++streams;
            return STREAM_NOW;
        }
        streamQueue.emplace_back(connection, address);
        return STREAM_QUEUED;
    }
    // A waiting connection gives up its place; false when its turn came meanwhile.
    bool leaveStreamQueue(const Connection* connection, const std::string& address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = streamQueue.begin(); it != streamQueue.end(); ++it)
            if (it->first.lock().get() == connection)
            {
                streamQueue.erase(it);
                dropStreamOf(address);
                return true;
            }
        return false;
    }
    void endStream(const std::string& address);
    // Forgets the places of connections that ended while they waited.
    void pruneStreamQueue()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = streamQueue.begin(); it != streamQueue.end();)
            if (it->first.expired())
            {
                dropStreamOf(it->second);
                it = streamQueue.erase(it);
            }
            else
                ++it;
    }
    void dropStreamOf(const std::string& address)
    {
        std::unordered_map<std::string, int>::iterator it = streamsPerAddress.find(address);
        if (it != streamsPerAddress.end() && --it->second <= 0)
            streamsPerAddress.erase(it);
    }

    // The loop of the next connection, in turn.
    asio::io_context& loopForConnection()
    {
        const std::size_t index = nextLoop++ % (loops.size() + 1);
        return index == 0 ? io : *loops[index - 1];
    }

    void accept();
    void reject(tcp::socket socket);
    void scheduleTrim();
};

// One client connection. Its loop has one thread, which runs every handler
// of the connection, one at a time.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(ServerCore& server, tcp::socket socket, const std::string& address)
        : m_server(server), m_context(server.context), m_socket(std::move(socket)), m_timer(m_socket.get_executor()),
          m_exchangeTimer(m_socket.get_executor()), m_address(address)
    {
    }

    ~Connection()
    {
        if (m_pipe)
            m_pipe->fail();
        if (m_stream == STREAM_HELD)
            m_server.endStream(m_address);
        else if (m_stream == STREAM_WAITING)
            m_server.pruneStreamQueue();
        m_server.leave(m_address);
    }

    asio::any_io_executor executor() { return m_socket.get_executor(); }

    void start()
    {
        boost::system::error_code ec;
        m_socket.non_blocking(true, ec);
        // Heads and bodies leave in separate writes; Nagle would hold the second back.
        m_socket.set_option(tcp::no_delay(true), ec);
        const tcp::endpoint remote = m_socket.remote_endpoint(ec);
        m_clientPort = remote.port();
        const tcp::endpoint local = m_socket.local_endpoint(ec);
        m_serverIP = local.address().to_string();
        m_serverPort = local.port();
        startRequest(false);
    }

private:
    typedef http::request_parser<http::buffer_body> Parser;
    enum BodyMode
    {
        NO_BODY,
        DISCARD,
        COLLECT,
        PIPE
    };

    // --- timers -----------------------------------------------------------

    void arm(int seconds)
    {
        const unsigned generation = ++m_timerGeneration;
        m_timer.expires_after(std::chrono::seconds(seconds));
        std::shared_ptr<Connection> self = shared_from_this();
        m_timer.async_wait([self, generation](const boost::system::error_code& ec) {
            if (!ec && generation == self->m_timerGeneration)
                self->closeNow();
        });
    }

    void disarm()
    {
        ++m_timerGeneration;
        m_timer.cancel();
    }

    // --- input ------------------------------------------------------------

    // Runs then once more bytes are in m_in. One wait at a time: a phase that
    // ends leaves its bytes in m_in for the next one.
    void awaitInput(std::function<void()> then)
    {
        m_onInput = std::move(then);
        if (m_waiting || m_closed)
            return;
        m_waiting = true;
        std::shared_ptr<Connection> self = shared_from_this();
        m_socket.async_wait(tcp::socket::wait_read, [self](const boost::system::error_code& ec) {
            self->m_waiting = false;
            if (self->m_closed)
                return;
            if (ec)
            {
                self->closeNow();
                return;
            }
            if (!self->readAvailable())
                return;
            std::function<void()> next = std::move(self->m_onInput);
            self->m_onInput = nullptr;
            if (next)
                next();
        });
    }

    // Reads what the socket holds into m_in through a buffer of the thread,
    // so that an idle connection keeps no buffer of its own.
    bool readAvailable()
    {
        thread_local char buffer[64 * 1024];
        boost::system::error_code ec;
        const std::size_t got = m_socket.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            return true;
        if (ec || got == 0)
        {
            closeNow();
            return false;
        }
        m_in.append(buffer, got);
        return true;
    }

    // --- request head -----------------------------------------------------

    void startRequest(bool keptAlive)
    {
        m_headUsed = 0;
        m_scanned = 0;
        m_lineLength = 0;
        m_lines = 0;
        m_headScanned = false;
        m_parser.reset();
        m_request.reset();
        m_mode = NO_BODY;
        m_headStarted = !keptAlive;
        arm(keptAlive ? m_context.config.keepAliveTimeoutSeconds : m_context.config.headerTimeoutSeconds);
        parseHead();
    }

    void parseHead()
    {
        if (m_closed)
            return;
        if (!m_in.empty())
        {
            if (!m_headStarted)
            {
                // The head of a kept-alive request has its own time from its first byte.
                m_headStarted = true;
                arm(m_context.config.headerTimeoutSeconds);
            }
            if (!checkLines())
                return;
            if (!m_parser)
            {
                m_parser.reset(new Parser);
                m_parser->header_limit(static_cast<std::uint32_t>(HEADER_LIMIT));
                m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            }
            boost::system::error_code ec;
            const std::size_t used = m_parser->put(asio::buffer(m_in), ec);
            m_in.erase(0, used);
            m_headUsed += used;
            m_scanned -= std::min(m_scanned, used);
            if (ec == http::error::need_more)
                ec = {};
            if (ec)
            {
                headFailed(ec);
                return;
            }
            if (m_parser->is_header_done())
            {
                headDone();
                return;
            }
            if (m_headUsed + m_in.size() > HEADER_LIMIT)
            {
                refuseHead(431, "Request Header Fields Too Large");
                return;
            }
        }
        awaitInput([this] { parseHead(); });
    }

    // Measures the head's lines as they arrive, before the parser reads them,
    // so that a long line is refused also when the whole head came at once:
    // the request line over LINE_LIMIT is 414, a field line 431. The bytes
    // after the head's empty line are not looked at. False once refused.
    bool checkLines()
    {
        while (!m_headScanned && m_scanned < m_in.size())
        {
            const char* const start = m_in.data() + m_scanned;
            const std::size_t left = m_in.size() - m_scanned;
            const char* const end = static_cast<const char*>(std::memchr(start, '\n', left));
            const std::size_t taken = end ? static_cast<std::size_t>(end - start) : left;
            if (taken > 0)
                m_lineLast = start[taken - 1];
            m_lineLength += taken;
            m_scanned += end ? taken + 1 : taken;
            if (m_lineLength > LINE_LIMIT)
            {
                if (m_lines == 0)
                    refuseHead(414, "URI Too Long");
                else
                    refuseHead(431, "Request Header Fields Too Large");
                return false;
            }
            if (!end)
                break;
            const bool blank = m_lineLength == 0 || (m_lineLength == 1 && m_lineLast == '\r');
            m_lineLength = 0;
            if (blank && m_lines > 0)
                m_headScanned = true;
            else if (!blank)
                ++m_lines;
        }
        return true;
    }

    // The body is framed one way only (RFC 9112 section 6): a transfer-coding
    // list must end in its one "chunked", and HTTP/1.0 has none; Beast itself
    // refuses Transfer-Encoding next to Content-Length. A second Host is
    // refused too. 0 when the head may be served, else the status to close with.
    static int framingRefusal(const http::request<http::buffer_body>& message)
    {
        if (message.count(http::field::host) > 1)
            return 400;
        if (message.count(http::field::transfer_encoding) == 0)
            return 0;
        if (message.version() < 11)
            return 400;
        std::vector<std::string> codings;
        const auto fields = message.equal_range(http::field::transfer_encoding);
        for (auto field = fields.first; field != fields.second; ++field)
        {
            const Poco::StringTokenizer list(std::string(field->value().data(), field->value().size()), ",",
                                             Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
            for (const std::string& element : list)
            {
                codings.push_back(lower(Poco::trim(element.substr(0, element.find(';')))));
                if (codings.back().empty())
                    return 400;
            }
        }
        if (codings.empty() || codings.back() != "chunked" ||
            std::count(codings.begin(), codings.end(), "chunked") > 1)
            return 400;
        // Another coding under the chunked one: a body we cannot decode.
        return codings.size() > 1 ? 501 : 0;
    }

    void headFailed(const boost::system::error_code& ec)
    {
        const std::string::size_type lineEnd = m_in.find('\n');
        if (ec == http::error::header_limit)
        {
            if (m_headUsed == 0 && (lineEnd == std::string::npos || lineEnd > LINE_LIMIT))
                refuseHead(414, "URI Too Long");
            else
                refuseHead(431, "Request Header Fields Too Large");
            return;
        }
        if (ec == http::error::bad_version)
        {
            std::string line = m_in.substr(0, lineEnd == std::string::npos ? std::string::npos : lineEnd);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string::size_type blank = line.rfind(' ');
            if (blank != std::string::npos && looksLikeVersion(line.substr(blank + 1)))
            {
                refuseHead(505, "HTTP Version Not Supported");
                return;
            }
        }
        refuseHead(400, "Bad Request");
    }

    // A head that cannot be served: answered and the connection closed,
    // without a word of what the client sent.
    void refuseHead(int status, const std::string& text)
    {
        m_in.clear();
        m_keepAlive = false;
        Reply reply = AnswerWriter::text(status, text);
        reply.close = true;
        send(std::move(reply));
    }

    void headDone()
    {
        disarm();
        if (m_server.stopping)
        {
            refuseHead(503, "The server is stopping.");
            return;
        }
        const http::request<http::buffer_body>& message = m_parser->get();
        const unsigned version = message.version();
        if (version != 10 && version != 11)
        {
            refuseHead(505, "HTTP Version Not Supported");
            return;
        }
        if (message.target().size() > LINE_LIMIT)
        {
            refuseHead(414, "URI Too Long");
            return;
        }
        const int framing = framingRefusal(message);
        if (framing == 501)
        {
            refuseHead(501, "Not Implemented");
            return;
        }
        if (framing != 0)
        {
            refuseHead(400, "Bad Request");
            return;
        }
        std::unique_ptr<RequestContext> request(new RequestContext);
        std::size_t fields = 0;
        for (const auto& field : message)
        {
            if (++fields > MAX_FIELDS)
            {
                refuseHead(431, "Request Header Fields Too Large");
                return;
            }
            const std::string name = lower(std::string(field.name_string()));
            std::string& value = request->headers[name];
            if (!value.empty())
                value += ", ";
            value.append(field.value().data(), field.value().size());
        }
        request->method = std::string(message.method_string());
        request->uri = std::string(message.target());
        request->version = static_cast<int>(version);
        request->target = RequestMapper::parseTarget(request->uri);
        request->clientIP = m_address;
        request->clientPort = m_clientPort;
        request->serverIP = m_serverIP;
        request->serverPort = m_serverPort;
        request->chunked = message.chunked();
        if (!request->chunked && m_parser->content_length())
            request->contentLength = static_cast<long long>(*m_parser->content_length());
        m_keepAlive = message.keep_alive();
        m_request = std::move(request);
        m_record = ResponseRecord();
        m_started = Poco::Timestamp();
        m_logged = false;
        try
        {
            route();
        }
        catch (const std::exception& e)
        {
            failed(e.what());
        }
    }

    void failed(const std::string& what)
    {
        m_server.log.error("Request " + (m_request ? m_request->target.rawPath : std::string()) + " failed: " + what);
        Reply reply = AnswerWriter::text(500, "Internal Server Error");
        reply.close = true;
        send(std::move(reply));
    }

    // --- routing ----------------------------------------------------------

    void route()
    {
        follow(FrontRoutes::onHead(*m_request, &isLoadedPlugin));
    }

    // Acts on a route: the body read, dropped or streamed as it says.
    void follow(const FrontRoutes::Route& route)
    {
        RequestContext& request = *m_request;
        FrontContext& context = m_context;
        switch (route.kind)
        {
        case FrontRoutes::REFUSE:
        {
            Reply reply = route.refusal == FrontRoutes::LOCKED
                              ? FrontRoutes::locked(context.logins.secondsLocked(request.clientIP, request.credentials.name))
                              : FrontRoutes::refusal(route.refusal, context.config);
            // An upload or PUT refused before its body is read is answered at
            // once, and the connection closes instead of waiting for the body.
            if (request.hasBody() && (request.method == "PUT" || (request.method == "POST" &&
                                                                  request.target.operation == "upload")))
            {
                reply.close = true;
                send(std::move(reply));
                return;
            }
            refuse(std::move(reply));
            return;
        }
        case FrontRoutes::GUEST_HOME:
            discardThen([this] { serveGuestHome(); });
            return;
        case FrontRoutes::CORE_ENDPOINT:
            request.credentials = FrontRoutes::credentialsOf(request);
            collectForm([this] {
                FrontContext& context = m_context;
                RequestContext* r = m_request.get();
                onWorker([&context, r] { return CoreEndpoints::serve(context, *r); });
            });
            return;
        case FrontRoutes::AUTHENTICATE:
            authenticate();
            return;
        case FrontRoutes::UPLOAD:
        {
            RequestContext* r = m_request.get();
            std::shared_ptr<UploadReceiver::Admission> admission = std::make_shared<UploadReceiver::Admission>();
            admitThenStream(
                [&context, r, admission](Reply& refusal) {
                    return UploadReceiver::admit(context, *r, *admission, refusal);
                },
                [&context, r, admission](BodyPipe& body) {
                    return UploadReceiver::serve(context, *r, *admission, body);
                });
            return;
        }
        case FrontRoutes::DAV_STREAM:
        case FrontRoutes::DAV_FORM:
            serveDav(route.kind == FrontRoutes::DAV_STREAM);
            return;
        case FrontRoutes::FORM_EXCHANGE:
            collectForm([this] { exchange(); });
            return;
        case FrontRoutes::EXCHANGE:
            exchange();
            return;
        }
    }

    // The guest's home page: the shares of a guest of the core, else the page
    // that offers the login (a challenge when asked with the login query).
    void serveGuestHome()
    {
        RequestContext& request = *m_request;
        request.credentials = FrontRoutes::credentialsOf(request);
        FrontContext& context = m_context;
        RequestContext* r = m_request.get();
        std::shared_ptr<boost::shared_ptr<Message>> listing = std::make_shared<boost::shared_ptr<Message>>();
        // The password is judged on a worker; the guest's shares are asked
        // from the loop, as a GET's exchange, so that no worker waits on a lane.
        onWorker([&context, r, listing] {
            const char* const html = "text/html; charset=utf-8";
            r->verdict = context.logins.check(r->clientIP, r->credentials, r->key);
            if (r->verdict == LoginGuard::LOCKED)
                return FrontRoutes::locked(context.logins.secondsLocked(r->clientIP, r->credentials.name));
            if (r->verdict != LoginGuard::GUEST)
            {
                if (r->target.query == GuestHomePage::LOGIN_QUERY)
                {
                    // The share pages' realm: the browser's one login serves both.
                    boost::shared_ptr<Message> asked = GuestHomePage::realmRequest();
                    boost::shared_ptr<Message> challenge;
                    if (asked && context.run(asked, challenge) != Exchange::ANSWERED)
                        challenge.reset();
                    return AnswerWriter::challenge(GuestHomePage::realmOf(challenge, CORE_REALM),
                                                   GuestHomePage::render(nullptr, ""), html);
                }
                return AnswerWriter::text(200, GuestHomePage::render(nullptr, ""), html);
            }
            *listing = GuestHomePage::listingRequest(r->key, r->credentials.name);
            if (*listing)
                return Reply();
            return AnswerWriter::text(200, GuestHomePage::render(nullptr, r->credentials.name), html);
        }, [this, listing] {
            if (!*listing)
                return false;
            const std::string guest = m_request->credentials.name;
            exchangeMessage(*listing, [guest](Exchange::Outcome outcome, const boost::shared_ptr<Message>& answer) {
                const boost::shared_ptr<Message> listed =
                    outcome == Exchange::ANSWERED ? answer : boost::shared_ptr<Message>();
                return AnswerWriter::text(200, GuestHomePage::render(listed, guest), "text/html; charset=utf-8");
            });
            return true;
        });
    }

    // A plug-in's request: its credentials judged (on a worker when a password
    // is to be checked), then routed on its verdict.
    void authenticate()
    {
        RequestContext& request = *m_request;
        request.crossSite = FrontRoutes::setsCredentialsAside(request);
        if (!request.crossSite)
            request.credentials = FrontRoutes::credentialsOf(request);
        if (!request.credentials.present)
        {
            appAuthenticated();
            return;
        }
        // Password hashes and the guest store take time: never on an I/O thread.
        std::shared_ptr<Connection> self = shared_from_this();
        RequestContext* r = m_request.get();
        m_workerBusy = true;
        asio::thread_pool& workers = *m_server.workers;
        const CredentialQueue::Poster onWorkers = [&workers](CredentialQueue::Job job) {
            asio::post(workers, std::move(job));
        };
        m_context.credentialChecks.check(m_context.logins, r->clientIP, r->credentials, r->verdict, r->key, onWorkers,
                                         [self] {
            asio::post(self->m_socket.get_executor(), [self] {
                self->m_workerBusy = false;
                if (self->m_closed)
                {
                    self->logRequest();
                    return;
                }
                try
                {
                    self->appAuthenticated();
                }
                catch (const std::exception& e)
                {
                    self->failed(e.what());
                }
            });
        });
    }

    void appAuthenticated()
    {
        follow(FrontRoutes::afterLogin(*m_request));
    }

    void serveDav(bool streamed)
    {
        RequestContext& request = *m_request;
        std::shared_ptr<DavRequest> dav = std::make_shared<DavRequest>();
        dav->method = request.method;
        dav->target = request.target;
        dav->headers = request.headers;
        dav->check.reset(new Message(request.target.plugin, request.target.operation));
        dav->check->source = "SyncProxyService";
        dav->check->setAuthKey(request.key);
        request.fillRequestRow(dav->check);
        FrontContext& context = m_context;
        if (streamed)
        {
            admitThenStream([&context, dav](Reply& refusal) { return WebDAVHandler::admit(context, *dav, refusal); },
                            [&context, dav](BodyPipe& pipe) {
                                PipeDavBody body(pipe);
                                return WebDAVHandler::serve(context, *dav, body);
                            });
            return;
        }
        // Every other body is XML or nothing, small: read whole (up to
        // MaxFormBytes, else 413) before a worker takes the request, so that a
        // slow sender holds no worker.
        collectForm([this, &context, dav] {
            RequestContext& r = *m_request;
            std::shared_ptr<HeldDavBody> body = std::make_shared<HeldDavBody>(r.hasBody(), std::move(r.body));
            onWorker([&context, dav, body] { return WebDAVHandler::serve(context, *dav, *body); });
        });
    }

    void exchange()
    {
        RequestContext& request = *m_request;
        boost::shared_ptr<Message> message(new Message(request.target.plugin, request.target.operation));
        message->source = "SyncProxyService";
        message->setAuthKey(request.key);
        request.fillRequestRow(message);
        if (!request.body.empty())
        {
            message->setRawData(request.body.data(), request.body.size());
            std::string().swap(request.body);
        }
        exchangeMessage(message, ExchangeReply());
    }

    // The reply made of an exchange's outcome (empty: the answer's own).
    typedef std::function<Reply(Exchange::Outcome, const boost::shared_ptr<Message>&)> ExchangeReply;

    // Posts message under a fresh token; its outcome is answered on the loop.
    void exchangeMessage(const boost::shared_ptr<Message>& message, ExchangeReply toReply)
    {
        m_exchangeReply = std::move(toReply);
        std::shared_ptr<Connection> self = shared_from_this();
        // Finished on any thread, a lane's too, maybe after the server stopped.
        std::shared_ptr<ConnectionHold> hold = std::make_shared<ConnectionHold>(m_server.held, self);
        m_exchange = m_context.exchanges.open([hold] { hold->handBack(&Connection::exchangeDone); });
        (*message)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(m_exchange->token());
        std::shared_ptr<Exchange> pending = m_exchange;
        m_exchangeTimer.expires_after(std::chrono::seconds(m_context.config.requestTimeoutSeconds));
        m_exchangeTimer.async_wait([self, pending](const boost::system::error_code& ec) {
            if (!ec)
                self->m_context.exchanges.expire(pending);
        });
        Mavrin::Dispatcher()->postMessage(message);
    }

    void exchangeDone()
    {
        if (!m_exchange)
            return;
        m_exchangeTimer.cancel();
        boost::shared_ptr<Message> answer;
        const Exchange::Outcome outcome = m_exchange->outcome(answer);
        m_context.exchanges.close(m_exchange);
        m_exchange.reset();
        if (m_closed)
        {
            logRequest();
            return;
        }
        Reply reply;
        try
        {
            ExchangeReply toReply;
            toReply.swap(m_exchangeReply);
            reply = toReply ? toReply(outcome, answer) : AnswerWriter::outcome(*m_request, outcome, answer);
        }
        catch (const std::exception& e)
        {
            failed(e.what());
            return;
        }
        send(std::move(reply));
    }

    // --- worker jobs ------------------------------------------------------

    // The job's reply is sent on the loop, unless then, asked there first, answers true.
    void onWorker(std::function<Reply()> job, std::function<bool()> then = std::function<bool()>())
    {
        std::shared_ptr<Connection> self = shared_from_this();
        m_workerBusy = true;
        asio::post(*m_server.workers, [self, job, then] {
            Reply reply;
            try
            {
                reply = job();
            }
            catch (const std::exception& e)
            {
                self->m_server.log.error("Request " + self->m_request->target.rawPath + " failed: " + e.what());
                reply = AnswerWriter::text(500, "Internal Server Error");
                reply.close = true;
            }
            std::shared_ptr<Reply> done = std::make_shared<Reply>(std::move(reply));
            asio::post(self->m_socket.get_executor(), [self, done, then] { self->workerDone(std::move(*done), then); });
        });
    }

    void workerDone(Reply reply, const std::function<bool()>& then = std::function<bool()>())
    {
        m_workerBusy = false;
        if (m_stream == STREAM_HELD)
        {
            m_stream = NO_STREAM;
            m_server.endStream(m_address);
        }
        if (m_pipe)
        {
            m_pipe->onResume(nullptr);
            m_server.removePipe(m_pipe);
            m_pipe.reset();
            m_paused = false;
            m_onInput = nullptr;
            m_mode = NO_BODY;
        }
        if (m_closed)
        {
            m_record.status = reply.status;
            logRequest();
            return;
        }
        if (then && then())
            return;
        send(std::move(reply));
    }

    // A body to stream is judged first, on a worker, unread and without a
    // stream turn: a request that may not write is answered at once and its
    // connection closed, so that only writers wait for and hold turns.
    void admitThenStream(std::function<bool(Reply&)> admit, std::function<Reply(BodyPipe&)> job)
    {
        if (!m_request->hasBody())
        {
            streamBody(std::move(job));
            return;
        }
        std::shared_ptr<Connection> self = shared_from_this();
        m_workerBusy = true;
        asio::post(*m_server.workers, [self, admit, job] {
            std::shared_ptr<Reply> refusal = std::make_shared<Reply>();
            bool admitted = false;
            try
            {
                admitted = admit(*refusal);
            }
            catch (const std::exception& e)
            {
                self->m_server.log.error("Request " + self->m_request->target.rawPath + " failed: " + e.what());
                *refusal = AnswerWriter::text(500, "Internal Server Error");
                refusal->close = true;
            }
            asio::post(self->m_socket.get_executor(), [self, admitted, refusal, job] {
                self->m_workerBusy = false;
                if (self->m_closed)
                {
                    self->logRequest();
                    return;
                }
                if (!admitted)
                {
                    self->send(std::move(*refusal));
                    return;
                }
                try
                {
                    self->streamBody(job);
                }
                catch (const std::exception& e)
                {
                    self->failed(e.what());
                }
            });
        });
    }

    // A body that a worker reads as it arrives takes one of the pool's
    // stream turns: beyond MaxStreamsPerAddress for the peer's address it is
    // refused (503, as for too many connections); when every turn is taken
    // it waits on the loop, unread, for up to RequestTimeoutSeconds (then 503).
    void streamBody(std::function<Reply(BodyPipe&)> job)
    {
        if (!m_request->hasBody())
        {
            startStream(std::move(job));
            return;
        }
        switch (m_server.takeStream(shared_from_this(), m_address))
        {
        case ServerCore::STREAM_REFUSED:
            busy("Too many uploads from this address.");
            return;
        case ServerCore::STREAM_QUEUED:
            m_stream = STREAM_WAITING;
            m_streamJob = std::move(job);
            awaitStreamTurn();
            return;
        case ServerCore::STREAM_NOW:
            m_stream = STREAM_HELD;
            startStream(std::move(job));
            return;
        }
    }

    void busy(const std::string& text)
    {
        Reply reply = AnswerWriter::text(503, text);
        reply.set("Retry-After", "5");
        reply.close = true;
        send(std::move(reply));
    }

    void awaitStreamTurn()
    {
        std::shared_ptr<Connection> self = shared_from_this();
        m_exchangeTimer.expires_after(std::chrono::seconds(m_context.config.requestTimeoutSeconds));
        m_exchangeTimer.async_wait([self](const boost::system::error_code& ec) {
            if (ec || self->m_stream != STREAM_WAITING || !self->m_server.leaveStreamQueue(self.get(), self->m_address))
                return; // its turn came, or is on its way
            self->m_stream = NO_STREAM;
            self->m_streamJob = nullptr;
            self->busy("The server is busy.");
        });
    }

    // Posted by ServerCore::endStream: the turn this connection waited for.
public:
    void streamTurn()
    {
        if (m_closed || m_stream != STREAM_WAITING)
        {
            m_stream = NO_STREAM;
            m_server.endStream(m_address);
            return;
        }
        m_exchangeTimer.cancel();
        m_stream = STREAM_HELD;
        std::function<Reply(BodyPipe&)> job = std::move(m_streamJob);
        m_streamJob = nullptr;
        try
        {
            startStream(std::move(job));
        }
        catch (const std::exception& e)
        {
            failed(e.what());
        }
    }

private:
    // The body goes to a worker as it arrives; the job reads it through the pipe.
    void startStream(std::function<Reply(BodyPipe&)> job)
    {
        RequestContext& request = *m_request;
        m_pipe = std::make_shared<BodyPipe>(request.hasBody(), request.chunked ? -1 : request.contentLength);
        m_server.addPipe(m_pipe);
        if (m_server.stopping)
            m_pipe->fail();
        std::shared_ptr<BodyPipe> pipe = m_pipe;
        std::weak_ptr<Connection> weak = shared_from_this();
        pipe->onResume([weak] {
            std::shared_ptr<Connection> self = weak.lock();
            if (!self)
                return;
            asio::post(self->m_socket.get_executor(), [self] {
                if (self->m_paused && !self->m_closed && self->m_mode == PIPE)
                {
                    self->m_paused = false;
                    self->pumpBody();
                }
            });
        });
        onWorker([job, pipe] { return job(*pipe); });
        if (request.hasBody())
        {
            continueIfExpected();
            m_mode = PIPE;
            pumpBody();
        }
        else
        {
            pipe->end();
        }
    }

    // --- bodies -----------------------------------------------------------

    void continueIfExpected()
    {
        if (m_request->version == 11 && Poco::icompare(m_request->header("expect"), "100-continue") == 0)
        {
            static const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";
            boost::system::error_code ec;
            m_socket.write_some(asio::buffer(CONTINUE, sizeof(CONTINUE) - 1), ec);
        }
    }

    // Reads a form's body (up to MaxFormBytes, else 413) into the request, then goes on.
    void collectForm(std::function<void()> then)
    {
        RequestContext& request = *m_request;
        if (!request.hasBody())
        {
            then();
            return;
        }
        if (!request.chunked && request.contentLength > m_context.config.maxFormBytes)
        {
            refuse(AnswerWriter::text(413, "Request Entity Too Large"));
            return;
        }
        continueIfExpected();
        m_mode = COLLECT;
        m_afterBody = std::move(then);
        pumpBody();
    }

    // Reads and drops the body (up to a few MiB; a larger one ends the
    // connection after the answer), then goes on.
    void discardThen(std::function<void()> then)
    {
        if (!m_request->hasBody() || (m_parser && m_parser->is_done()))
        {
            then();
            return;
        }
        if (m_request->chunked || m_request->contentLength > BodyPipe::DISCARD_LIMIT)
        {
            m_keepAlive = false;
            then();
            return;
        }
        m_mode = DISCARD;
        m_afterBody = std::move(then);
        pumpBody();
    }

    // Refusals read and drop a body of up to a few MiB first, so that the
    // client, still sending, gets to read the answer; a larger one ends the connection.
    void refuse(Reply reply)
    {
        if (!m_request || !m_request->hasBody() || (m_parser && m_parser->is_done()))
        {
            send(std::move(reply));
            return;
        }
        if (m_request->chunked || m_request->contentLength > BodyPipe::DISCARD_LIMIT)
        {
            reply.close = true;
            send(std::move(reply));
            return;
        }
        std::shared_ptr<Reply> pending = std::make_shared<Reply>(std::move(reply));
        m_mode = DISCARD;
        m_afterBody = [this, pending] { send(std::move(*pending)); };
        pumpBody();
    }

    void pumpBody()
    {
        thread_local char out[64 * 1024];
        if (m_closed || m_mode == NO_BODY)
            return;
        while (!m_parser->is_done())
        {
            if (m_in.empty())
            {
                waitBody();
                return;
            }
            http::buffer_body::value_type& body = m_parser->get().body();
            body.data = out;
            body.size = sizeof(out);
            boost::system::error_code ec;
            const std::size_t used = m_parser->put(asio::buffer(m_in), ec);
            m_in.erase(0, used);
            const std::size_t produced = sizeof(out) - body.size;
            body.data = nullptr;
            if (ec == http::error::need_buffer || ec == http::error::need_more)
                ec = {};
            if (ec)
            {
                bodyFailed();
                return;
            }
            if (produced > 0 && !takeBody(out, produced))
                return;
            if (used == 0 && produced == 0 && !m_parser->is_done())
            {
                waitBody();
                return;
            }
            if (m_mode == PIPE && m_pipe->full())
            {
                m_paused = true;
                disarm();
                return;
            }
        }
        bodyComplete();
    }

    void waitBody()
    {
        arm(m_context.config.bodyTimeoutSeconds);
        awaitInput([this] { pumpBody(); });
    }

    bool takeBody(const char* data, std::size_t size)
    {
        switch (m_mode)
        {
        case COLLECT:
            if (static_cast<long long>(m_request->body.size() + size) > m_context.config.maxFormBytes)
            {
                m_mode = NO_BODY;
                Reply reply = AnswerWriter::text(413, "Request Entity Too Large");
                reply.close = true;
                send(std::move(reply));
                return false;
            }
            m_request->body.append(data, size);
            return true;
        case DISCARD:
            return true;
        case PIPE:
            m_pipe->push(data, size);
            return true;
        default:
            return false;
        }
    }

    void bodyComplete()
    {
        disarm();
        const BodyMode mode = m_mode;
        m_mode = NO_BODY;
        if (mode == PIPE)
        {
            m_pipe->end();
            return;
        }
        std::function<void()> next = std::move(m_afterBody);
        m_afterBody = nullptr;
        if (next)
            next();
    }

    void bodyFailed()
    {
        const BodyMode mode = m_mode;
        m_mode = NO_BODY;
        if (mode == PIPE)
        {
            // The worker sees the broken body and answers; the answer closes.
            m_pipe->fail();
            return;
        }
        Reply reply = AnswerWriter::text(400, "Bad Request");
        reply.close = true;
        send(std::move(reply));
    }

    // --- responses --------------------------------------------------------

    void send(Reply reply)
    {
        if (m_closed)
            return;
        m_reply = std::move(reply);
        const int status = m_reply.status;
        const bool headOnly = m_request && m_request->isHead();
        bool keep = m_keepAlive && !m_reply.close && !m_server.stopping;
        if (m_parser && !m_parser->is_done())
            keep = false; // what is left of the body would be read as the next request
        m_keepAlive = keep;
        const bool noBody = status == 204 || status == 304 || status < 200;
        if (noBody || headOnly)
            m_reply.stream.reset();
        // A streamed body is chunked; an HTTP/1.0 client reads it to the close.
        m_chunked = m_reply.stream && m_request && m_request->version != 10;
        if (m_reply.stream && !m_chunked)
            keep = m_keepAlive = false;

        std::string& head = m_head;
        head.clear();
        head += "HTTP/1.1 ";
        head += std::to_string(status);
        head += ' ';
        head += Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        head += "\r\n";
        for (const auto& header : m_reply.headers)
        {
            head += header.first;
            head += ": ";
            head += header.second;
            head += "\r\n";
        }
        if (!m_reply.contentType.empty() && status != 304)
        {
            head += "Content-Type: ";
            head += m_reply.contentType;
            head += "\r\n";
        }
        head += "X-Content-Type-Options: nosniff\r\n";
        head += dateHeader();
        unsigned long long length = m_reply.file ? m_reply.file->length : m_reply.bodySize();
        if (m_chunked)
        {
            head += "Transfer-Encoding: chunked\r\n";
        }
        else if (!noBody && !m_reply.stream)
        {
            head += "Content-Length: ";
            head += std::to_string(length);
            head += "\r\n";
        }
        if (!keep)
            head += "Connection: close\r\n";
        else if (m_request && m_request->version == 10)
            head += "Connection: Keep-Alive\r\n";
        head += "\r\n";
        m_record.status = status;

        m_bodyData = nullptr;
        m_bodyLeft = 0;
        if (noBody || headOnly)
        {
            m_reply.file.reset();
        }
        else if (m_reply.file && length <= SMALL_FILE)
        {
            // A small file or range goes out with its head in one write.
            m_small.resize(static_cast<std::size_t>(length));
            std::size_t have = 0;
            while (have < length)
            {
                const ssize_t got = ::pread(m_reply.file->fd, &m_small[have], length - have,
                                            static_cast<off_t>(m_reply.file->offset + have));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                have += static_cast<std::size_t>(got);
            }
            m_reply.file.reset();
            if (have < length)
            {
                // The file shrank: the promised length cannot be met.
                m_keepAlive = false;
                m_small.resize(have);
            }
            m_bodyData = m_small.data();
            m_bodyLeft = m_small.size();
        }
        else if (!m_reply.file)
        {
            m_bodyData = m_reply.bodyData();
            m_bodyLeft = m_reply.bodySize();
        }
        m_headLeft = head.size();
        if (m_reply.file)
            cork(true);
        writeSome();
    }

    // A file send goes out corked, as full segments; uncorking at its end
    // sends the last part at once.
    void cork(bool on)
    {
        if (m_corked == on)
            return;
        const int value = on ? 1 : 0;
        ::setsockopt(m_socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
        m_corked = on;
    }

    void writeSome()
    {
        if (m_closed)
            return;
        if (m_headLeft == 0 && m_bodyLeft == 0)
        {
            if (m_reply.file && m_reply.file->length > 0)
            {
                sendFile();
                return;
            }
            if (m_reply.stream)
            {
                nextPiece();
                return;
            }
            finishResponse(true);
            return;
        }
        std::array<asio::const_buffer, 2> buffers;
        std::size_t count = 0;
        if (m_headLeft > 0)
            buffers[count++] = asio::buffer(m_head.data() + (m_head.size() - m_headLeft), m_headLeft);
        const std::size_t slice = std::min(m_bodyLeft, WRITE_SLICE);
        if (slice > 0)
            buffers[count++] = asio::buffer(m_bodyData, slice);
        // Try at once: most answers fit the socket's buffer and need no wait.
        boost::system::error_code ec;
        std::size_t sent = count == 1 ? m_socket.write_some(buffers[0], ec) : m_socket.write_some(buffers, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
        {
            finishResponse(false);
            return;
        }
        if (ec)
            sent = 0;
        advance(sent);
        if (sent > 0)
        {
            writeSome();
            return;
        }
        arm(m_context.config.sendTimeoutSeconds);
        std::shared_ptr<Connection> self = shared_from_this();
        m_socket.async_wait(tcp::socket::wait_write, [self](const boost::system::error_code& waitError) {
            if (self->m_closed)
                return;
            if (waitError)
            {
                self->finishResponse(false);
                return;
            }
            self->writeSome();
        });
    }

    void advance(std::size_t sent)
    {
        const std::size_t fromHead = std::min(sent, m_headLeft);
        m_headLeft -= fromHead;
        sent -= fromHead;
        m_bodyData += sent;
        m_bodyLeft -= sent;
        m_record.bytes += sent;
    }

    void sendFile()
    {
        if (m_closed)
            return;
        FileBody& file = *m_reply.file;
        const int socket = m_socket.native_handle();
        std::size_t budget = SEND_SLICE;
        while (file.length > 0 && budget > 0)
        {
            off_t offset = static_cast<off_t>(file.offset);
            const std::size_t chunk = static_cast<std::size_t>(std::min<unsigned long long>(file.length, budget));
            const ssize_t sent = ::sendfile(socket, file.fd, &offset, chunk);
            if (sent > 0)
            {
                file.offset += static_cast<unsigned long long>(sent);
                file.length -= static_cast<unsigned long long>(sent);
                budget -= static_cast<std::size_t>(sent);
                m_record.bytes += static_cast<unsigned long long>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                arm(m_context.config.sendTimeoutSeconds);
                std::shared_ptr<Connection> self = shared_from_this();
                m_socket.async_wait(tcp::socket::wait_write, [self](const boost::system::error_code& ec) {
                    if (self->m_closed)
                        return;
                    if (ec)
                    {
                        self->finishResponse(false);
                        return;
                    }
                    self->sendFile();
                });
                return;
            }
            // Peer gone, or the file shrank: the promised length cannot be met.
            finishResponse(false);
            return;
        }
        if (file.length == 0)
        {
            finishResponse(true);
            return;
        }
        // Others on this thread get their turn before the next slice.
        std::shared_ptr<Connection> self = shared_from_this();
        asio::post(m_socket.get_executor(), [self] { self->sendFile(); });
    }

    // A worker makes the stream's next piece; the loop sends it, then asks again.
    void nextPiece()
    {
        std::shared_ptr<Connection> self = shared_from_this();
        std::shared_ptr<ReplyStream> stream = m_reply.stream;
        const bool chunked = m_chunked;
        m_workerBusy = true;
        asio::post(*m_server.workers, [self, stream, chunked] {
            std::shared_ptr<std::string> piece = std::make_shared<std::string>();
            bool more = false;
            bool broken = false;
            try
            {
                more = stream->next(*piece);
            }
            catch (const std::exception& e)
            {
                self->m_server.log.error("Request " + self->m_request->target.rawPath + " failed: " + e.what());
                broken = true;
            }
            if (chunked && !broken)
            {
                if (!piece->empty())
                {
                    char size[24];
                    const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece->size());
                    piece->insert(0, size, static_cast<std::size_t>(n));
                    piece->append("\r\n");
                }
                if (!more)
                    piece->append("0\r\n\r\n");
            }
            asio::post(self->m_socket.get_executor(),
                       [self, piece, more, broken] { self->pieceReady(*piece, more, broken); });
        });
    }

    void pieceReady(std::string& piece, bool more, bool broken)
    {
        m_workerBusy = false;
        if (m_closed)
        {
            logRequest();
            m_reply = Reply();
            return;
        }
        if (broken)
        {
            finishResponse(false);
            return;
        }
        if (!more)
            m_reply.stream.reset();
        m_small.swap(piece);
        m_bodyData = m_small.data();
        m_bodyLeft = m_small.size();
        writeSome();
    }

    void finishResponse(bool complete)
    {
        disarm();
        cork(false);
        // Releasing the reply closes its file and reports the end of a file send.
        m_reply = Reply();
        logRequest();
        ++m_server.finished;
        if (!complete || m_closed)
        {
            closeNow();
            return;
        }
        if (!m_keepAlive)
        {
            lingerClose();
            return;
        }
        // An idle connection keeps no buffers.
        if (m_in.empty())
            std::string().swap(m_in);
        std::string().swap(m_head);
        std::string().swap(m_small);
        startRequest(true);
    }

    // Closing with unread bytes would reset the connection and could take the
    // answer with it: the sending side closes first, what still arrives is
    // read and dropped for a moment, then the socket closes.
    void lingerClose()
    {
        boost::system::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_send, ec);
        m_in.clear();
        std::string().swap(m_in);
        m_lingerLeft = 1024 * 1024;
        arm(2);
        linger();
    }

    void linger()
    {
        awaitInput([this] {
            if (m_in.size() >= m_lingerLeft)
            {
                closeNow();
                return;
            }
            m_lingerLeft -= m_in.size();
            m_in.clear();
            linger();
        });
    }

    void logRequest()
    {
        if (m_logged || !m_request)
            return;
        m_logged = true;
        // One line per request; the query stays out (it may carry a signed login text).
        if (!m_server.access.information())
            return;
        const Poco::Timestamp::TimeDiff micros = m_started.elapsed();
        std::string line = Poco::DateTimeFormatter::format(m_started, Poco::DateTimeFormat::ISO8601_FRAC_FORMAT);
        line += ' ';
        line += m_request->peerText();
        line += ' ';
        line += AnswerWriter::headerSafe(m_request->method);
        line += ' ';
        line += AnswerWriter::headerSafe(m_request->target.rawPath);
        line += ' ';
        line += std::to_string(m_record.status ? m_record.status : 200);
        line += ' ';
        line += std::to_string(m_record.bytes);
        line += ' ';
        line += std::to_string(micros / 1000) + "ms";
        m_server.access.information(line);
    }

public:
    void closeNow()
    {
        if (m_closed)
            return;
        m_closed = true;
        boost::system::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_both, ec);
        m_socket.close(ec);
        ++m_timerGeneration;
        m_timer.cancel();
        m_onInput = nullptr;
        m_afterBody = nullptr;
        if (m_pipe)
            m_pipe->fail();
        if (!m_workerBusy && !m_exchange)
        {
            logRequest();
            m_reply = Reply();
        }
    }

private:
    ServerCore& m_server;
    FrontContext& m_context;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    asio::steady_timer m_exchangeTimer;
    const std::string m_address;
    int m_clientPort = 0;
    std::string m_serverIP;
    int m_serverPort = 0;

    unsigned m_timerGeneration = 0;
    bool m_closed = false;
    bool m_corked = false;
    bool m_chunked = false; // the reply's stream goes out in chunks
    bool m_waiting = false;
    bool m_headStarted = false;
    bool m_keepAlive = false;
    bool m_workerBusy = false;
    bool m_paused = false;
    bool m_logged = true;
    std::function<void()> m_onInput;

    std::string m_in;
    std::unique_ptr<Parser> m_parser;
    std::unique_ptr<RequestContext> m_request;
    ResponseRecord m_record;
    Poco::Timestamp m_started;

    BodyMode m_mode = NO_BODY;
    std::function<void()> m_afterBody;
    std::shared_ptr<BodyPipe> m_pipe;
    std::shared_ptr<Exchange> m_exchange;
    ExchangeReply m_exchangeReply;
    enum StreamState
    {
        NO_STREAM,
        STREAM_WAITING,
        STREAM_HELD
    };
    StreamState m_stream = NO_STREAM;
    std::function<Reply(BodyPipe&)> m_streamJob;

    Reply m_reply;
    std::string m_head;
    std::string m_small;
    std::size_t m_headLeft = 0;
    const char* m_bodyData = nullptr;
    std::size_t m_bodyLeft = 0;
    std::size_t m_lingerLeft = 0;
    std::size_t m_headUsed = 0;
    // The head's lines as checkLines measured them.
    std::size_t m_scanned = 0;
    std::size_t m_lineLength = 0;
    std::size_t m_lines = 0;
    char m_lineLast = 0;
    bool m_headScanned = false;
};

ConnectionHold::ConnectionHold(const std::shared_ptr<HeldConnections>& held, std::shared_ptr<Connection> connection)
    : m_held(held), m_connection(std::move(connection))
{
    std::lock_guard<std::mutex> lock(m_held->mutex);
    m_held->holds.insert(this);
}

ConnectionHold::~ConnectionHold()
{
    std::lock_guard<std::mutex> lock(m_held->mutex);
    m_held->holds.erase(this);
    // Not handed back: it ends on its loop all the same.
    if (m_connection && m_held->open)
    {
        const asio::any_io_executor executor = m_connection->executor();
        asio::post(executor, [connection = std::move(m_connection)] {});
    }
}

void ConnectionHold::handBack(void (Connection::*work)())
{
    // Under the lock, so that the server cannot stop and free the loop meanwhile.
    std::lock_guard<std::mutex> lock(m_held->mutex);
    if (!m_held->open || !m_connection)
        return;
    const asio::any_io_executor executor = m_connection->executor();
    asio::post(executor, [connection = std::move(m_connection), work] { (connection.get()->*work)(); });
}

std::vector<std::shared_ptr<Connection>> HeldConnections::close()
{
    std::vector<std::shared_ptr<Connection>> taken;
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    for (ConnectionHold* hold : holds)
        hold->takeBack(taken);
    return taken;
}

void ServerCore::accept()
{
    acceptor.async_accept(loopForConnection(), [this](const boost::system::error_code& ec, tcp::socket socket) {
        if (stopping || !acceptor.is_open())
            return;
        if (ec)
        {
            // Out of descriptors, say: try again shortly instead of spinning.
            retryTimer.expires_after(std::chrono::milliseconds(50));
            retryTimer.async_wait([this](const boost::system::error_code& waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        boost::system::error_code addressError;
        const tcp::endpoint remote = socket.remote_endpoint(addressError);
        if (!addressError)
        {
            const std::string address = remote.address().to_string();
            if (admit(address))
            {
                // It starts on its own loop's thread, which runs all its handlers.
                std::shared_ptr<Connection> connection = std::make_shared<Connection>(*this, std::move(socket), address);
                asio::post(connection->executor(), [connection] { connection->start(); });
            }
            else
                reject(std::move(socket));
        }
        accept();
    });
}

void ServerCore::endStream(const std::string& address)
{
    std::shared_ptr<Connection> next;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropStreamOf(address);
        --streams;
        while (!stopping && !streamQueue.empty())
        {
            const std::pair<std::weak_ptr<Connection>, std::string> waiting = streamQueue.front();
            streamQueue.pop_front();
            next = waiting.first.lock();
            if (next)
            {
                ++streams;
                break;
            }
            dropStreamOf(waiting.second);
        }
    }
    if (next)
        asio::post(next->executor(), [next] { next->streamTurn(); });
}

void ServerCore::reject(tcp::socket socket)
{
    static const std::string ANSWER = "HTTP/1.1 503 Service Unavailable\r\n"
                                      "Content-Type: text/plain; charset=utf-8\r\n"
                                      "Content-Length: 21\r\n"
                                      "Retry-After: 5\r\n"
                                      "Connection: close\r\n\r\n"
                                      "Too many connections.";
    std::shared_ptr<tcp::socket> held = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*held, asio::buffer(ANSWER), [held](const boost::system::error_code&, std::size_t) {
        boost::system::error_code ec;
        held->shutdown(tcp::socket::shutdown_both, ec);
        held->close(ec);
    });
}

// Gives memory back to the system once a burst of requests is over.
void ServerCore::scheduleTrim()
{
    trimTimer.expires_after(std::chrono::seconds(2));
    trimTimer.async_wait([this](const boost::system::error_code& ec) {
        if (ec || stopping)
            return;
        const unsigned long now = finished.load();
        if (now != trimSeen)
        {
            trimSeen = now;
            trimDue = true;
        }
        else if (trimDue)
        {
            trimDue = false;
            ::malloc_trim(0);
        }
        scheduleTrim();
    });
}

HttpServer::HttpServer(FrontContext& context) : m_core(new ServerCore(context)) {}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::listen(const std::string& address, int port, std::string& error)
{
    ServerCore& core = *m_core;
    try
    {
        const tcp::endpoint endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port));
        core.acceptor.open(endpoint.protocol());
        // SO_REUSEADDR only: with SO_REUSEPORT a second server would share the port silently.
        core.acceptor.set_option(asio::socket_base::reuse_address(true));
        core.acceptor.bind(endpoint);
        core.acceptor.listen(1024);
        core.boundPort = core.acceptor.local_endpoint().port();
    }
    catch (const boost::system::system_error& e)
    {
        error = "Cannot listen on " + address + ":" + std::to_string(port) + ": " + e.code().message();
        boost::system::error_code ec;
        core.acceptor.close(ec);
        return false;
    }
    return true;
}

int HttpServer::port() const
{
    return m_core ? m_core->boundPort : 0;
}

void HttpServer::start()
{
    ServerCore& core = *m_core;
    raiseFileLimit();
    const int threads = std::max(1, core.context.config.threads);
    const int pool = core.context.config.workers();
    core.workers.reset(new asio::thread_pool(static_cast<std::size_t>(pool)));
    // A quarter of the pool, and at least two workers, never wait for a body.
    core.maxStreams = std::max(1, pool - std::max(2, pool / 4));
    core.accept();
    core.scheduleTrim();
    for (int i = 0; i < threads; ++i)
    {
        asio::io_context& loop = i == 0 ? core.io : *core.loops[static_cast<std::size_t>(i - 1)];
        core.threads.emplace_back([&core, &loop] {
            // A loop without connections yet waits for them instead of returning.
            asio::executor_work_guard<asio::io_context::executor_type> work(loop.get_executor());
            for (;;)
            {
                try
                {
                    loop.run();
                    return;
                }
                catch (const std::exception& e)
                {
                    core.log.error(std::string("HTTP thread: ") + e.what());
                }
            }
        });
    }
}

void HttpServer::stop()
{
    if (!m_core)
        return;
    ServerCore& core = *m_core;
    core.stopping = true;
    // The listener goes first, so no new request starts while the rest ends.
    if (!core.threads.empty())
    {
        std::promise<void> closed;
        std::future<void> done = closed.get_future();
        asio::post(core.acceptor.get_executor(), [&core, &closed] {
            boost::system::error_code ec;
            core.acceptor.close(ec);
            core.retryTimer.cancel();
            core.trimTimer.cancel();
            closed.set_value();
        });
        done.wait();
    }
    core.context.exchanges.cancelAll();
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        for (const std::shared_ptr<BodyPipe>& pipe : core.pipes)
            pipe->fail();
    }
    if (core.workers)
        core.workers->join();
    core.io.stop();
    for (std::unique_ptr<asio::io_context>& loop : core.loops)
        loop->stop();
    for (std::thread& thread : core.threads)
        thread.join();
    core.threads.clear();
    // Connections held on other threads end here, while all they use is
    // still there; those held by pending handlers end with the context.
    core.held->close().clear();
    m_core.reset();
}

} // namespace Net
} // namespace Mavrin
