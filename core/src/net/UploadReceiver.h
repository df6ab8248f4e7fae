#ifndef MAVRIN_NET_UPLOADRECEIVER_H
#define MAVRIN_NET_UPLOADRECEIVER_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/Message.h"
#include "net/Reply.h"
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
    // The plug-in's yes to an upload, asked before any of its body is read.
    struct Admission
    {
        Mavrin::Data::AuthKey key; // the request's, or a signed address's guest
        boost::shared_ptr<Mavrin::Data::Message> answer;
        Mavrin::Data::VariantRow requestRow; // the check's row "HTTPRequest", for the reports
        std::string folder; // where the files go
    };

    // Asks the plug-in on a worker thread (it waits for the answer) whether
    // the request may write, before its body is read: false with the
    // refusal, which closes the connection (its body is never read), when it
    // may not. A request without a body is left to serve.
    static bool admit(FrontContext& context, const RequestContext& request, Admission& admission, Reply& refusal);
    // Runs on a worker thread (it writes to disk) once admitted, reading the
    // body from the connection through body.
    static Reply serve(FrontContext& context, const RequestContext& request, const Admission& admission,
                       BodyPipe& body);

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
