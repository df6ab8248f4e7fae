#include "shares/ShareValidity.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>

namespace Mavrin {
namespace Quorvale {

namespace {

ShareValidity::Clock& clock()
{
    static ShareValidity::Clock current;
    return current;
}

} // namespace

bool ShareValidity::hasExpired(const std::string& validity, const Poco::Timestamp& now)
{
    if (validity.empty())
        return false;
    int zone = 0;
    // The stored text carries no zone: it is UTC whatever the parser reads.
    const Poco::DateTime until = Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, validity, zone);
    return until.timestamp() < now;
}

Poco::Timestamp ShareValidity::now()
{
    const Clock& current = clock();
    return current ? current() : Poco::Timestamp();
}

void ShareValidity::setClock(const Clock& replacement)
{
    clock() = replacement;
}

} // namespace Quorvale
} // namespace Mavrin
