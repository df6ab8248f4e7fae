#ifndef MAVRIN_NET_UPLOADRECEIVER_H
#define MAVRIN_NET_UPLOADRECEIVER_H

#include <string>

#include "Mavrin/Data/AuthKey.h"

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace Mavrin {
namespace Net {

class FrontContext;
struct Credentials;
struct RequestTarget;
struct ResponseRecord;

// POST /app/<plugin>/upload (multipart/form-data): asks the plug-in with
// "START_UPLOAD", streams each file part into the folder its answer allows
// (temporary name, then a free final name; never overwrites) and reports each
// stored file with "FINISH_UPLOAD". Nothing is held in memory whole.
class UploadReceiver
{
public:
    static void serve(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response, const RequestTarget& target,
                      const Credentials& credentials, const Mavrin::Data::AuthKey& key, ResponseRecord& record);

    // The name a part may be stored under: its base name (after the last "/"
    // or "\") without control characters; "" when none is acceptable
    // ("", ".", "..", or too long).
    static std::string storedName(const std::string& sentName);
    // name for n == 0, else "stem (n).ext" shortened to fit 255 bytes.
    static std::string candidateName(const std::string& name, int n);
};

} // namespace Net
} // namespace Mavrin

#endif
