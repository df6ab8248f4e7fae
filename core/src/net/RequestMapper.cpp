/*
 * Splits a request target into path, query and a fragment flag, and routes
 * /app/<plugin>/<operation> and /core/<operation> with their names percent-decoded. It also
 * answers questions about operation names and query values. Splitting on '/' happens before
 * decoding, so an encoded %2F stays inside a plug-in or operation name.
 */
#include "net/RequestMapper.h"

#include <cctype>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/NameValueCollection.h>

#include "Mavrin/Util/RequestForm.h"

namespace Mavrin {
namespace Net {
namespace RequestMapper {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool percentDecode(const std::string& text, std::string& decoded)
{
    decoded.clear();
    decoded.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '%')
        {
            // A '%' needs two hex digits after it: "%4" at the end or "%zz" fails the whole
            // decode, leaving decoded partly filled.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // A NUL, whether literal or from %00, fails the decode.
        if (c == '\0')
            return false;
        decoded += c;
    }
    return true;
}

RequestTarget parseTarget(const std::string& uri)
{
    RequestTarget target;
    std::string path = uri;
    // The fragment is cut before the query, so a '?' after '#' is never taken as a query.
    const std::string::size_type fragment = path.find('#');
    if (fragment != std::string::npos)
    {
        target.fragment = true;
        path.erase(fragment);
    }
    const std::string::size_type question = path.find('?');
    if (question != std::string::npos)
    {
        target.query = path.substr(question + 1);
        path.erase(question);
    }
    // Absolute form (a proxy-style request line): keep only the path.
    if (startsWith(path, "http://") || startsWith(path, "https://"))
    {
        const std::string::size_type slash = path.find('/', path.find("//") + 2);
        path = slash == std::string::npos ? std::string("/") : path.substr(slash);
    }
    target.rawPath = path;

    if (path == "/app" || startsWith(path, "/app/"))
    {
        target.isApp = true;
        // Example: "/app/photos/list%20all" gives plugin "photos" and operation "list all", while
        // "/app" and "/app/" give an empty plugin.
        const std::string rest = path.size() > 5 ? path.substr(5) : std::string();
        const std::string::size_type slash = rest.find('/');
        const std::string rawPlugin = rest.substr(0, slash);
        const std::string rawOperation = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        if (!percentDecode(rawPlugin, target.plugin) || !percentDecode(rawOperation, target.operation))
            target.badEscape = true;
    }
    else if (startsWith(path, "/core/"))
    {
        target.isCore = true;
        // Everything after "/core/", slashes included, is the operation.
        if (!percentDecode(path.substr(6), target.operation))
            target.badEscape = true;
    }
    return target;
}

bool isInternalOperation(const std::string& operation)
{
    if (operation == "imageprecache")
        return true;
    // The core's own messages are upper-case words (TIMER, START_UPLOAD,
    // SEND_FILE_COMPLETE, GETFILE, ...); no web operation is spelled so.
    bool hasLetter = false;
    // Only A-Z, 0-9 and '_' pass, and at least one letter is needed: "SEND_FILE_COMPLETE" and
    // "GET2" are internal, while "getfile" and "_1" are not.
    for (char c : operation)
    {
        if (c >= 'A' && c <= 'Z')
            hasLetter = true;
        else if (!(c >= '0' && c <= '9') && c != '_')
            return false;
    }
    return hasLetter;
}

bool isShareAddress(const std::string& operation)
{
    return operation == "share" || startsWith(operation, "share/");
}

std::string queryValue(const std::string& query, const std::string& key)
{
    try
    {
        Poco::Net::HTMLForm form;
        Mavrin::Util::RequestForm::fromText(query, form);
        return form.get(key, "");
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}
} // namespace RequestMapper
} // namespace Net
} // namespace Mavrin
