/*
 * Supplies the plug-in's product name and website, each taken from customisation with a fallback,
 * and the fixed URL roots under which the plug-in's pages are served. It also splits a
 * slash-separated path at its first slash.
 */
#include "support/Product.h"

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/VariantField.h"
#include "Mavrin/System/CustomizationManager.h"
#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace Quorvale {

std::string getProductName()
{
    boost::shared_ptr<Mavrin::Data::VariantField> value =
        Mavrin::CustomizationManager()->getCustomizationValue("PRODUCT_NAME");
    // A null pointer and a null field both fall through to the built-in name.
    if (value && !value->isNull())
        return value->getString();
    return "myzorvik Cloud";
}

std::string getProductWebsite()
{
    boost::shared_ptr<Mavrin::Data::VariantField> value =
        Mavrin::CustomizationManager()->getCustomizationValue("PRODUCT_WEBSITE_URL");
    if (value && !value->isNull())
        return value->getString();
    return Mavrin::Settings().getString("QuorvaleProductWebsite", "https://www.myzorvik.example/");
}

std::string baseURL()
{
    return "/app/quorvalepro";
}

std::string shareURL()
{
    return baseURL() + "/share/";
}

void splitIntoParts(const std::string& text, std::string& first, std::string& rest)
{
    const std::string::size_type slash = text.find('/');
    if (slash == std::string::npos)
    {
        // rest is not cleared here, so a caller that needs it empty must pass it in empty.
        first = text;
        return;
    }
    first = text.substr(0, slash);
    // For example, "docs/a/b" gives "docs" and "a/b", and "docs/" gives "docs" and an empty rest.
    rest = text.substr(slash + 1);
}

} // namespace Quorvale
} // namespace Mavrin
