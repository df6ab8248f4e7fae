/*
 * Turns an HTTP Authorization header into a name and password, then decides whether a request is
 * anonymous, a guest, the owner, refused or locked. Wrong passwords are counted in AttemptsTracker
 * objects keyed by address and by address-plus-name, and a per-name budget limits how many
 * password checks of a guest name may fail or be in flight within a minute. check splits into
 * checkWithoutHash, which answers from quick lookups and may reserve budget, and checkHashed,
 * which compares the password and releases that reservation through endCheck. Both maps share
 * m_mutex and are pruned once they reach MAX_TRACKED_PEERS entries.
 */
#include "net/LoginGuard.h"

#include <sstream>

#include <Poco/Base64Decoder.h>
#include <Poco/String.h>

#include "Mavrin/API/GuestUserManager.h"
#include "Mavrin/API/ProfileManager.h"
#include "data/GuestUserStore.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::AuthKey;

namespace {

// Counters kept before unlocked ones are pruned; bounds the map under a
// flood of distinct addresses or names.
const std::size_t MAX_TRACKED_PEERS = 4096;

// Names whose full count of failures one address may spend before the
// address is locked for every name: a household's typos stay far below it,
// a guesser trying name after name reaches it soon.
const int NAMES_PER_ADDRESS = 4;

// Timestamp differences count in resolution() units, so this is sixty seconds in those units.
const Poco::Timestamp::TimeDiff MINUTE = 60 * Poco::Timestamp::resolution();

std::string nameKey(const std::string& peer, const std::string& name)
{
    // The NUL byte between address and name keeps every per-name key distinct from a bare address
    // key in the same tracker map.
    return peer + std::string(1, '\0') + name;
}

} // namespace

// Credentials stay absent unless the scheme is Basic (any case) and the decoded text has a colon;
// the name ends at the first colon, so "ann:pa:ss" gives name "ann" and password "pa:ss".
Credentials readCredentials(const std::string& authorization)
{
    Credentials credentials;
    const std::string header = Poco::trim(authorization);
    const std::string::size_type blank = header.find(' ');
    if (blank == std::string::npos || Poco::icompare(header.substr(0, blank), "Basic") != 0)
        return credentials;
    std::string decoded;
    try
    {
        std::istringstream encoded(Poco::trim(header.substr(blank + 1)));
        Poco::Base64Decoder decoder(encoded);
        char buffer[256];
        // The last short read fails yet still leaves its bytes in gcount(), so the loop also runs
        // once more while gcount() is above zero.
        while (decoder.read(buffer, sizeof(buffer)) || decoder.gcount() > 0)
        {
            decoded.append(buffer, static_cast<std::size_t>(decoder.gcount()));
            // Decoding stops past 4096 bytes, so an oversized header yields absent credentials
            // instead of a growing string.
            if (decoded.size() > 4096)
                return credentials;
        }
    }
    catch (const Poco::Exception&)
    {
        // Base64 that makes the decoder throw is treated like a missing header.
        return credentials;
    }
    const std::string::size_type colon = decoded.find(':');
    if (colon == std::string::npos)
        return credentials;
    credentials.present = true;
    credentials.scheme = "Basic";
    credentials.info = decoded;
    credentials.name = decoded.substr(0, colon);
    credentials.password = decoded.substr(colon + 1);
    return credentials;
}

LoginGuard::LoginGuard(int attempts, int windowSeconds, int lockSeconds)
    : LoginGuard(attempts, windowSeconds, lockSeconds, Clock())
{
}

// An empty Clock makes now() use the current system time.
LoginGuard::LoginGuard(int attempts, int windowSeconds, int lockSeconds, Clock clock)
    : m_attempts(attempts), m_window(windowSeconds), m_lock(lockSeconds), m_clock(clock)
{
}

AuthKey LoginGuard::anonymousKey()
{
    return AuthKey(AuthKey::SOURCE_WEB, AuthKey::ROLE_ANONYMOUS, 0, "");
}

AuthKey LoginGuard::coreKey()
{
    return AuthKey(AuthKey::SOURCE_FULL, AuthKey::ROLE_OWNER, 0, "");
}

LoginGuard::Verdict LoginGuard::check(const std::string& peer, const Credentials& credentials, AuthKey& key)
{
    const Verdict verdict = checkWithoutHash(peer, credentials, key);
    // Runs both phases in a row; only a NEEDS_HASH answer reaches the password comparison.
    return verdict == NEEDS_HASH ? checkHashed(peer, credentials, key) : verdict;
}

