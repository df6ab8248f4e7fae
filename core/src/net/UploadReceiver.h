#ifndef MAVRIN_NET_UPLOADRECEIVER_H
#define MAVRIN_NET_UPLOADRECEIVER_H

#include <string>

#include "net/RequestContext.h"

namespace Mavrin {
namespace Net {

class BodyPipe;
class FrontContext;

// POST /app/<plugin>/upload (multipart/form-data): asks the plug-in with
// "START_UPLOAD", streams each file part into the folder its answer allows
// (temporary name, then a free final name; never overwrites) and reports each
// stored file with "FINISH_UPLOAD". Nothing is held in memory whole.
class UploadReceiver
{
public:
    // Runs on a worker thread (it waits for the plug-in and writes to disk),
    // reading the body from the connection through body.
    static Reply serve(FrontContext& context, const RequestContext& request, BodyPipe& body);

    // What becomes of a part's sent name.
    enum NameVerdict
    {
        NAME_KEPT,      // stored under its base name (after the last "/")
        NAME_UNUSABLE,  // "", "." or "..": 400
        NAME_TOO_LONG,  // over 255 bytes, more than a file system keeps: 400
        NAME_ALTERED,   // a "\", a control byte or invalid UTF-8: it cannot be kept as sent, 400
        NAME_HIDDEN     // begins with ".": it would never show, 403
    };
    // The verdict on a sent name; stored is the name to store under when kept.
    static NameVerdict judgeName(const std::string& sentName, std::string& stored);
    // name for n == 0, else "stem (n).ext" shortened to fit 255 bytes.
    static std::string candidateName(const std::string& name, int n);
};

} // namespace Net
} // namespace Mavrin

#endif
