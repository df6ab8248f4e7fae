#ifndef MAVRIN_API_PRIVATEFILE_H
#define MAVRIN_API_PRIVATEFILE_H

#include <string>

namespace Mavrin {
namespace API {

// Files that only the owner of the process may read: secrets, password
// records and the first-start password. Writes go to a temporary file
// (mode 0600) that is synced and renamed over the target, so a reader never
// sees half a secret.
class PrivateFile
{
public:
    // APPROOT/profile/core, created (mode 0700) with its parents when missing.
    // Throws Poco::FileException when it cannot be made.
    static std::string coreDir();
    // False when the file does not exist or cannot be read.
    static bool read(const std::string& path, std::string& content);
    // Throws Poco::FileException on failure; nothing half-written stays.
    static void write(const std::string& path, const std::string& content);
    // Makes an existing file readable by its owner only.
    static void restrict(const std::string& path);
};

} // namespace API
} // namespace Mavrin

#endif