LoginGuard::Verdict LoginGuard::checkWithoutHash(const std::string& peer, const Credentials& credentials,
                                                 AuthKey& key)
{
    // Starting from the anonymous key means every answer except GUEST leaves the key anonymous.
    key = anonymousKey();
    if (!credentials.present)
        return ANONYMOUS;
    // A locked name learns nothing about the password, right or wrong.
    if (isLocked(peer, credentials.name))
        return LOCKED;
    if (credentials.name == Mavrin::API::ProfileManager::getOwnerName())
        return NEEDS_HASH;
    Mavrin::Data::GuestUserStore& guests = Mavrin::Data::GuestUserStore::instance();
    // A match here settles a guest without reserving budget or running the slower comparison.
    if (guests.findRememberedId(credentials.name, credentials.password) != -1)
    {
        key = AuthKey(AuthKey::SOURCE_WEB, AuthKey::ROLE_GUEST, 0, credentials.name);
        return GUEST;
    }
    // A name no guest has is UNKNOWN without any comparison and is not counted as a failure.
    if (guests.findId(credentials.name) == -1)
        return UNKNOWN;
    // When the name's budget is full, the password is never compared, so further guesses get no
    // answer from the comparison.
    if (!reserveCheck(credentials.name))
        return LOCKED;
    return NEEDS_HASH;
}

LoginGuard::Verdict LoginGuard::checkHashed(const std::string& peer, const Credentials& credentials, AuthKey& key)
{
    key = anonymousKey();
    if (credentials.name == Mavrin::API::ProfileManager::getOwnerName())
    {
        if (Mavrin::API::ProfileManager::checkOwnerCredentials(credentials.name, credentials.password))
        {
            key = AuthKey(AuthKey::SOURCE_FULL, AuthKey::ROLE_OWNER, 0, credentials.name);
            return OWNER;
        }
        addFailure(peer, credentials.name);
        return OWNER_REFUSED;
    }
    Mavrin::Data::GuestUserStore& guests = Mavrin::Data::GuestUserStore::instance();
    // A first wrong match is retried with blanks trimmed, as when "  secret " was typed for
    // "secret"; an all-blank password is not retried as empty.
    bool right = guests.findId(credentials.name, credentials.password) != -1;
    // Blanks around a password typed by hand are not part of it.
    const std::string trimmed = Poco::trim(credentials.password);
    if (!right && !trimmed.empty() && trimmed != credentials.password)
        right = guests.findId(credentials.name, trimmed) != -1;
    // Releases the reservation made in reserveCheck and, on a wrong password, stamps a failure
    // against the name.
    endCheck(credentials.name, !right);
    if (right)
    {
        key = AuthKey(AuthKey::SOURCE_WEB, AuthKey::ROLE_GUEST, 0, credentials.name);
        return GUEST;
    }
    // Only a known guest's wrong password is the core's failure: other names
    // may be a plug-in's own share users, which the plug-in counts itself.
    if (guests.findId(credentials.name) != -1)
        addFailure(peer, credentials.name);
    return UNKNOWN;
}

Poco::Timestamp LoginGuard::now() const
{
    return m_clock ? m_clock() : Poco::Timestamp();
}

// Reserves one in-flight check for a guest name, or refuses when fresh failures plus running
// checks already reach NAME_FAILURES_PER_MINUTE, so parallel guesses count before they finish.
bool LoginGuard::reserveCheck(const std::string& name)
{
    const Poco::Timestamp at = now();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_budgets.size() >= MAX_TRACKED_PEERS)
    {
        for (std::map<std::string, NameBudget>::iterator it = m_budgets.begin(); it != m_budgets.end();)
        {
            // Only entries with nothing pending and no failure younger than a minute are dropped,
            // so a running check never loses its reservation.
            if (it->second.pending == 0 &&
                (it->second.failures.empty() || at - it->second.failures.back() >= MINUTE))
                it = m_budgets.erase(it);
            else
                ++it;
        }
    }
    NameBudget& budget = m_budgets[name];
    // Failures are pushed in time order, so expired ones are always at the front.
    while (!budget.failures.empty() && at - budget.failures.front() >= MINUTE)
        budget.failures.pop_front();
    if (static_cast<int>(budget.failures.size()) + budget.pending >= NAME_FAILURES_PER_MINUTE)
        return false;
    ++budget.pending;
    return true;
}

void LoginGuard::endCheck(const std::string& name, bool failed)
{
    const Poco::Timestamp at = now();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::map<std::string, NameBudget>::iterator it = m_budgets.find(name);
    // A name without a budget entry has nothing to release or record.
    if (it == m_budgets.end())
        return;
    if (it->second.pending > 0)
        --it->second.pending;
    if (failed)
        it->second.failures.push_back(at);
}

// Only the owner's right password passes; a wrong owner password or a known guest's wrong password
// counts as a failure, while a guest's right password or an unknown name is refused without
// counting.
LoginGuard::Verdict LoginGuard::checkOwner(const std::string& peer, const Credentials& credentials)
{
    if (credentials.present && isLocked(peer, credentials.name))
        return LOCKED;
    if (credentials.present && credentials.name == Mavrin::API::ProfileManager::getOwnerName())
    {
        if (Mavrin::API::ProfileManager::checkOwnerCredentials(credentials.name, credentials.password))
            return OWNER;
        addFailure(peer, credentials.name);
    }
    else if (credentials.present &&
             Mavrin::API::GuestUserManager::getGuestUserID(credentials.name) != -1 &&
             Mavrin::API::GuestUserManager::getGuestUserID(credentials.name, credentials.password) == -1)
    {
        addFailure(peer, credentials.name);
    }
    return OWNER_REFUSED;
}

