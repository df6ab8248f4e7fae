#ifndef MAVRIN_UTIL_TEMPFILERECORD_H
#define MAVRIN_UTIL_TEMPFILERECORD_H

#include <set>
#include <string>

#include <Poco/Mutex.h>

namespace Mavrin {
namespace Util {

// The temporary files being written, kept in a small file in the core's
// profile folder, so that the next start removes what a killed process left
// without scanning any storage. A path is recorded (and synced) before its
// file is created and struck off once the file is renamed or removed.
class TempFileRecord
{
public:
    // The record of the running core: "temporary-files" in profile/core/.
    static TempFileRecord& instance();
    // Removes every temporary file the record still lists, then empties it.
    // Called once when the front starts, before any upload can run.
    static void cleanAtStart();

    // A record in recordFile (tests; the core uses instance()).
    explicit TempFileRecord(const std::string& recordFile);

    // False when the record could not be written; the caller then should not
    // create the file, as a crash would leave it behind unnoticed.
    bool add(const std::string& path);
    void remove(const std::string& path);
    // Removes the listed leftovers; returns how many files were removed.
    int clean();

    const std::string& file() const { return m_file; }

private:
    bool append(char mark, const std::string& path, bool sync);

    const std::string m_file;
    Poco::FastMutex m_mutex;
    std::set<std::string> m_open;
};

} // namespace Util
} // namespace Mavrin

#endif
