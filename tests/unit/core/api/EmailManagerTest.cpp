/*
 * Tests EmailManager::sendEmail against SmtpSink, a one-thread SMTP server on a loopback port. The
 * sink records each command line, the un-dot-stuffed DATA text and any AUTH LOGIN credentials.
 * Each test starts with all five SMTP settings blank, points SMTPHost and SMTPPort at a sink
 * through useSink, sends, then calls stop() before reading the records, because the sink thread
 * writes them and only the join makes them safe to read. The sent DATA is parsed back with Poco's
 * MailMessage to check headers and body. Header tests run over a table of bad inputs and expect
 * the sink never to see a connection.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Base64Decoder.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include "Mavrin/API/EmailManager.h"
#include "Mavrin/System/Settings.h"
#include "../util/SettingsScope.h"

namespace {

// Turns one base64 line of the AUTH LOGIN exchange into raw text by reading the decoder stream to
// its end.
std::string decodeBase64(const std::string& text)
{
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

// A minimal SMTP server on 127.0.0.1 that keeps what it was told.
class SmtpSink
{
public:
    // Binding to port 0 lets the system pick a free port, which port() reads back. m_thread is
    // declared last, so run() starts only after the socket and both flags are built.
    explicit SmtpSink(bool refuseRecipients = false)
        : m_server(Poco::Net::SocketAddress("127.0.0.1", 0)), m_refuseRecipients(refuseRecipients), m_stop(false),
          m_connections(0), m_thread([this] { run(); })
    {
    }
    // Joins the thread so that it never outlives the socket and records it uses.
    ~SmtpSink() { stop(); }

    // Ends the server thread; its records may be read afterwards.
    void stop()
    {
        // run() sees the flag within one 20 ms poll, or once the current serve() returns. A
        // session waiting on a line can hold the join for up to the 10-second receive timeout.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    int port() const { return m_server.address().port(); }
    // Counts accepted connections. It is atomic because the server thread increments it while the
    // test thread reads it.
    int connections() const { return m_connections; }

    // Holds every command line the client sent, in order and without its CR. Lines read inside the
    // AUTH LOGIN and DATA branches are not added.
    std::vector<std::string> commands;
    // Holds the message between DATA and the lone dot, with each line's leading stuffed dot
    // removed and CRLF put back.
    std::string data;
    std::string authUser;
    std::string authPassword;

private:
    void run()
    {
        while (!m_stop)
        {
            // Waits at most 20 ms (0 s plus 20000 µs) for a pending connection, so the stop flag
            // is checked about fifty times a second.
            if (!m_server.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket connection = m_server.acceptConnection();
            ++m_connections;
            // A Poco error, such as a receive timeout or a dropped socket, ends only that session,
            // and the loop goes on accepting.
            try
            {
                serve(connection);
            }
            catch (Poco::Exception&)
            {
            }
        }
    }

    static std::string readLine(std::istream& in)
    {
        std::string line;
        std::getline(in, line);
        // getline drops only the LF. The CR of each CRLF is stripped here so that commands compare
        // as plain text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    void serve(Poco::Net::StreamSocket& connection)
    {
        // Ten seconds bounds how long a silent client can occupy the sink, and so how long stop()
        // may wait.
        connection.setReceiveTimeout(Poco::Timespan(10, 0));
        Poco::Net::SocketStream io(connection);
        // The greeting is flushed at once because the client speaks only after receiving it.
        io << "220 sink ESMTP\r\n" << std::flush;
        while (io)
        {
            std::string line = readLine(io);
            // Checked after the read, so that end of stream or a timeout is not recorded as an
            // empty command.
            if (!io)
                break;
            commands.push_back(line);
            // Only the first four characters choose the reply, with case ignored; for example
            // "mail FROM: <x>" gives "MAIL".
            std::string verb = Poco::toUpper(line.substr(0, 4));
            // The multi-line EHLO reply advertises AUTH LOGIN PLAIN so that a client with a user
            // set can log in.
            if (verb == "EHLO")
                io << "250-sink\r\n250 AUTH LOGIN PLAIN\r\n";
            else if (verb == "HELO")
                io << "250 sink\r\n";
            else if (Poco::toUpper(line) == "AUTH LOGIN")
            {
                // This branch needs the whole line to equal AUTH LOGIN. The sink then sends two
                // 334 challenges, flushing each one before it reads the client's base64 answer,
                // and keeps the decoded user and password.
                io << "334 VXNlcm5hbWU6\r\n" << std::flush;
                authUser = decodeBase64(readLine(io));
                io << "334 UGFzc3dvcmQ6\r\n" << std::flush;
                authPassword = decodeBase64(readLine(io));
                io << "235 2.7.0 Accepted\r\n";
            }
            else if (verb == "MAIL")
                io << "250 OK\r\n";
            else if (verb == "RCPT")
                io << (m_refuseRecipients ? "550 5.1.1 No such user\r\n" : "250 OK\r\n");
            else if (verb == "DATA")
            {
                io << "354 Go ahead\r\n" << std::flush;
                // Reads body lines up to the lone dot. A line starting with a dot loses that first
                // dot, so "..hidden line" becomes ".hidden line" again.
                for (std::string body = readLine(io); io && body != "."; body = readLine(io))
                    data += (body.compare(0, 1, ".") == 0 ? body.substr(1) : body) + "\r\n";
                io << "250 Queued\r\n";
            }
            else if (verb == "QUIT")
            {
                io << "221 Bye\r\n" << std::flush;
                break;
            }
            else
                io << "500 What\r\n";
            // Each reply is flushed after its branch because SocketStream buffers output and the
            // client blocks waiting for it.
            io << std::flush;
        }
    }

    Poco::Net::ServerSocket m_server;
    // When set, every RCPT gets a 550 reply, which drives the client into its failure path.
    bool m_refuseRecipients;
    // Atomic because the test thread sets it while run() reads it.
    std::atomic<bool> m_stop;
    std::atomic<int> m_connections;
    std::thread m_thread;
};

// A log channel that appends each message text plus a newline. The mutex serialises concurrent log
// calls.
class CapturingChannel : public Poco::Channel
{
public:
    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        text += message.getText() + "\n";
    }
    std::mutex mutex;
    std::string text;
};

class EmailManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Blanks every SMTP setting so that each test starts with no mail configuration and sets
        // only what it needs.
        for (const char* key : {"SMTPHost", "SMTPUser", "SMTPPassword", "SMTPSender", "SMTPPort"})
            settings.set(key, "");
    }

    // Points the manager at the loopback address and the port the system chose for this sink.
    void useSink(const SmtpSink& sink)
    {
        settings.set("SMTPHost", "127.0.0.1");
        settings.set("SMTPPort", std::to_string(sink.port()));
    }

    static bool send(const std::string& from, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& replyTo, std::string& error)
    {
        return Mavrin::API::EmailManager::sendEmail(from, to, subject, body, replyTo, error);
    }

    Mavrin::Test::SettingsScope settings;
};

TEST_F(EmailManagerTest, SendsOneMessageWithSubjectBodySenderAndReplyTo)
{
    SmtpSink sink;
    useSink(sink);
    settings.set("SMTPSender", "cloud@example.org");
    // The body holds a blank line and a line opening with a dot, so the sink's un-stuffing must
    // return it exactly.
    const std::string body = "Jo Smith has shared some files\r\n\r\n.hidden line\r\nBye";
    std::string error = "Failed to send email via server";
    ASSERT_TRUE(send("Jo Smith", "friend@example.com", "Jo has shared files with you", body, "jo@example.net", error))
        << error;
    sink.stop();

    // A single connection means the message went out in one session.
    EXPECT_EQ(1, sink.connections());
    EXPECT_NE(std::find(sink.commands.begin(), sink.commands.end(), "MAIL FROM: <cloud@example.org>"),
              sink.commands.end());
    EXPECT_NE(std::find(sink.commands.begin(), sink.commands.end(), "RCPT TO: <friend@example.com>"),
              sink.commands.end());
    // No SMTPUser is set here, so no command may start with AUTH in any letter case.
    for (const std::string& command : sink.commands)
        EXPECT_NE(0, Poco::icompare(command.substr(0, 4), "AUTH")) << "logged in without a user";

    std::istringstream in(sink.data);
    Poco::Net::MailMessage message;
    message.read(in);
    // The From header carries the given name in quotes with the SMTPSender address, while the
    // reply address appears only in Reply-To.
    EXPECT_EQ("\"Jo Smith\" <cloud@example.org>", message.getSender());
    EXPECT_EQ("Jo has shared files with you", message.getSubject());
    EXPECT_EQ("jo@example.net", message.get("Reply-To"));
    // The message writer ends the text with a line break of its own.
    EXPECT_EQ(body + "\r\n", message.getContent());
}

TEST_F(EmailManagerTest, WithoutAConfiguredSenderTheReplyAddressSends)
{
    SmtpSink sink;
    useSink(sink);
    std::string error;
    // With SMTPSender blank, the reply address becomes the envelope sender. The non-ASCII UTF-8
    // name and subject must go out as encoded words, which the =?UTF-8? prefixes in the raw data
    // show.
    ASSERT_TRUE(send("J\xc3\xb6rg", "friend@example.com", "Gr\xc3\xbc\xc3\x9f" "e", "Hallo", "jorg@example.net", error))
        << error;
    sink.stop();
    EXPECT_NE(std::find(sink.commands.begin(), sink.commands.end(), "MAIL FROM: <jorg@example.net>"),
              sink.commands.end());
    std::istringstream in(sink.data);
    Poco::Net::MailMessage message;
    message.read(in);
    EXPECT_NE(std::string::npos, message.getSender().find("<jorg@example.net>"));
    EXPECT_NE(std::string::npos, sink.data.find("Subject: =?UTF-8?"));
    EXPECT_NE(std::string::npos, sink.data.find("From: =?UTF-8?")) << sink.data;
}

TEST_F(EmailManagerTest, LogsInWhenAUserIsSetAndNeverLogsThePassword)
{
    Poco::Logger& logger = Poco::Logger::get("EmailManager");
    Poco::AutoPtr<CapturingChannel> channel(new CapturingChannel);
    // Keeps the old channel with an extra reference (the true argument) so that it survives being
    // swapped out and can be restored.
    Poco::AutoPtr<Poco::Channel> previous(logger.getChannel(), true);
    logger.setChannel(channel);
    {
        SmtpSink sink;
        useSink(sink);
        settings.set("SMTPUser", "mailer");
        settings.set("SMTPPassword", "Smtp-Secret-123");
        settings.set("SMTPSender", "cloud@example.org");
        std::string error;
        EXPECT_TRUE(send("Jo", "friend@example.com", "Hi", "Body", "", error)) << error;
        sink.stop();
        EXPECT_EQ("mailer", sink.authUser);
        EXPECT_EQ("Smtp-Secret-123", sink.authPassword);
    }
    {
        // This sink refuses every recipient, so the send fails and the error must name the host.
        // The failure must be logged, but the password configured in the first block must never
        // appear in the log.
        SmtpSink refusing(true);
        useSink(refusing);
        std::string error;
        EXPECT_FALSE(send("Jo", "nobody@example.com", "Hi", "Body", "", error));
        EXPECT_NE(std::string::npos, error.find("Failed to send email via 127.0.0.1")) << error;
    }
    logger.setChannel(previous);
    EXPECT_NE(std::string::npos, channel->text.find("Failed to send"));
    EXPECT_EQ(std::string::npos, channel->text.find("Smtp-Secret-123"));
}

// One row of refused input: the header values and the exact error text expected. label names the
// case in test output through PrintTo and the name generator.
struct BadHeaders
{
    const char* label;
    std::string from, to, subject, replyTo, error;
};

void PrintTo(const BadHeaders& row, std::ostream* out)
{
    *out << row.label;
}

class EmailHeaderTest : public EmailManagerTest, public ::testing::WithParamInterface<BadHeaders>
{
};

TEST_P(EmailHeaderTest, RefusesTheMailAndSendsNothing)
{
    SmtpSink sink;
    useSink(sink);
    settings.set("SMTPSender", "cloud@example.org");
    const BadHeaders& row = GetParam();
    // error starts with a generic text that the row's text must replace. Zero connections shows
    // the input is checked before any network contact.
    std::string error = "Failed to send email via server";
    EXPECT_FALSE(send(row.from, row.to, row.subject, "Body", row.replyTo, error));
    EXPECT_EQ(row.error, error);
    sink.stop();
    EXPECT_EQ(0, sink.connections());
}

// Shared error text for rows whose only fault is a CR or LF, since such a character could add
// headers such as Bcc.
const std::string kLineBreak = "A mail header value holds a line break";

// The RecipientNotAnAddress row looks like two addresses joined by ">, ", so the recipient check
// must reject more than line breaks.
INSTANTIATE_TEST_SUITE_P(
    Headers, EmailHeaderTest,
    ::testing::Values(
        BadHeaders{"LineFeedInSubject", "Jo", "a@example.com", "Hi\nBcc: x@example.com", "", kLineBreak},
        BadHeaders{"CarriageReturnInFrom", "Jo\r", "a@example.com", "Hi", "", kLineBreak},
        BadHeaders{"LineFeedInReplyTo", "Jo", "a@example.com", "Hi", "b@example.com\nBcc: c@example.com", kLineBreak},
        BadHeaders{"LineFeedInRecipient", "Jo", "a@example.com\n", "Hi", "", kLineBreak},
        BadHeaders{"RecipientNotAnAddress", "Jo", "a@example.com>, c@example.com", "Hi", "",
                   "The recipient is not a mail address"},
        BadHeaders{"ReplyToNotAnAddress", "Jo", "a@example.com", "Hi", "nobody", "The reply address is not a mail address"}),
    [](const ::testing::TestParamInfo<BadHeaders>& info) { return std::string(info.param.label); });

TEST_F(EmailManagerTest, WithoutAServerTheSendFailsWithAClearText)
{
    // There is no sink and SMTPHost is still blank from SetUp. The message must name the setting
    // to fill in, and it replaces the preset error.
    std::string error = "Failed to send email via server";
    EXPECT_FALSE(send("Jo", "friend@example.com", "Hi", "Body", "jo@example.net", error));
    EXPECT_EQ("No mail server is configured: set SMTPHost", error);
}

TEST_F(EmailManagerTest, WithoutAnySenderAddressTheSendFails)
{
    // A host is set, but neither SMTPSender nor a reply address is, so no envelope sender exists.
    // The sender check must report its own text.
    settings.set("SMTPHost", "127.0.0.1");
    std::string error;
    EXPECT_FALSE(send("Jo", "friend@example.com", "Hi", "Body", "", error));
    EXPECT_EQ("No sender address: set SMTPSender", error);
}

} // namespace
