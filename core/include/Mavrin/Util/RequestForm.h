#ifndef MAVRIN_UTIL_REQUESTFORM_H
#define MAVRIN_UTIL_REQUESTFORM_H

#include <string>

#include <boost/shared_ptr.hpp>

#include <Poco/Net/HTMLForm.h>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace Util {

// Reading the named parameters of a request: the query text (field
// "HTTPRequest" of row "HTTPRequest") or the raw body, each parsed as the
// query of "GET /form?<text>". A malformed escape throws Poco::SyntaxException.
namespace RequestForm {

void fromQuery(boost::shared_ptr<Mavrin::Data::Message>& request, Poco::Net::HTMLForm& form);
void fromBody(const boost::shared_ptr<Mavrin::Data::Message>& request, Poco::Net::HTMLForm& form);
void fromText(const std::string& text, Poco::Net::HTMLForm& form);

// The text read like strtol with base 10 into a signed 32-bit int: leading
// blanks and a sign accepted, digits up to the first other character, no
// digits 0, out of range clamped.
int toNumber(const std::string& text);

} // namespace RequestForm
} // namespace Util
} // namespace Mavrin

#endif
