#ifndef MAVRIN_UTIL_HTTP_H
#define MAVRIN_UTIL_HTTP_H

#include <string>

#include <sys/stat.h>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/Message.h"
#include "Mavrin/Data/RawData.h"

namespace Mavrin {
namespace Util {
namespace HTTP {

// "<result><operation>OP</operation><success>true|false</success><message>MSG</message></result>", escaped.
std::string getXMLResult(const std::string& operation, bool success, const std::string& message);
// An HTTP date (IMF-fixdate) for a time in seconds since the epoch.
std::string httpDate(long long seconds);
// The same, appended: a listing writes thousands of them.
void appendHttpDate(std::string& out, long long seconds);
// Seconds since the epoch of an HTTP date in any of its three forms; false when unreadable.
bool parseHttpDate(const std::string& text, long long& seconds);
// MIME type by extension, case-blind; "application/octet-stream" for the unknown.
std::string getHTTPContentType(const std::string& fileName);
// Makes data the reply's body with that content type and status 200.
void loadRawData(boost::shared_ptr<Mavrin::Data::Message>& reply, const boost::shared_ptr<Mavrin::Data::RawData>& data,
                 const std::string& contentType);
// Sets the answer's "ETag" and "Last-Modified" for a picture made from the
// file: the file's strong entity tag with mark in front of it (so that each
// kind and size of picture has a tag of its own), and the file's time. The
// front then answers a matching conditional request with 304.
void setPictureValidators(boost::shared_ptr<Mavrin::Data::Message>& answer, const struct stat& file,
                          const std::string& mark);

} // namespace HTTP
} // namespace Util
} // namespace Mavrin

#endif