// The address is ignored and no password is checked: any known guest name yields a guest key.
LoginGuard::Verdict LoginGuard::checkURLAuth(const std::string&, const std::string& guestName, AuthKey& key)
{
    if (guestName.empty() || Mavrin::API::GuestUserManager::getGuestUserID(guestName) == -1)
    {
        key = anonymousKey();
        return ANONYMOUS;
    }
    key = AuthKey(AuthKey::SOURCE_WEB, AuthKey::ROLE_GUEST, 0, guestName);
    return GUEST;
}

bool LoginGuard::isLocked(const std::string& peer, const std::string& name)
{
    // Lookups here never create trackers, so merely checking a lock adds no entries.
    std::shared_ptr<Mavrin::Util::AttemptsTracker> address = tracker(peer, 0, false);
    if (address && address->isLocked())
        return true;
    std::shared_ptr<Mavrin::Util::AttemptsTracker> named = tracker(nameKey(peer, name), 0, false);
    return named && named->isLocked();
}

// Returns the longest wait among the address lock, the address-plus-name lock and the name's
// budget.
int LoginGuard::secondsLocked(const std::string& peer, const std::string& name)
{
    int seconds = 0;
    for (const std::string& key : {peer, nameKey(peer, name)})
    {
        std::shared_ptr<Mavrin::Util::AttemptsTracker> held = tracker(key, 0, false);
        if (held && held->secondsLocked() > seconds)
            seconds = held->secondsLocked();
    }
    const Poco::Timestamp at = now();
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::map<std::string, NameBudget>::iterator it = m_budgets.find(name);
    if (it == m_budgets.end())
        return seconds;
    const NameBudget& budget = it->second;
    std::size_t first = 0;
    while (first < budget.failures.size() && at - budget.failures[first] >= MINUTE)
        ++first;
    const std::size_t fresh = budget.failures.size() - first;
    // With a limit of 5, six fresh failures and nothing pending, over is 1: two failures must
    // expire, so the budget opens when failures[first + 1] turns a minute old.
    const int over = static_cast<int>(fresh) + budget.pending - NAME_FAILURES_PER_MINUTE;
    if (over < 0)
        return seconds;
    // The budget opens again when the failure that fills it is a minute old;
    // checks still running fill it for at least a second more.
    int budgetSeconds = 1;
    // When over reaches the fresh failures, running checks alone fill the budget, so the wait
    // stays one second.
    if (static_cast<std::size_t>(over) < fresh)
    {
        const Poco::Timestamp::TimeDiff left = MINUTE - (at - budget.failures[first + static_cast<std::size_t>(over)]);
        const Poco::Timestamp::TimeDiff second = Poco::Timestamp::resolution();
        // Leftover time rounds up to whole seconds: 2.3 seconds left reports 3.
        budgetSeconds = left > 0 ? static_cast<int>((left + second - 1) / second) : 1;
    }
    return budgetSeconds > seconds ? budgetSeconds : seconds;
}

void LoginGuard::addFailure(const std::string& peer, const std::string& name)
{
    // The attempt count is used only when a tracker is created; an existing tracker keeps the
    // limit it was made with.
    tracker(nameKey(peer, name), m_attempts, true)->addAttempt();
    // The address allows four names' worth of failures, so one name's limit is reached long before
    // the whole address locks.
    tracker(peer, m_attempts * NAMES_PER_ADDRESS, true)->addAttempt();
}

std::shared_ptr<Mavrin::Util::AttemptsTracker> LoginGuard::tracker(const std::string& key, int attempts, bool create)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::map<std::string, std::shared_ptr<Mavrin::Util::AttemptsTracker>>::iterator it = m_trackers.find(key);
    if (it != m_trackers.end())
        return it->second;
    if (!create)
        return std::shared_ptr<Mavrin::Util::AttemptsTracker>();
    if (m_trackers.size() >= MAX_TRACKED_PEERS)
    {
        // When full, every unlocked tracker is dropped and locked ones stay, so a flood of new
        // keys cannot lift an active lockout.
        for (it = m_trackers.begin(); it != m_trackers.end();)
        {
            if (it->second->isLocked())
                ++it;
            else
                it = m_trackers.erase(it);
        }
    }
    // The shared pointer keeps a tracker usable by its caller even if a later prune erases it from
    // the map.
    std::shared_ptr<Mavrin::Util::AttemptsTracker> created =
        std::make_shared<Mavrin::Util::AttemptsTracker>(attempts, m_window, m_lock, m_clock);
    m_trackers[key] = created;
    return created;
}

} // namespace Net
} // namespace Mavrin
