#ifndef MAVRIN_API_PASSWORDHASH_H
#define MAVRIN_API_PASSWORDHASH_H

#include <cstddef>
#include <string>

namespace Mavrin {
namespace API {

// Salted PBKDF2-SHA256 password records ("pbkdf2-sha256$ITERATIONS$SALTHEX$HASHHEX")
// and the small cryptographic helpers the core's credentials share. The work
// factor comes from the setting PasswordHashIterations (100000) and is kept in
// each record, so changing the setting never invalidates stored passwords.
// Successful checks are remembered for a few minutes in memory (as a keyed
// digest, never the password) so that Basic credentials sent with every
// request do not pay the full derivation each time; failures are never remembered.
class PasswordHash
{
public:
    static std::string hash(const std::string& password);
    // At most derivationSlots() derivations run at once in the process; the
    // others wait for a slot.
    static bool verify(const std::string& password, const std::string& record);
    // True when a recent check found this password right for this record; never derives.
    static bool isRemembered(const std::string& password, const std::string& record);

    // The number of cores (at least 1).
    static unsigned derivationSlots();
    // The most derivations that ran at once since the last reset.
    static unsigned peakDerivations();
    static void resetPeakDerivations();

    static bool constantTimeEquals(const std::string& a, const std::string& b);
    // Bytes from the system's random source; throws Poco::IOException when it cannot be read.
    static std::string randomBytes(std::size_t count);
    // A random password of letters and digits (no look-alikes).
    static std::string randomPassword(std::size_t length);
    static std::string hmacSha256(const std::string& key, const std::string& text);
    static std::string toHex(const std::string& bytes);
    // Empty when text is not an even-length run of hex digits.
    static std::string fromHex(const std::string& text);

    // For tests: forgets every remembered check.
    static void clearVerifiedCache();
};

} // namespace API
} // namespace Mavrin

#endif
