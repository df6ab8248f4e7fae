#ifndef MAVRIN_QUORVALE_PRODUCT_H
#define MAVRIN_QUORVALE_PRODUCT_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The customisation value "PRODUCT_NAME", else "myzorvik Cloud".
std::string getProductName();
// The customisation value "PRODUCT_WEBSITE_URL", else the setting
// "QuorvaleProductWebsite" (with a built-in default address).
std::string getProductWebsite();
// "/app/quorvalepro" and "/app/quorvalepro/share/".
std::string baseURL();
std::string shareURL();
// first = text before the first "/", rest = text after it; without "/",
// first = text and rest is left as it was.
void splitIntoParts(const std::string& text, std::string& first, std::string& rest);

} // namespace Quorvale
} // namespace Mavrin

#endif
