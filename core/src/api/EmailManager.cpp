/*
 * Sends one plain-text mail over SMTP, reading the SMTP settings again on each call. sendEmail
 * first refuses header values that hold line breaks or are too long, addresses that fail
 * isMailAddress, and a missing host or an out-of-range port. Only then does it build the message
 * and open a session. The envelope sender comes from SMTPSender, else from SMTPUser when that is
 * an address, else from the reply address; a non-empty from only adds a display name to the
 * header. Every failure returns false with a text in error, and SMTP exceptions are also logged.
 */
#include "Mavrin/API/EmailManager.h"

#include <sstream>

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace API {
namespace EmailManager {

namespace {

// Long enough for a slow relay, short enough that the web answer still arrives.
const Poco::Timespan kTimeout(20, 0);
// The longest address accepted, for the recipient, the reply address and the sender alike.
const std::size_t kMaxAddressBytes = 254;
// The longest line a mail header may have under RFC 5322.
const std::size_t kMaxHeaderBytes = 998;

Poco::Logger& logger()
{
    return Poco::Logger::get("EmailManager");
}

bool hasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

bool isAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A bare address, one "@", nothing that would end or reshape an SMTP command or header.
bool isMailAddress(const std::string& text)
{
    if (text.empty() || text.size() > kMaxAddressBytes)
        return false;
    std::string::size_type at = text.find('@');
    // Refuses an "@" that is first, last, missing or repeated: "@b", "a@", "ab" and "a@b@c" all
    // fail.
    if (at == 0 || at == std::string::npos || at + 1 == text.size() || text.find('@', at + 1) != std::string::npos)
        return false;
    for (char c : text)
    {
        unsigned char byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 cover blanks and controls, and bytes from 0x7f cover DEL and all
        // non-ASCII; the listed characters could open a comment, route, list or quoted part in an
        // address header.
        if (byte <= 0x20 || byte >= 0x7f || std::string("<>()[],;:\"\\").find(c) != std::string::npos)
            return false;
    }
    return true;
}

// A non-ASCII name becomes an RFC 2047 encoded word in UTF-8. An ASCII name becomes a quoted
// string with '"' and '\' escaped, so Ann "A" gives "Ann \"A\"".
std::string displayName(const std::string& name)
{
    if (!isAscii(name))
        return Poco::Net::MailMessage::encodeWord(name, "UTF-8");
    std::string quoted = "\"";
    for (char c : name)
    {
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// A configured SMTPSender is returned without checking, SMTPUser only when it is an address. An
// empty replyTo can come back here, and sendEmail then refuses it.
std::string senderAddress(const std::string& replyTo)
{
    std::string configured = Poco::trim(Mavrin::Settings().getString("SMTPSender", ""));
    if (!configured.empty())
        return configured;
    std::string user = Poco::trim(Mavrin::Settings().getString("SMTPUser", ""));
    if (isMailAddress(user))
        return user;
    return replyTo;
}

} // namespace

bool sendEmail(const std::string& from, const std::string& to, const std::string& subject, const std::string& body,
               const std::string& replyTo, std::string& error)
{
    // Checked first, so that no value can add a header or end an SMTP command.
    if (hasLineBreak(from) || hasLineBreak(to) || hasLineBreak(subject) || hasLineBreak(replyTo))
    {
        error = "A mail header value holds a line break";
        return false;
    }
    if (from.size() > kMaxHeaderBytes || subject.size() > kMaxHeaderBytes)
    {
        error = "A mail header value is too long";
        return false;
    }
    if (!isMailAddress(to))
    {
        error = "The recipient is not a mail address";
        return false;
    }
    // An empty replyTo is allowed and means no Reply-To header.
    if (!replyTo.empty() && !isMailAddress(replyTo))
    {
        error = "The reply address is not a mail address";
        return false;
    }
    std::string host = Poco::trim(Mavrin::Settings().getString("SMTPHost", ""));
    if (host.empty())
    {
        error = "No mail server is configured: set SMTPHost";
        return false;
    }
    int port = Mavrin::Settings().getInt("SMTPPort", 25);
    if (port < 1 || port > 65535)
    {
        error = "SMTPPort is not a port number";
        return false;
    }
    std::string sender = senderAddress(replyTo);
    if (!isMailAddress(sender))
    {
        error = "No sender address: set SMTPSender";
        return false;
    }

    Poco::Net::MailMessage message;
    // With an empty from, the header is the bare sender; otherwise "Name <sender>".
    message.setSender(from.empty() ? sender : displayName(from) + " <" + sender + ">");
    message.addRecipient(Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, to));
    message.setSubject(isAscii(subject) ? subject : Poco::Net::MailMessage::encodeWord(subject, "UTF-8"));
    if (!replyTo.empty())
        message.set("Reply-To", replyTo);
    message.setContentType("text/plain; charset=UTF-8");
    // Quoted-printable lets long lines and UTF-8 bytes of the body pass 7-bit relays.
    message.setContent(body, Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);

    // An empty SMTPUser means the session greets without authentication; otherwise it uses AUTH
    // LOGIN with SMTPPassword.
    std::string user = Mavrin::Settings().getString("SMTPUser", "");
    try
    {
        Poco::Net::SMTPClientSession session(host, static_cast<Poco::UInt16>(port));
        session.setTimeout(kTimeout);
        if (user.empty())
            session.login(Poco::Environment::nodeName());
        else
            session.login(Poco::Environment::nodeName(), Poco::Net::SMTPClientSession::AUTH_LOGIN, user,
                          Mavrin::Settings().getString("SMTPPassword", ""));
        // The envelope carries the bare address: Poco would take it from the first "<" of the From text.
        Poco::Net::SMTPClientSession::Recipients recipients(1, to);
        // The SMTP dialogue order: MAIL FROM and RCPT TO, then DATA, then the message text, then
        // QUIT.
        session.sendAddresses(sender, recipients);
        session.sendData();
        std::stringstream text;
        message.write(text);
        session.sendMessage(text);
        session.close();
    }
    catch (Poco::Exception& e)
    {
        // The host is named in the error so the caller can tell which configured server failed.
        error = "Failed to send email via " + host + ": " + e.displayText();
        logger().error(error);
        return false;
    }
    logger().information("Mail sent to " + to);
    return true;
}

} // namespace EmailManager
} // namespace API
} // namespace Mavrin
