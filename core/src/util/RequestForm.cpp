/*
 * Fills a Poco HTMLForm from a request's URL query or raw body by wrapping the text in a GET
 * request, so both parse as a query string. toNumber turns form text into an int, clamping values
 * out of range.
 */
#include "Mavrin/Util/RequestForm.h"

#include <climits>
#include <cstdlib>

#include <Poco/Net/HTTPRequest.h>

#include "Mavrin/HostConstants.h"

namespace Mavrin {
namespace Util {
namespace RequestForm {

void fromQuery(boost::shared_ptr<Mavrin::Data::Message>& request, Poco::Net::HTMLForm& form)
{
    const Mavrin::Data::VariantField& query = (*request)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_REQUEST_QUERY];
    // A request without a query carries the null field, whose text form would be "false".
    fromText(query.isNull() ? std::string() : query.getString(), form);
}

void fromBody(const boost::shared_ptr<Mavrin::Data::Message>& request, Poco::Net::HTMLForm& form)
{
    const char* bytes = request->getRawData();
    std::string body;
    // A request without raw data gives an empty body, so the form gets no fields.
    if (bytes)
        body.assign(bytes, static_cast<std::size_t>(request->getRawDataLen()));
    fromText(body, form);
}

void fromText(const std::string& text, Poco::Net::HTMLForm& form)
{
    // The "/form" path only carries the text; HTMLForm reads the fields of a GET request from its
    // query part.
    Poco::Net::HTTPRequest formRequest(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + text);
    form.load(formRequest);
}

int toNumber(const std::string& text)
{
    // strtoll reads leading digits and gives 0 when there are none, e.g. "42abc" gives 42, while
    // "3000000000" is clamped to INT_MAX.
    long long value = std::strtoll(text.c_str(), 0, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace RequestForm
} // namespace Util
} // namespace Mavrin
