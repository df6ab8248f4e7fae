#include "net/WebDAVHandler.h"

#include <sys/stat.h>

#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>

#include "Mavrin/Util/Util.h"
#include "net/AnswerWriter.h"
#include "net/DavHandlerParts.h"
#include "net/FrontContext.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {
namespace Dav {

using Mavrin::Data::Message;
using AnswerWriter::hasResponseField;
using AnswerWriter::headerSafe;
using AnswerWriter::responseField;

Poco::Logger& logger()
{
    return Poco::Logger::get("WebDAV");
}

const std::string& reason(int status)
{
    return Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
}

Reply text(int status, const std::string& body)
{
    // A bare 413 keeps the name its body has always said; the status line says Poco's older one.
    const std::string said = !body.empty() || status < 400 ? body
                             : status == 413                 ? std::string("Payload Too Large\n")
                                                             : reason(status) + "\n";
    return AnswerWriter::text(status, said, said.empty() ? "" : "text/plain; charset=utf-8");
}

Reply xml(int status, const std::string& body)
{
    return AnswerWriter::text(status, body, XML_TYPE);
}

std::string header(const DavRequest& request, const char* name)
{
    std::map<std::string, std::string>::const_iterator it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

bool hasHeader(const DavRequest& request, const char* name)
{
    return request.headers.count(name) > 0;
}

std::string trimmed(const std::string& path)
{
    return DavLocks::normalized(path);
}

std::string parentOf(const std::string& path)
{
    const std::string clean = trimmed(path);
    const std::string::size_type slash = clean.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return clean.substr(0, slash);
}

std::string lastName(const std::string& path)
{
    const std::string clean = trimmed(path);
    const std::string::size_type slash = clean.rfind('/');
    return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// Percent-encodes a decoded path for an href: the unreserved bytes of
// RFC 3986 and the separator "/" stay; every other byte is escaped, so any
// name on disk, whatever its bytes, gives an href of plain ASCII.
void appendEncoded(std::string& out, const std::string& path)
{
    static const char* const HEX = "0123456789ABCDEF";
    for (unsigned char c : path)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/')
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}

std::string encoded(const std::string& path)
{
    std::string out;
    out.reserve(path.size() + 16);
    appendEncoded(out, path);
    return out;
}

bool hasHiddenPart(const std::string& path)
{
    return Mavrin::Util::hasHiddenPart(path);
}

// A name a request gives an item (PUT, MKCOL, LOCK, a Destination): the name
// rule of every way in. Hidden names are answered before this is asked.
bool isAcceptedName(const std::string& name)
{
    return Mavrin::Util::judgeNewName(name) != Mavrin::Util::NAME_INVALID;
}

Reply refusedName()
{
    return text(400, "A name must be UTF-8 of at most 255 bytes, without control characters or \"\\\".\n");
}

void splitShareOperation(const std::string& operation, std::string& share, std::string& rest)
{
    const std::string relative = operation.size() > 6 ? operation.substr(6) : std::string();
    const std::string::size_type slash = relative.find('/');
    share = relative.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : relative.substr(slash + 1);
}

bool isShareRoot(const std::string& operation)
{
    std::string share;
    std::string rest;
    splitShareOperation(operation, share, rest);
    return rest.find_first_not_of('/') == std::string::npos;
}

int readBody(DavBody& body, long long limit, std::string& out)
{
    out.clear();
    if (!body.present())
        return 0;
    if (body.length() > limit)
        return 413;
    char buffer[16384];
    while (true)
    {
        const long got = body.read(buffer, sizeof(buffer));
        if (got == 0)
            return 0;
        if (got < 0)
            return 400;
        if (static_cast<long long>(out.size()) + got > limit)
            return 413;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

Reply refusedBody(const std::string& content, const std::string& element)
{
    if (DavXml::nesting(content) > DavXml::MAX_DEPTH)
        return text(400, "The body nests deeper than " + std::to_string(DavXml::MAX_DEPTH) + " elements.\n");
    return text(400, "The body is not a well-formed " + element + " element.\n");
}

Verdict verdictOf(Exchange::Outcome outcome, const boost::shared_ptr<Message>& answer)
{
    Verdict verdict;
    verdict.outcome = outcome;
    verdict.answer = answer;
    if (verdict.outcome != Exchange::ANSWERED || hasResponseField(verdict.answer, "AUTHENTICATION_REALM"))
        return verdict;
    verdict.allow = responseField(verdict.answer, "ALLOW") == "1";
    verdict.allowWrite = verdict.allow && responseField(verdict.answer, "ALLOW_WRITE") == "1";
    verdict.path = responseField(verdict.answer, "DIRNAME");
    if (!verdict.path.empty())
        verdict.path = trimmed(Mavrin::Util::convertPathToNative(verdict.path));
    verdict.base = responseField(verdict.answer, "BASE");
    return verdict;
}

Verdict ask(FrontContext& context, const boost::shared_ptr<Message>& check)
{
    boost::shared_ptr<Message> answer;
    const Exchange::Outcome outcome = context.run(check, answer);
    return verdictOf(outcome, answer);
}

bool unanswered(const DavRequest& request, const Verdict& verdict, Reply& response)
{
    switch (verdict.outcome)
    {
    case Exchange::ANSWERED: break;
    case Exchange::SILENT: response = AnswerWriter::unanswered(request.method, request.target); return true;
    case Exchange::TIMED_OUT: response = text(504, "The request was not answered in time.\n"); return true;
    default:
        response = text(503, "The server is stopping.\n");
        response.close = true;
        return true;
    }
    if (!hasResponseField(verdict.answer, "AUTHENTICATION_REALM"))
        return false;
    // Quotes and backslashes are dropped from the realm, not escaped, as clients have always been shown it.
    static const std::string UNQUOTED = "\"\\";
    const char* body = verdict.answer->getRawData();
    const std::string page = body ? std::string(body, static_cast<std::size_t>(verdict.answer->getRawDataLen()))
                                  : std::string();
    std::string contentType = headerSafe(responseField(verdict.answer, "Content-Type"), UNQUOTED);
    if (contentType.empty() && !page.empty())
        contentType = "text/html; charset=utf-8";
    response = AnswerWriter::text(401, page, contentType);
    response.set("WWW-Authenticate", "Basic realm=\"" +
                                         headerSafe(responseField(verdict.answer, "AUTHENTICATION_REALM"), UNQUOTED) +
                                         "\", charset=\"UTF-8\"");
    return true;
}

std::string hrefFor(const std::string& decoded, bool folder)
{
    std::string out = encoded(decoded);
    if (folder && (out.empty() || out.back() != '/'))
        out += '/';
    return out;
}

bool addressPath(const std::string& address, std::string& host, std::string& path)
{
    std::string rest = address;
    host.clear();
    const std::string::size_type scheme = rest.find("://");
    if (scheme != std::string::npos && rest.find('/') > scheme)
    {
        const std::string::size_type start = scheme + 3;
        const std::string::size_type slash = rest.find('/', start);
        host = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/')
        return false;
    const std::string::size_type end = rest.find_first_of("?#");
    if (end != std::string::npos)
        rest.erase(end);
    return RequestMapper::percentDecode(rest, path);
}

std::string hrefOfPath(const std::string& base, const std::string& baseHref, const std::string& path)
{
    if (path == base)
        return baseHref;
    if (DavLocks::inside(path, base, false))
        return baseHref + path.substr(base.size());
    return baseHref;
}

namespace {

// An unread body up to this size is read away so the connection can go on.
const long long DRAIN_LIMIT = 1024 * 1024;

// Who sends the request, as a lock remembers its taker: the owner, or a guest
// by the name of the credentials the plug-in checked before any write.
std::string principalOf(const DavRequest& request)
{
    if (request.check->getAuthRole() == Mavrin::Data::AuthKey::ROLE_OWNER)
        return "owner";
    std::string name = request.check->getAuthUser();
    if (name.empty())
    {
        Message::RowMap::const_iterator row = request.check->rows().find("HTTPRequest");
        if (row != request.check->rows().end())
        {
            Mavrin::Data::VariantRow::FieldMap::const_iterator info = row->second.fields().find("CRED_INFO");
            if (info != row->second.fields().end())
                name = info->second.getString().substr(0, info->second.getString().find(':'));
        }
    }
    return name.empty() ? std::string() : "guest:" + name;
}

// A method the handler serves: whether the plug-in must let the request write, and what runs it.
struct Method
{
    const char* name;
    bool writes;
    Reply (*run)(Job&);
};

// COPY writes only at its destination, which is asked about on its own.
const Method METHODS[] = {
    {"OPTIONS", false, options}, {"PROPFIND", false, propfind}, {"PROPPATCH", true, proppatch},
    {"MKCOL", true, mkcol},      {"PUT", true, put},            {"DELETE", true, remove},
    {"COPY", false, copy},       {"MOVE", true, move},          {"LOCK", true, lock},
    {"UNLOCK", true, unlock},
};

const Method* methodNamed(const std::string& name)
{
    for (const Method& method : METHODS)
        if (name == method.name)
            return &method;
    return nullptr;
}

bool takesDestination(const std::string& method)
{
    return method == "COPY" || method == "MOVE";
}

// The body left unread is read away when small; else the connection ends with the response.
void settleBody(Job& job, Reply& response)
{
    if (job.bodyRead || !job.body.present())
        return;
    const long long length = job.body.length();
    if (length < 0 || length > DRAIN_LIMIT)
    {
        response.close = true;
        return;
    }
    char buffer[16384];
    long long left = length;
    while (left > 0)
    {
        const long got = job.body.read(buffer, sizeof(buffer));
        if (got <= 0)
        {
            response.close = true;
            return;
        }
        left -= got;
    }
}

Reply perform(Job& job, const Method& method)
{
    // The share's own folder stays: neither removed nor moved away nor replaced.
    if ((job.request.method == "DELETE" || job.request.method == "MOVE") && job.atShareRoot)
        return text(403, "The share's folder cannot be removed.\n");
    Reply refusal;
    if (takesDestination(job.request.method) && !resolveDestination(job, refusal))
        return refusal;
    if (!readConditions(job))
        return text(400, "The If header is malformed.\n");
    return method.run(job);
}

} // namespace
} // namespace Dav

namespace {

// The plug-in check of the request: its method, and the destination of a COPY or MOVE.
boost::shared_ptr<Mavrin::Data::Message> checkOf(const DavRequest& request)
{
    const boost::shared_ptr<Mavrin::Data::Message> check(new Mavrin::Data::Message(*request.check));
    Mavrin::Data::VariantRow& row = (*check)["HTTPRequest"];
    row["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(request.method);
    if (Dav::takesDestination(request.method) && Dav::hasHeader(request, "destination"))
    {
        std::string host;
        std::string path;
        if (Dav::addressPath(Dav::header(request, "destination"), host, path))
            row["DESTINATION"] = Mavrin::Data::VariantField(path);
    }
    return check;
}

} // namespace

bool WebDAVHandler::admit(FrontContext& context, DavRequest& request, Reply& refusal)
{
    using namespace Dav;
    const Method* known = methodNamed(request.method);
    if (!request.check || !known)
        return true;
    const Verdict verdict = ask(context, checkOf(request));
    // Nothing of the body is read: the connection cannot carry another request.
    if (unanswered(request, verdict, refusal))
    {
        refusal.close = true;
        return false;
    }
    const bool writes = known->writes;
    if (!verdict.allow || verdict.path.empty() || (writes && !verdict.allowWrite))
    {
        refusal = text(403);
        refusal.close = true;
        return false;
    }
    // A name no file system keeps is the request's fault; the path rule would fail on it too.
    if ((request.method == "PUT" || request.method == "MKCOL") && isTooLongName(lastName(request.target.operation)))
    {
        refusal = text(400, LONG_NAME);
        refusal.close = true;
        return false;
    }
    if (!Mavrin::Util::isAllowedPath(verdict.path, writes, true))
    {
        refusal = text(403);
        refusal.close = true;
        return false;
    }
    request.admitted = verdict.answer;
    return true;
}

Reply WebDAVHandler::serve(FrontContext& context, const DavRequest& request, DavBody& body)
{
    using namespace Dav;
    Job job(context, request, body);
    Reply response;
    const std::string& method = request.method;
    const Method* known = methodNamed(method);
    if (!request.check || !known)
    {
        response = text(501, "Not Implemented\n");
        settleBody(job, response);
        return response;
    }

    const Verdict verdict = request.admitted ? verdictOf(Exchange::ANSWERED, request.admitted)
                                             : ask(context, checkOf(request));
    if (unanswered(request, verdict, response))
    {
        if (method == "PUT")
            response.close = body.present();
        settleBody(job, response);
        return response;
    }
    const bool writes = known->writes;
    // A name no file system keeps is the request's fault, whatever the rights.
    if ((method == "PUT" || method == "MKCOL") && isTooLongName(lastName(request.target.operation)))
    {
        response = text(400, LONG_NAME);
        response.close = body.present();
        return response;
    }
    const auto forbidden = [&] {
        response = text(403);
        // Nothing of the body is read: the connection cannot carry another request.
        response.close = body.present();
        return response;
    };
    if (!verdict.allow || verdict.path.empty() || (writes && !verdict.allowWrite))
        return forbidden();
    std::string rest;
    splitShareOperation(request.target.operation, job.shareName, rest);
    // PUT and MKCOL name what they write; a LOCK only when it makes the file.
    struct stat existing;
    const bool names = (method == "PUT" || method == "MKCOL" ||
                        (method == "LOCK" && ::lstat(verdict.path.c_str(), &existing) != 0)) &&
                       rest.find_first_not_of('/') != std::string::npos;
    const std::string name = lastName(rest);
    // A name no file system takes (too long) fails the path rule too: it is answered as the name it is.
    if (!Mavrin::Util::isAllowedPath(verdict.path, writes, true) && !(names && !isAcceptedName(name)))
        return forbidden();
    // A hidden name is refused as such where a client would make it; elsewhere it does not exist.
    bool refused = true;
    if (names && method != "LOCK" && name[0] == '.')
        response = text(403, HIDDEN_NAME);
    else if (hasHiddenPart(rest))
        response = text(404);
    else if (names && !isAcceptedName(name))
        response = refusedName();
    else
        refused = false;
    if (refused)
    {
        settleBody(job, response);
        return response;
    }
    job.atShareRoot = rest.find_first_not_of('/') == std::string::npos;
    job.principal = principalOf(request);
    job.path = verdict.path;
    job.href = trimmed(verdict.base.empty() ? "/app/" + request.target.plugin + "/" + request.target.operation
                                            : verdict.base);
    try
    {
        response = perform(job, *known);
    }
    catch (const std::exception& e)
    {
        logger().error("WebDAV " + method + " " + job.path + ": " + e.what());
        response = text(500);
    }
    settleBody(job, response);
    return response;
}

} // namespace Net
} // namespace Mavrin
