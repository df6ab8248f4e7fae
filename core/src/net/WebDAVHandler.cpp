#include "net/WebDAVHandler.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/Util/Util.h"
#include "net/AnswerWriter.h"
#include "net/FrontContext.h"
#include "net/FrontRequestHandler.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::Message;

namespace {

bool isWriteMethod(const std::string& method)
{
    return method == "PUT" || method == "DELETE" || method == "MKCOL" || method == "COPY" || method == "MOVE" ||
           method == "PROPPATCH" || method == "LOCK" || method == "UNLOCK";
}

std::string xmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string encodedHref(const std::string& path)
{
    std::string encoded;
    Poco::URI::encode(path, "?#[]\"<>\\^`{|}%", encoded);
    return encoded;
}

// The decoded path of a Destination header (absolute URI or path).
std::string destinationPath(const std::string& header)
{
    try
    {
        Poco::URI uri(header);
        return uri.getPath();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

// OS errors to a status in one place.
int statusForErrno(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR: return 404;
    case EACCES:
    case EPERM:
    case EROFS: return 403;
    case EEXIST:
    case ENOTEMPTY: return 409;
    case ENOSPC:
    case EDQUOT: return 507;
    default: return 500;
    }
}

void appendEntry(std::string& xml, const std::string& href, const std::string& name, const struct stat& info)
{
    const bool folder = S_ISDIR(info.st_mode);
    xml += "<D:response><D:href>" + xmlEscape(encodedHref(href)) + "</D:href><D:propstat><D:prop>";
    xml += "<D:displayname>" + xmlEscape(name) + "</D:displayname>";
    xml += folder ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
    if (!folder)
        xml += "<D:getcontentlength>" + std::to_string(static_cast<long long>(info.st_size)) + "</D:getcontentlength>";
    xml += "<D:getlastmodified>" +
           Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(info.st_mtime),
                                           Poco::DateTimeFormat::HTTP_FORMAT) +
           "</D:getlastmodified>";
    xml += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

void propfind(FrontContext& context, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
              const std::string& path, std::string base, ResponseRecord& record)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
    {
        AnswerWriter::sendText(context, response, 404, "Not Found", record);
        return;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
    appendEntry(xml, base, Poco::Path(path).getFileName(), info);
    const bool depthZero = request.get("Depth", "1") == "0";
    if (S_ISDIR(info.st_mode) && !depthZero)
    {
        if (base.empty() || base[base.size() - 1] != '/')
            base += '/';
        for (Poco::DirectoryIterator it(path), end; it != end; ++it)
        {
            struct stat child;
            if (::lstat(it->path().c_str(), &child) != 0 || S_ISLNK(child.st_mode))
                continue;
            appendEntry(xml, base + it.name() + (S_ISDIR(child.st_mode) ? "/" : ""), it.name(), child);
        }
    }
    xml += "</D:multistatus>";
    AnswerWriter::sendText(context, response, 207, xml, record, "application/xml; charset=utf-8");
}

void put(FrontContext& context, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
         const std::string& path, ResponseRecord& record)
{
    struct stat info;
    const bool existed = ::stat(path.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode))
    {
        AnswerWriter::sendText(context, response, 405, "Method Not Allowed", record);
        return;
    }
    const std::string folder = Poco::Path(path).parent().toString();
    const std::string temporary =
        folder + ".upload-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString() + ".part";
    long long total = 0;
    bool complete = false;
    {
        std::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
        if (!out)
        {
            AnswerWriter::sendText(context, response, statusForErrno(errno), "The file could not be written.", record);
            return;
        }
        std::istream& in = request.stream();
        char buffer[65536];
        while (FrontRequestHandler::hasBody(request) && in)
        {
            in.read(buffer, sizeof(buffer));
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            total += got;
            if (context.config.maxUploadBytes > 0 && total > context.config.maxUploadBytes)
                break;
            out.write(buffer, got);
        }
        out.flush();
        complete = out.good() && !in.bad() &&
                   (!request.hasContentLength() || total == request.getContentLength64()) &&
                   !(context.config.maxUploadBytes > 0 && total > context.config.maxUploadBytes);
    }
    if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0)
    {
        const int status = context.config.maxUploadBytes > 0 && total > context.config.maxUploadBytes ? 413 : 500;
        ::unlink(temporary.c_str());
        response.setKeepAlive(false);
        AnswerWriter::sendText(context, response, status, "The file could not be stored.", record);
        return;
    }
    AnswerWriter::sendText(context, response, existed ? 204 : 201, "", record);
}

