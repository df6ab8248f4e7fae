#ifndef MAVRIN_NET_ANSWERWRITER_H
#define MAVRIN_NET_ANSWERWRITER_H

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "net/ExchangeTable.h"

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Mavrin {
namespace Net {

class FrontContext;
struct ResponseRecord;

// Turns answers (and the front's own refusals) into responses.
namespace AnswerWriter {

void sendText(FrontContext& context, Poco::Net::HTTPServerResponse& response, int status, const std::string& body,
              ResponseRecord& record, const std::string& contentType = "text/plain; charset=utf-8");
void sendBytes(FrontContext& context, Poco::Net::HTTPServerResponse& response, int status, const char* body,
               std::size_t size, ResponseRecord& record, const std::string& contentType);
// 401 with WWW-Authenticate: Basic realm="<realm>", charset="UTF-8".
void sendChallenge(FrontContext& context, Poco::Net::HTTPServerResponse& response, const std::string& realm,
                   const std::string& body, const std::string& contentType, ResponseRecord& record);
// An exchange's outcome: the answer, 204 for silence, 504 for a timeout, 503 when stopping.
void writeOutcome(FrontContext& context, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                  Exchange::Outcome outcome, const boost::shared_ptr<Mavrin::Data::Message>& answer,
                  ResponseRecord& record);
// An answer: status, headers, body, challenge or file send. A file send ends
// with "SEND_FILE_COMPLETE" to the service the answer names.
void writeAnswer(FrontContext& context, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                 const boost::shared_ptr<Mavrin::Data::Message>& answer, ResponseRecord& record);
// The answer's status ("HTTPResponse"/"Status", 200 when absent or out of range).
int answerStatus(const boost::shared_ptr<Mavrin::Data::Message>& answer);
// Text of one field of "HTTPResponse", "" when absent.
std::string responseField(const boost::shared_ptr<Mavrin::Data::Message>& answer, const std::string& field);
// A header value without control characters (no header splitting).
std::string headerSafe(const std::string& text);

} // namespace AnswerWriter
} // namespace Net
} // namespace Mavrin

#endif
