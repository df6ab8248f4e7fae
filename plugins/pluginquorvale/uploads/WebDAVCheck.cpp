// The WebDAV question of the core before it performs a method on a share
// address: may the request go on, may it write, and which native paths do
// the resource and its destination name.
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include <Poco/File.h>
#include <Poco/Logger.h>

#include "Mavrin/HostConstants.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"
#include "support/PluginConstants.h"
#include "uploads/Uploads.h"
#include "shares/ShareLogin.h"
#include "support/ErrorPages.h"
#include "support/Product.h"
#include "store/QuorvaleDB.h"
#include "support/GuestPaths.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

bool isDirectory(const std::string& path)
{
    Poco::File item(path);
    return item.exists() && item.isDirectory();
}

// The share's own folder outlives its writers: it is never deleted or moved
// away, and never the target of a copy or move (the check for a destination,
// asked as its own request, carries no destination of its own).
bool refusedOnShareFolder(const GuestPaths::ShareBoundary& boundary, const std::string& path,
                          const std::string& method, bool hasDestination)
{
    const bool removes = method == "DELETE" || method == "MOVE";
    const bool replaces = method == "COPY" && !hasDestination;
    return (removes || replaces) && boundary.isRoot(path);
}

} // namespace

void Uploads::sendWebDAVResponse(MessagePtr& request, bool allow, bool allowWrite, const std::string& dirname,
                                        const std::string& base, const std::string& destination,
                                        const std::string& sharename)
{
    MessagePtr answer =
        Mavrin::Util::MessageUtil::createNewMessage(Mavrin::Constants::SYNC_PROXY_SERVICE, Mavrin::Constants::SYNC);
    answer->source = m_responder.pluginName();
    (*answer)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        (*request)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN];
    Mavrin::Util::MessageUtil::addHTTPResponse(answer, 200, Names::HtmlContentType);
    Mavrin::Data::VariantRow& response = (*answer)[Mavrin::Constants::HTTP_RESPONSE_ROW];
    response["ALLOW"] = Mavrin::Data::VariantField(allow ? 1 : 0);
    response["ALLOW_WRITE"] = Mavrin::Data::VariantField(allowWrite ? 1 : 0);
    response["DIRNAME"] = Mavrin::Data::VariantField(dirname);
    response["BASE"] = Mavrin::Data::VariantField(base);
    response["DESTINATION"] = Mavrin::Data::VariantField(destination);
    response["SHARENAME"] = Mavrin::Data::VariantField(sharename);
    m_responder.post(answer);
}

void Uploads::onStartWebDAVReq(const void*, MessagePtr& request)
{
    if (!m_responder.checkWebSource(request))
        return;

    const std::string& operation = request->operation;
    if (operation == "share" || operation == "share/" || operation.find("..") != std::string::npos)
    {
        sendWebDAVResponse(request, false, false, "", "", "", "");
        return;
    }
    // Under its registered name the check has no share address to judge;
    // only the share page, which passes the request path, is answered.
    if (operation.find('/') != 5)
        return;

    std::string relative = operation.size() > 6 ? operation.substr(6) : std::string();
    std::string name;
    std::string rest;
    splitIntoParts(relative, name, rest);
    const ShareResolver::Resolution resolution = m_resolver.resolve(request, name);
    switch (resolution.failure)
    {
    case ShareResolver::NONE:
        break;
    case ShareResolver::EXPIRED:
        sendWebDAVResponse(request, false, false, "", "", "", name);
        return;
    case ShareResolver::LOGIN_ANSWERED:
        return;
    default:
        sendWebDAVResponse(request, false, false, "", "", "", "");
        return;
    }
    const Quorvale& share = *resolution.share;
    const GuestPaths::ShareBoundary& boundary = *resolution.boundary;

    const std::string path = Mavrin::Util::convertPathToNative(share.sharelocation + "/" + rest);
    Mavrin::Data::VariantRow& requestRow = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW];
    const std::string method =
        requestRow.hasField(Mavrin::Constants::HTTP_METHOD) ? requestRow[Mavrin::Constants::HTTP_METHOD].getString()
                                                            : std::string();
    const std::string operationMethod =
        requestRow.hasField("WEBDAV_OPERATION") ? requestRow["WEBDAV_OPERATION"].getString() : method;
    if (!boundary.admits(path) ||
        refusedOnShareFolder(boundary, path, operationMethod, requestRow.hasField("DESTINATION")))
    {
        sendWebDAVResponse(request, false, false, "", "", "", name);
        return;
    }
    const std::string fullURL =
        requestRow.hasField(Mavrin::Constants::HTTP_FULL_URL) ? requestRow[Mavrin::Constants::HTTP_FULL_URL].getString()
                                                              : std::string();
    if (isDirectory(path) && !fullURL.empty() && fullURL[fullURL.size() - 1] != '/')
        relative += "/";

    std::string destination;
    if (requestRow.hasField("DESTINATION"))
    {
        const std::string target = requestRow["DESTINATION"].getString();
        const std::string prefix = shareURL() + name + "/";
        const std::string::size_type at = target.find(prefix);
        if (at != std::string::npos)
        {
            const std::string tail = target.substr(at + prefix.size());
            const std::string candidate = Mavrin::Util::convertPathToNative(share.sharelocation + "/" + tail);
            // Copied or moved onto the share's folder, the folder would be replaced.
            if (!GuestPaths::climbs(tail) && boundary.admits(candidate) && !boundary.isRoot(candidate))
                destination = candidate;
        }
    }

    const std::string base = shareURL() + relative;
    const long long limit = method == "PUT" ? m_db->getShareSizeLimit(name) * 1024 : 0;
    if (limit == 0)
    {
        sendWebDAVResponse(request, true, resolution.write, path, base, destination, name);
        return;
    }
    // The count may take seconds: the request waits for it, the lane does not.
    std::shared_ptr<void> hold = Mavrin::System::keepRequestOpen(request);
    const bool write = resolution.write;
    m_sizes.ask(share.sharelocation,
                [this, request, hold, write, limit, path, base, destination, name](long long size, bool known) {
        MessagePtr asked = request;
        if (known)
            sendWebDAVResponse(asked, true, write && size <= limit, path, base, destination, name);
    });
}

} // namespace Quorvale
} // namespace Mavrin