void copyOrMove(FrontContext& context, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                const std::string& path, const std::string& destination, bool move, ResponseRecord& record)
{
    if (destination.empty() || !Mavrin::Util::isAllowedPath(destination, true, true))
    {
        AnswerWriter::sendText(context, response, 403, "Forbidden", record);
        return;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
    {
        AnswerWriter::sendText(context, response, 404, "Not Found", record);
        return;
    }
    const bool exists = ::stat(destination.c_str(), &info) == 0;
    if (exists && request.get("Overwrite", "T") == "F")
    {
        AnswerWriter::sendText(context, response, 412, "Precondition Failed", record);
        return;
    }
    try
    {
        if (exists)
            Poco::File(destination).remove(true);
        if (move)
        {
            if (::rename(path.c_str(), destination.c_str()) != 0)
            {
                AnswerWriter::sendText(context, response, statusForErrno(errno), "The move failed.", record);
                return;
            }
        }
        else
        {
            Poco::File(path).copyTo(destination);
        }
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("HTTPFront").error("WebDAV " + request.getMethod() + " " + path + ": " + e.displayText());
        AnswerWriter::sendText(context, response, 500, "The copy failed.", record);
        return;
    }
    AnswerWriter::sendText(context, response, exists ? 204 : 201, "", record);
}

} // namespace

void WebDAVHandler::serve(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                          Poco::Net::HTTPServerResponse& response, const RequestTarget& target,
                          const Credentials& credentials, const Mavrin::Data::AuthKey& key, ResponseRecord& record)
{
    const std::string method = request.getMethod();
    boost::shared_ptr<Message> check(new Message(target.plugin, target.operation));
    check->source = "SyncProxyService";
    check->setAuthKey(key);
    RequestMapper::fillRequestRow(check, request, target, credentials);
    Mavrin::Data::VariantRow& row = (*check)["HTTPRequest"];
    row["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(method);
    if ((method == "COPY" || method == "MOVE") && request.has("Destination"))
        row["DESTINATION"] = Mavrin::Data::VariantField(destinationPath(request.get("Destination")));

    boost::shared_ptr<Message> answer;
    const Exchange::Outcome outcome = context.run(check, answer);
    if (outcome != Exchange::ANSWERED || !AnswerWriter::responseField(answer, "AUTHENTICATION_REALM").empty())
    {
        if (method == "PUT")
            response.setKeepAlive(false);
        AnswerWriter::writeOutcome(context, request, response, outcome, answer, record);
        return;
    }
    const bool allow = AnswerWriter::responseField(answer, "ALLOW") == "1";
    const bool allowWrite = allow && AnswerWriter::responseField(answer, "ALLOW_WRITE") == "1";
    const std::string path = AnswerWriter::responseField(answer, "DIRNAME");
    if (!allow || path.empty() || (isWriteMethod(method) && !allowWrite) ||
        !Mavrin::Util::isAllowedPath(path, isWriteMethod(method), true))
    {
        // Nothing of the body is read: the connection cannot carry another request.
        response.setKeepAlive(false);
        AnswerWriter::sendText(context, response, 403, "Forbidden", record);
        return;
    }

    if (method == "OPTIONS")
    {
        response.set("DAV", "1");
        response.set("Allow", "OPTIONS, GET, HEAD, POST, PROPFIND, PUT, DELETE, MKCOL, COPY, MOVE");
        AnswerWriter::sendText(context, response, 200, "", record);
    }
    else if (method == "PROPFIND")
    {
        std::string ignored;
        if (!FrontRequestHandler::readBody(request, context.config.maxFormBytes, ignored))
        {
            response.setKeepAlive(false);
            AnswerWriter::sendText(context, response, 413, "Request Entity Too Large", record);
            return;
        }
        propfind(context, request, response, path, AnswerWriter::responseField(answer, "BASE"), record);
    }
    else if (method == "PUT")
    {
        put(context, request, response, path, record);
    }
    else if (method == "DELETE")
    {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
        {
            AnswerWriter::sendText(context, response, 404, "Not Found", record);
            return;
        }
        try
        {
            Poco::File(path).remove(true);
        }
        catch (const Poco::Exception& e)
        {
            Poco::Logger::get("HTTPFront").error("WebDAV DELETE " + path + ": " + e.displayText());
            AnswerWriter::sendText(context, response, 500, "The delete failed.", record);
            return;
        }
        AnswerWriter::sendText(context, response, 204, "", record);
    }
    else if (method == "MKCOL")
    {
        if (::mkdir(path.c_str(), 0775) != 0)
        {
            const int status = errno == EEXIST ? 405 : errno == ENOENT ? 409 : statusForErrno(errno);
            AnswerWriter::sendText(context, response, status, "The folder could not be made.", record);
            return;
        }
        AnswerWriter::sendText(context, response, 201, "", record);
    }
    else if (method == "COPY" || method == "MOVE")
    {
        copyOrMove(context, request, response, path, AnswerWriter::responseField(answer, "DESTINATION"),
                   method == "MOVE", record);
    }
    else
    {
        response.setKeepAlive(false);
        AnswerWriter::sendText(context, response, 501, "Not Implemented", record);
    }
}

} // namespace Net
} // namespace Mavrin
