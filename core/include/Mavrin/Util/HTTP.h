#ifndef MAVRIN_UTIL_HTTP_H
#define MAVRIN_UTIL_HTTP_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "Mavrin/Data/RawData.h"

namespace Mavrin {
namespace Util {
namespace HTTP {

// "<result><operation>OP</operation><success>true|false</success><message>MSG</message></result>", escaped.
std::string getXMLResult(const std::string& operation, bool success, const std::string& message);
// MIME type by extension, case-blind; "application/octet-stream" for the unknown.
std::string getHTTPContentType(const std::string& fileName);
// Makes data the reply's body with that content type and status 200.
void loadRawData(boost::shared_ptr<Mavrin::Data::Message>& reply, const boost::shared_ptr<Mavrin::Data::RawData>& data,
                 const std::string& contentType);

} // namespace HTTP
} // namespace Util
} // namespace Mavrin

#endif
