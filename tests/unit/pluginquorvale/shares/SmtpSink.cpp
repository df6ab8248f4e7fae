/*
 * Runs a small SMTP server for tests. The constructor binds a loopback listener on a port the
 * system picks and starts serve on its own thread. serve polls every 100 ms, so it notices the
 * stop flag set by the destructor, and handles one connection at a time through session. session
 * answers each command by its first four letters and collects the envelope, the recipients,
 * unfolded header lines and the decoded body, then appends the finished Mail to a list under the
 * mutex. mails, waitForCount and clear read that list from the test thread under the same mutex,
 * and waitForCount sleeps on a condition variable that is signalled after each message.
 */
#include "SmtpSink.h"

#include <cctype>
#include <chrono>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

namespace QuorvaleServiceTest {

namespace {

// Reads one line without its line break; false when the peer closed.
bool readLine(Poco::Net::StreamSocket& socket, std::string& pending, std::string& line)
{
    // Lines already buffered in pending are served first. A receive happens only when no full CRLF
    // line is waiting, so bytes after a line stay buffered for the next call, such as DATA lines
    // that arrive with the command.
    for (;;)
    {
        std::string::size_type end = pending.find("\r\n");
        if (end != std::string::npos)
        {
            line = pending.substr(0, end);
            pending.erase(0, end + 2);
            return true;
        }
        char buffer[1024];
        int received = socket.receiveBytes(buffer, sizeof(buffer));
        // A result of zero or less ends reading, which session treats as the end of the
        // conversation.
        if (received <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(received));
    }
}

void reply(Poco::Net::StreamSocket& socket, const std::string& text)
{
    const std::string line = text + "\r\n";
    socket.sendBytes(line.data(), static_cast<int>(line.size()));
}

// Reads one hex digit in either case, so 'b' and 'B' both give 11. Any other character gives -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Replaces "=XX" escapes with their byte and drops soft breaks "=\r\n". An '=' followed by
// anything else is copied as it is, so "a=3Db" becomes "a=b" while "a=zz" stays unchanged.
std::string decodeQuotedPrintable(const std::string& text)
{
    std::string decoded;
    for (std::string::size_type i = 0; i < text.size(); ++i)
    {
        if (text[i] != '=')
        {
            decoded += text[i];
            continue;
        }
        if (text.compare(i + 1, 2, "\r\n") == 0)
        {
            i += 2;
            continue;
        }
        // The check i + 2 < size makes sure both hex digits exist, so a trailing "=A" is kept
        // literally.
        if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0)
        {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
            continue;
        }
        decoded += text[i];
    }
    return decoded;
}

// Returns the text between the first '<' and the next '>', so "MAIL FROM:<x>" gives "x". It
// returns empty when either bracket is missing.
std::string angleAddress(const std::string& command)
{
    std::string::size_type open = command.find('<');
    std::string::size_type close = command.find('>', open);
    if (open == std::string::npos || close == std::string::npos)
        return std::string();
    return command.substr(open + 1, close - open - 1);
}

} // namespace

// Compares the "name:" prefix without regard to case and returns the first matching line's value,
// trimmed. It returns empty when no line matches.
std::string SmtpSink::Mail::header(const std::string& name) const
{
    const std::string prefix = Poco::toLower(name) + ":";
    for (const std::string& line : headerLines)
        if (Poco::toLower(line.substr(0, prefix.size())) == prefix)
            return Poco::trim(line.substr(prefix.size()));
    return std::string();
}

// Port 0 lets the system choose a free port. m_port is read back from the bound socket, which
// works because m_server is declared before m_port.
SmtpSink::SmtpSink()
    : m_server(Poco::Net::SocketAddress("127.0.0.1", 0)), m_port(m_server.address().port()), m_stop(false),
      m_refuse(false)
{
    m_thread = std::thread([this] { serve(); });
}

// The stop flag is set first so serve returns within one poll interval. The join comes before
// close so the thread never polls a closed socket.
SmtpSink::~SmtpSink()
{
    m_stop = true;
    m_thread.join();
    m_server.close();
}

void SmtpSink::serve()
{
    while (!m_stop)
    {
        try
        {
            // The loop polls for 100 ms instead of blocking in accept, so it rechecks m_stop about
            // ten times a second.
            if (!m_server.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket socket = m_server.acceptConnection();
            // A 10 s receive timeout keeps a silent client from holding the sink forever. The
            // resulting Poco exception ends only that session.
            socket.setReceiveTimeout(Poco::Timespan(10, 0));
            session(socket);
            socket.close();
        }
        catch (Poco::Exception&)
        {
            // A broken session ends here; the next one is served normally.
        }
    }
}

void SmtpSink::session(Poco::Net::StreamSocket& socket)
{
    std::string pending;
    std::string line;
    Mail mail;
    reply(socket, "220 sink.test ESMTP");
    while (readLine(socket, pending, line))
    {
        // Commands are matched case-insensitively on their first four letters. Anything not
        // recognised below still gets "250 OK".
        const std::string command = Poco::toUpper(line.substr(0, 4));
        if (command == "EHLO" || command == "HELO")
            reply(socket, "250 sink.test");
        else if (command == "MAIL")
        {
            // MAIL starts a fresh message, dropping recipients and headers left from an earlier
            // message in the same session.
            mail = Mail();
            mail.envelopeFrom = angleAddress(line);
            reply(socket, "250 OK");
        }
        else if (command == "RCPT")
        {
            // While refusing, the recipient is not recorded and the client gets 550, so no Mail
            // with that recipient is stored.
            if (m_refuse)
                reply(socket, "550 No such mailbox here");
            else
            {
                mail.recipients.push_back(angleAddress(line));
                reply(socket, "250 OK");
            }
        }
        else if (command == "DATA")
        {
            reply(socket, "354 Go ahead");
            std::string data;
            bool inHeader = true;
            // The message ends at a line holding a lone dot. A leading dot on any other line is
            // removed to undo dot-stuffing.
            while (readLine(socket, pending, line) && line != ".")
            {
                if (!line.empty() && line[0] == '.')
                    line.erase(0, 1);
                if (inHeader)
                {
                    // The first empty line ends the header. A line starting with a blank or tab is
                    // appended to the previous header line, which unfolds long headers.
                    if (line.empty())
                        inHeader = false;
                    else if ((line[0] == ' ' || line[0] == '\t') && !mail.headerLines.empty())
                        mail.headerLines.back() += line;
                    else
                        mail.headerLines.push_back(line);
                    continue;
                }
                // Body lines keep their CRLF so that soft breaks "=\r\n" spanning two lines are
                // removed by the decoder.
                data += line + "\r\n";
            }
            mail.text = decodeQuotedPrintable(data);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_mails.push_back(mail);
            }
            // Called after the lock is released. Waiters in waitForCount wake and recheck the
            // count.
            m_arrived.notify_all();
            reply(socket, "250 Queued");
        }
        else if (command == "QUIT")
        {
            reply(socket, "221 Bye");
            return;
        }
        else
            reply(socket, "250 OK");
    }
}

std::vector<SmtpSink::Mail> SmtpSink::mails() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mails;
}

// Returns true once at least count mails are stored, including mails that arrived before the call.
// It returns false if the timeout passes first.
bool SmtpSink::waitForCount(std::size_t count, long timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_mails.size() >= count; });
}

void SmtpSink::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mails.clear();
}

} // namespace QuorvaleServiceTest
