#ifndef MAVRIN_QUORVALE_RESPONDER_H
#define MAVRIN_QUORVALE_RESPONDER_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace System {
class MessageDispatcher;
}

namespace Quorvale {

// How every part of the plug-in answers a request and tests who sent it:
// the answers go to the dispatcher the plug-in was started with, marked as
// coming from the plug-in.
class Responder
{
public:
    typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;

    Responder(Mavrin::System::MessageDispatcher& dispatcher, const std::string& pluginName);

    Mavrin::System::MessageDispatcher& dispatcher() const { return m_dispatcher; }
    const std::string& pluginName() const { return m_pluginName; }
    void post(const MessagePtr& message) const;

    // An XML answer ("text/xml; charset=utf-8", 200) to the request.
    void sendSyncResponse(MessagePtr& request, const std::string& body) const;
    // An HTML answer ("text/html; charset=utf-8") with the given status.
    void sendSyncHTTPResponse(MessagePtr& request, std::string body, int status) const;
    // A 301 HTML answer that sends the client on to location.
    void sendMovedPermanently(MessagePtr& request, std::string body, const std::string& location) const;
    // 204 for a handler that has nothing to say on purpose; nothing when the
    // request waits for no answer.
    void sendNoContent(MessagePtr& request) const;

    // Signed comparisons of the request's authentication values. Source and
    // role share one integer type, so the role test has a name of its own.
    static bool onAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthSource minimum);
    static bool onRoleAuthentication(MessagePtr& message, Mavrin::Data::AuthKey::AuthRole minimum);
    // A request from the web; otherwise it logs, answers the request with
    // the reason and returns false.
    bool checkWebSource(MessagePtr& request) const;
    // Web source, owner role and a logged-in profile; on the first failing
    // test it logs, answers the request with the reason and returns false.
    bool checkOwner(MessagePtr& request) const;

    // The client address the core gave the request ("HTTPClientIP", else
    // "HTTPHostIP" of row "HTTPRequest"); empty when it gave none.
    static std::string clientAddress(MessagePtr& request);
    // Carries the request's sync token over to its answer.
    static void copyToken(MessagePtr& answer, MessagePtr& request);

private:
    Mavrin::System::MessageDispatcher& m_dispatcher;
    std::string m_pluginName;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
