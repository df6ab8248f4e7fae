#ifndef MAVRIN_NET_DAVLOCKS_H
#define MAVRIN_NET_DAVLOCKS_H

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <Poco/Mutex.h>

namespace Mavrin {
namespace Net {

// One write lock on a resource (native path) and, when infinite, everything below it.
struct DavLock
{
    std::string token; // "opaquelocktoken:<uuid>"
    std::string path;  // native path of the lock root, no trailing "/"
    std::string href;  // address of the lock root as the client named it
    std::string owner; // the owner element's content as XML text
    bool exclusive = true;
    bool infinite = false;
    long seconds = 0; // the granted timeout
    std::chrono::steady_clock::time_point expires;
};

// The WebDAV lock table. Locks live in memory: a restart releases them all,
// as a timeout would. Expired locks are dropped on every look.
class DavLocks
{
public:
    static DavLocks& instance();

    static constexpr long MAX_SECONDS = 7 * 24 * 3600;

    // Locks on path itself or, infinite, on a folder above it.
    std::vector<DavLock> covering(const std::string& path);
    // Locks rooted strictly below path.
    std::vector<DavLock> below(const std::string& path);
    // A new lock on path would conflict with one held (an exclusive one on
    // either side over the same resources).
    bool conflicts(const std::string& path, bool exclusive, bool infinite);
    // Adds the lock (token, expiry set here) unless it conflicts; false then.
    bool add(DavLock& lock);
    // The held lock with token that covers path: new timeout; false when none.
    bool refresh(const std::string& token, const std::string& path, long seconds, DavLock& lock);
    // Removes the lock with token when it covers path.
    bool remove(const std::string& token, const std::string& path);
    // Every lock rooted at path or below it goes (the resources went away).
    void removeTree(const std::string& path);
    bool exists(const std::string& token);

    static std::string normalized(const std::string& path);
    // True when path is inside folder (or is folder, with orSame).
    static bool inside(const std::string& path, const std::string& folder, bool orSame);

private:
    void prune();

    Poco::FastMutex m_mutex;
    std::vector<DavLock> m_locks;
};

} // namespace Net
} // namespace Mavrin

#endif
