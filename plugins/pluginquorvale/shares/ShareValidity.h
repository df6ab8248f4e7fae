#ifndef MAVRIN_QUORVALE_SHAREVALIDITY_H
#define MAVRIN_QUORVALE_SHAREVALIDITY_H

#include <functional>
#include <string>

#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Quorvale {

// The expiry of a share: its validity text read as a UTC time in Poco's
// sortable format ("2012-03-01 18:00:00"), compared with the current time at
// the clock's full resolution. The clock is the system's unless a test sets
// one.
class ShareValidity
{
public:
    typedef std::function<Poco::Timestamp()> Clock;

    // True when validity is not empty and lies before now; a validity equal
    // to now has not expired. Throws Poco::SyntaxException for a text that
    // does not parse.
    static bool hasExpired(const std::string& validity, const Poco::Timestamp& now);
    static Poco::Timestamp now();
    // An empty clock restores the system clock.
    static void setClock(const Clock& clock);
};

} // namespace Quorvale
} // namespace Mavrin

#endif
