/*
 * Keeps the process-wide WebDAV lock table: one vector of DavLock guarded by one mutex, which
 * every public method takes before it looks at or changes the vector. Every method except
 * removeTree first prunes expired entries, so lookups see only live locks, and they hand back
 * copies rather than references into the vector. Paths are compared after normalized strips
 * trailing slashes, and inside matches whole path components. add issues the token and clamps the
 * timeout, then checks for overlap and inserts while holding the mutex throughout. refresh and
 * remove find a lock by token plus coverage of the path, and only the principal who took it may
 * use it.
 */
#include "net/DavLocks.h"

#include <algorithm>

#include <Poco/UUIDGenerator.h>

namespace Mavrin {
namespace Net {

DavLocks& DavLocks::instance()
{
    // A function-local static is built once, on first use; since C++11 that first construction is
    // safe to race.
    static DavLocks locks;
    return locks;
}

std::string DavLocks::normalized(const std::string& path)
{
    std::string::size_type end = path.size();
    // The end > 1 guard keeps a lone "/": "/a/b//" becomes "/a/b", while "/" stays "/".
    while (end > 1 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

bool DavLocks::inside(const std::string& path, const std::string& folder, bool orSame)
{
    if (path == folder)
        return orSame;
    if (folder == "/")
        return path.size() > 1 && path[0] == '/';
    // The byte after the prefix must be '/', so "/ab" is not inside "/a" but "/a/b" is.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

void DavLocks::prune()
{
    // The caller must already hold m_mutex; a lock whose expiry is exactly now counts as gone.
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    m_locks.erase(std::remove_if(m_locks.begin(), m_locks.end(),
                                 [now](const DavLock& lock) { return lock.expires <= now; }),
                  m_locks.end());
}

std::vector<DavLock> DavLocks::covering(const std::string& path)
{
    const std::string key = normalized(path);
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    std::vector<DavLock> found;
    // A depth-0 lock on a parent does not cover its members; only an infinite one rooted above the
    // path does.
    for (const DavLock& lock : m_locks)
        if (lock.path == key || (lock.infinite && inside(key, lock.path, false)))
            found.push_back(lock);
    return found;
}

std::vector<DavLock> DavLocks::below(const std::string& path)
{
    const std::string key = normalized(path);
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    std::vector<DavLock> found;
    // Strictly below: a lock rooted at the path itself is not returned.
    for (const DavLock& lock : m_locks)
        if (inside(lock.path, key, false))
            found.push_back(lock);
    return found;
}

std::vector<DavLock> DavLocks::current()
{
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    return m_locks;
}

bool DavLocks::conflicts(const std::string& path, bool exclusive, bool infinite)
{
    const std::string key = normalized(path);
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    for (const DavLock& lock : m_locks)
    {
        // The three cases are the same root, a held infinite lock above, or the new infinite lock
        // reaching over a held one. Shared locks never clash with each other. For example, a held
        // shared infinite lock on /a and a new exclusive depth-0 lock on /a/b conflict.
        const bool overlaps = lock.path == key || (lock.infinite && inside(key, lock.path, false)) ||
                              (infinite && inside(lock.path, key, false));
        if (overlaps && (exclusive || lock.exclusive))
            return true;
    }
    return false;
}

bool DavLocks::add(DavLock& lock)
{
    // These fields are written into the caller's lock even when add then returns false. The
    // timeout is clamped to 1..MAX_SECONDS, so 0 becomes 1 and 10^9 becomes 604800.
    lock.path = normalized(lock.path);
    lock.token = "opaquelocktoken:" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    lock.seconds = std::max(1L, std::min(lock.seconds, MAX_SECONDS));
    lock.expires = std::chrono::steady_clock::now() + std::chrono::seconds(lock.seconds);
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    for (const DavLock& held : m_locks)
    {
        // This is the same overlap rule as conflicts, run under the same mutex hold as the
        // push_back, so no other add can slip in between the check and the insert.
        const bool overlaps = held.path == lock.path || (held.infinite && inside(lock.path, held.path, false)) ||
                              (lock.infinite && inside(held.path, lock.path, false));
        if (overlaps && (lock.exclusive || held.exclusive))
            return false;
    }
    m_locks.push_back(lock);
    return true;
}

bool DavLocks::refresh(const std::string& token, const std::string& principal, const std::string& path,
                       long seconds, DavLock& lock)
{
    const std::string key = normalized(path);
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    for (DavLock& held : m_locks)
        if (held.token == token && held.principal == principal &&
            (held.path == key || (held.infinite && inside(key, held.path, false))))
        {
            held.seconds = std::max(1L, std::min(seconds, MAX_SECONDS));
            held.expires = std::chrono::steady_clock::now() + std::chrono::seconds(held.seconds);
            lock = held;
            return true;
        }
    return false;
}

DavLocks::Release DavLocks::remove(const std::string& token, const std::string& principal, const std::string& path)
{
    const std::string key = normalized(path);
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    for (std::vector<DavLock>::iterator it = m_locks.begin(); it != m_locks.end(); ++it)
        if (it->token == token && (it->path == key || (it->infinite && inside(key, it->path, false))))
        {
            // The principal is checked only after the token and path match, which lets the caller
            // tell NOT_YOURS apart from NOT_HELD.
            if (it->principal != principal)
                return NOT_YOURS;
            m_locks.erase(it);
            return RELEASED;
        }
    return NOT_HELD;
}

void DavLocks::removeTree(const std::string& path)
{
    const std::string key = normalized(path);
    Poco::FastMutex::ScopedLock guard(m_mutex);
    // With orSame true, the lock rooted at the path itself goes too. This method does not prune
    // first.
    m_locks.erase(std::remove_if(m_locks.begin(), m_locks.end(),
                                 [&key](const DavLock& lock) { return inside(lock.path, key, true); }),
                  m_locks.end());
}

bool DavLocks::exists(const std::string& token, const std::string& principal)
{
    Poco::FastMutex::ScopedLock guard(m_mutex);
    prune();
    for (const DavLock& lock : m_locks)
        if (lock.token == token && lock.principal == principal)
            return true;
    return false;
}

} // namespace Net
} // namespace Mavrin
