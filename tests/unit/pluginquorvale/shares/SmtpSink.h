#ifndef MAVRIN_TESTS_QUORVALE_SMTPSINK_H
#define MAVRIN_TESTS_QUORVALE_SMTPSINK_H

// A small SMTP server on 127.0.0.1 (any free port) for the mail tests: it
// accepts sessions one after the other, keeps each message's header lines and
// its decoded text, and can be told to refuse recipients.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace QuorvaleServiceTest {

class SmtpSink
{
public:
    struct Mail
    {
        std::string envelopeFrom;
        std::vector<std::string> recipients;
        std::vector<std::string> headerLines;
        std::string text; // the body, quoted-printable decoded

        std::string header(const std::string& name) const;
    };

    SmtpSink();
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return m_port; }
    void refuseRecipients(bool refuse) { m_refuse = refuse; }

    std::vector<Mail> mails() const;
    bool waitForCount(std::size_t count, long timeoutMs = 10000) const;
    void clear();

private:
    void serve();
    void session(Poco::Net::StreamSocket& socket);

    Poco::Net::ServerSocket m_server;
    int m_port;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_refuse;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Mail> m_mails;
};

} // namespace QuorvaleServiceTest

#endif
