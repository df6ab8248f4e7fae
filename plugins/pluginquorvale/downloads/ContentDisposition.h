#ifndef MAVRIN_QUORVALE_CONTENTDISPOSITION_H
#define MAVRIN_QUORVALE_CONTENTDISPOSITION_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The "Content-Disposition" value of a file send, always one header line
// with the name as one parameter whatever bytes it holds.
class ContentDisposition
{
public:
    // type is "attachment" or "inline". With extended true (the request
    // named its user agent) the value carries an ASCII fallback and the name
    // itself as UTF-8 (RFC 6266 and 5987):
    //   attachment; filename="<fallback>"; filename*=UTF-8''<percent-encoded>
    // otherwise the plain quoted form: attachment; filename="<name>".
    static std::string make(const std::string& type, const std::string& name, bool extended);

    // A name inside a quoted header parameter: control characters removed,
    // a double quote or a backslash escaped with a backslash.
    static std::string quoted(const std::string& name);
    // The ASCII stand-in of a name for agents that ignore filename*: every
    // character outside printable ASCII becomes "_", then quoted.
    static std::string asciiFallback(const std::string& name);
    // RFC 5987 value characters: letters, digits and "!#$&+-.^_`|~" stay,
    // every other byte becomes %XX.
    static std::string percentEncoded(const std::string& name);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
