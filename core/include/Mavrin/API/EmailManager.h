#ifndef MAVRIN_API_EMAILMANAGER_H
#define MAVRIN_API_EMAILMANAGER_H

#include <string>

namespace Mavrin {
namespace API {

// Outgoing mail through the SMTP settings (SMTPHost, SMTPPort, SMTPUser,
// SMTPPassword, SMTPSender).
namespace EmailManager {

// On failure answers false and replaces error with a clear text. A header value
// holding a line break is refused; without SMTPHost nothing is sent.
bool sendEmail(const std::string& from, const std::string& to, const std::string& subject, const std::string& body,
               const std::string& replyTo, std::string& error);

} // namespace EmailManager
} // namespace API
} // namespace Mavrin

#endif
