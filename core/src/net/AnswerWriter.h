#ifndef MAVRIN_NET_ANSWERWRITER_H
#define MAVRIN_NET_ANSWERWRITER_H

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "net/ExchangeTable.h"
#include "net/RequestContext.h"

namespace Mavrin {
namespace Net {

// Turns answers (and the front's own refusals) into replies.
namespace AnswerWriter {

Reply text(int status, const std::string& body, const std::string& contentType = "text/plain; charset=utf-8");
// 401 with WWW-Authenticate: Basic realm="<realm>", charset="UTF-8".
Reply challenge(const std::string& realm, const std::string& body, const std::string& contentType);
// A request whose handling ended without an answer: one log line naming the
// operation, and 500.
Reply unanswered(const std::string& method, const RequestTarget& target);
// An exchange's outcome: the answer, 500 for silence, 504 for a timeout, 503 when stopping.
Reply outcome(const RequestContext& request, Exchange::Outcome outcome,
              const boost::shared_ptr<Mavrin::Data::Message>& answer);
// An answer: status, headers, body, challenge or file send. A file send ends
// with "SEND_FILE_COMPLETE" to the service the answer names. An answer that
// carries "ETag" / "Last-Modified" is answered 304 when the request's
// conditions say the client has it.
Reply answer(const RequestContext& request, const boost::shared_ptr<Mavrin::Data::Message>& answer);
// The answer's status ("HTTPResponse"/"Status", 200 when absent or out of range).
int answerStatus(const boost::shared_ptr<Mavrin::Data::Message>& answer);
// Text of one field of "HTTPResponse", "" when absent.
std::string responseField(const boost::shared_ptr<Mavrin::Data::Message>& answer, const std::string& field);
// True when "HTTPResponse" has the field, even empty.
bool hasResponseField(const boost::shared_ptr<Mavrin::Data::Message>& answer, const std::string& field);
// Reply's headerSafe, under the name the answers' callers know.
using Mavrin::Net::headerSafe;

} // namespace AnswerWriter
} // namespace Net
} // namespace Mavrin

#endif
