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
    std::string principal; // who took it ("owner", "guest:<name>"); only they may use the token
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
    // Every lock held now.
    std::vector<DavLock> current();
    // A new lock on path would conflict with one held (an exclusive one on
    // either side over the same resources).
    bool conflicts(const std::string& path, bool exclusive, bool infinite);
    // Adds the lock (token, expiry set here) unless it conflicts; false then.
    bool add(DavLock& lock);
    // The lock with token that covers path, held by principal: new timeout; false when none.
    bool refresh(const std::string& token, const std::string& principal, const std::string& path, long seconds,
                 DavLock& lock);
    enum Release
    {
        RELEASED,
        NOT_HELD,  // no lock with token covers path
        NOT_YOURS  // the lock was taken by another principal
    };
    // Removes the lock with token when it covers path and principal took it.
    Release remove(const std::string& token, const std::string& principal, const std::string& path);
    // Every lock rooted at path or below it goes (the resources went away).
    void removeTree(const std::string& path);
    // A lock with token is held by principal.
    bool exists(const std::string& token, const std::string& principal);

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
