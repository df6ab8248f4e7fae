/*
 * Hashes and checks passwords as records "pbkdf2-sha256$ITERATIONS$SALTHEX$HASHHEX", using PBKDF2
 * with HMAC-SHA-256. hash derives with a fresh 16-byte salt and the configured iteration count.
 * verify parses a record, then looks in a short-lived memory cache of successful checks; on a miss
 * it derives again under a process-wide bound on concurrent derivations and compares in constant
 * time. The cache and the slot table are function-local statics shared by all threads, each
 * guarded by its own mutex. Helpers for random bytes, random passwords, HMAC and hex serve both
 * paths.
 */
#include "api/PasswordHash.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/HMACEngine.h>
#include <Poco/NumberParser.h>
#include <Poco/PBKDF2Engine.h>
#include <Poco/RandomStream.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StringTokenizer.h>

#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace API {

namespace {

// Poco's HMACEngine wants the block and digest sizes as class constants.
class Sha256Engine : public Poco::SHA2Engine
{
public:
    // The 64-byte block and 32-byte digest of SHA-256, read by HMACEngine.
    enum
    {
        BLOCK_SIZE = 64,
        DIGEST_SIZE = 32
    };
    Sha256Engine() : Poco::SHA2Engine(Poco::SHA2Engine::SHA_256) {}
};

typedef Poco::HMACEngine<Sha256Engine> HmacSha256;

const char* const kScheme = "pbkdf2-sha256";
const unsigned kDefaultIterations = 100000;
// Only configuredIterations raises settings to this floor; parseRecord still accepts stored
// records down to one iteration.
const unsigned kMinIterations = 1000;
// A damaged record must not make one check run for minutes.
const unsigned kMaxIterations = 10000000;
const std::size_t kSaltBytes = 16;
// Equal to the SHA-256 digest size, so PBKDF2 computes a single block.
const std::size_t kHashBytes = 32;

const std::chrono::minutes kVerifiedLifetime(10);
// Each success is remembered for 10 minutes; at 1024 entries the whole map is emptied rather than
// one entry evicted.
const std::size_t kVerifiedMax = 1024;

std::string derive(const std::string& password, const std::string& salt, unsigned iterations)
{
    Poco::PBKDF2Engine<HmacSha256> pbkdf2(salt, iterations, kHashBytes);
    pbkdf2.update(password);
    const Poco::DigestEngine::Digest& digest = pbkdf2.digest();
    return std::string(digest.begin(), digest.end());
}

unsigned configuredIterations()
{
    // A setting of 500 gives 1000 and one of 20000000 gives 10000000; a negative setting is caught
    // by the first test before the unsigned cast.
    int configured = Mavrin::Settings().getInt("PasswordHashIterations", static_cast<int>(kDefaultIterations));
    if (configured < static_cast<int>(kMinIterations))
        return kMinIterations;
    if (static_cast<unsigned>(configured) > kMaxIterations)
        return kMaxIterations;
    return static_cast<unsigned>(configured);
}

// Remembered successful checks, keyed by an HMAC under a per-process key.
class VerifiedCache
{
public:
    // A random key per process, so cache keys mean nothing outside the process and are all lost on
    // restart.
    VerifiedCache() : m_key(PasswordHash::randomBytes(32)) {}

    std::string keyFor(const std::string& password, const std::string& record) const
    {
        std::string text = record;
        // The NUL byte marks where the record ends and the password begins in the HMAC input.
        text.push_back('\0');
        text += password;
        return PasswordHash::hmacSha256(m_key, text);
    }

    bool contains(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::string, Clock::time_point>::iterator it = m_entries.find(key);
        if (it == m_entries.end())
            return false;
        // Expired entries are removed only when looked up; the clear in insert bounds the rest.
        if (it->second < Clock::now())
        {
            m_entries.erase(it);
            return false;
        }
        return true;
    }

    void insert(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.size() >= kVerifiedMax)
            m_entries.clear();
        // Inserting a key again moves its deadline forward.
        m_entries[key] = Clock::now() + kVerifiedLifetime;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    typedef std::chrono::steady_clock Clock;
    const std::string m_key;
    std::mutex m_mutex;
    std::map<std::string, Clock::time_point> m_entries;
};

VerifiedCache& verifiedCache()
{
    static VerifiedCache cache;
    return cache;
}

// Bounds the derivations running at once: a flood of wrong passwords keeps
// the other cores free.
class DerivationSlots
{
public:
    explicit DerivationSlots(unsigned slots) : m_slots(slots), m_running(0), m_peak(0) {}

    unsigned slots() const { return m_slots; }

    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Blocks without a timeout until a slot frees.
        m_free.wait(lock, [this] { return m_running < m_slots; });
        ++m_running;
        if (m_running > m_peak)
            m_peak = m_running;
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_running;
        }
        // Notifies after unlocking, so the woken waiter can take the mutex at once.
        m_free.notify_one();
    }

    unsigned peak()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }

    void resetPeak()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Resets to the current count rather than zero, so derivations still running stay counted.
        m_peak = m_running;
    }

private:
    const unsigned m_slots;
    std::mutex m_mutex;
    std::condition_variable m_free;
    unsigned m_running;
    unsigned m_peak;
};

DerivationSlots& slotTable()
{
    // hardware_concurrency may report 0; max keeps at least one slot.
    static DerivationSlots slots(std::max(1u, std::thread::hardware_concurrency()));
    return slots;
}

// One derivation under a slot.
std::string boundedDerive(const std::string& password, const std::string& salt, unsigned iterations)
{
    DerivationSlots& slots = slotTable();
    slots.acquire();
    // The slot is released on both paths; a throwing derivation that kept its slot would shrink
    // the pool until verify blocked for good.
    try
    {
        std::string derived = derive(password, salt, iterations);
        slots.release();
        return derived;
    }
    catch (...)
    {
        slots.release();
        throw;
    }
}

// The parts of a record; false when it is not one of ours.
bool parseRecord(const std::string& record, unsigned& iterations, std::string& salt, std::string& expected)
{
    Poco::StringTokenizer parts(record, "$");
    // Exactly four "$" parts, the first being the scheme, e.g. "pbkdf2-sha256$100000$" followed by
    // 32 salt hex digits, "$" and 64 hash hex digits.
    if (parts.count() != 4 || parts[0] != kScheme)
        return false;
    iterations = 0;
    // Accepts 1 to kMaxIterations, which is wider than what hash writes, so records with low
    // counts still verify.
    if (!Poco::NumberParser::tryParseUnsigned(parts[1], iterations) || iterations < 1 || iterations > kMaxIterations)
        return false;
    salt = PasswordHash::fromHex(parts[2]);
    expected = PasswordHash::fromHex(parts[3]);
    // fromHex returns "" for odd-length or non-hex text, so bad hex fails here; the salt may have
    // any non-empty length, the hash exactly 32 bytes.
    return !salt.empty() && expected.size() == kHashBytes;
}

} // namespace

std::string PasswordHash::hash(const std::string& password)
{
    unsigned iterations = configuredIterations();
    std::string salt = randomBytes(kSaltBytes);
    // Calls derive directly, so hashing takes no derivation slot.
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + toHex(salt) + "$" +
           toHex(derive(password, salt, iterations));
}

bool PasswordHash::verify(const std::string& password, const std::string& record)
{
    unsigned iterations = 0;
    std::string salt;
    std::string expected;
    if (!parseRecord(record, iterations, salt, expected))
        return false;

    VerifiedCache& cache = verifiedCache();
    std::string cacheKey = cache.keyFor(password, record);
    // The key covers the exact record and password, so a changed record or password misses and
    // derives again.
    if (cache.contains(cacheKey))
        return true;
    // Derivation under a slot, then a constant-time comparison with the stored hash.
    if (!constantTimeEquals(boundedDerive(password, salt, iterations), expected))
        return false;
    cache.insert(cacheKey);
    return true;
}

// Looks only at the cache and never derives: false for a pair never verified or whose entry has
// expired (contains also erases that entry).
bool PasswordHash::isRemembered(const std::string& password, const std::string& record)
{
    // Only a record that verify() could read was ever remembered.
    VerifiedCache& cache = verifiedCache();
    return cache.contains(cache.keyFor(password, record));
}

unsigned PasswordHash::derivationSlots()
{
    return slotTable().slots();
}

unsigned PasswordHash::peakDerivations()
{
    return slotTable().peak();
}

void PasswordHash::resetPeakDerivations()
{
    slotTable().resetPeak();
}

bool PasswordHash::constantTimeEquals(const std::string& a, const std::string& b)
{
    // The length is not secret (digests and records have fixed sizes); the content is.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Differences are ORed over the full length, so the loop runs the same number of steps
    // whatever position first differs.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string PasswordHash::randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    Poco::RandomInputStream random;
    random.read(&bytes[0], static_cast<std::streamsize>(count));
    // A short read throws rather than returning bytes left zero.
    if (static_cast<std::size_t>(random.gcount()) != count)
        throw Poco::IOException("Cannot read the system's random source");
    return bytes;
}

std::string PasswordHash::randomPassword(std::size_t length)
{
    // Letters and digits without the easily confused l, I, O, 0 and 1: 25 + 24 + 8 = 57
    // characters.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const std::size_t alphabetSize = sizeof(alphabet) - 1;
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - (256 % alphabetSize);
    std::string password;
    while (password.size() < length)
    {
        // Draws twice the length per round and repeats while rejections leave the password short;
        // a length of 0 returns "".
        std::string bytes = randomBytes(length * 2);
        for (std::size_t i = 0; i < bytes.size() && password.size() < length; ++i)
        {
            unsigned value = static_cast<unsigned char>(bytes[i]);
            if (value < limit)
                password.push_back(alphabet[value % alphabetSize]);
        }
    }
    return password;
}

std::string PasswordHash::hmacSha256(const std::string& key, const std::string& text)
{
    HmacSha256 hmac(key);
    hmac.update(text);
    const Poco::DigestEngine::Digest& digest = hmac.digest();
    return std::string(digest.begin(), digest.end());
}

std::string PasswordHash::toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        unsigned char value = static_cast<unsigned char>(bytes[i]);
        // High nibble first, in lowercase digits.
        hex.push_back(digits[value >> 4]);
        hex.push_back(digits[value & 0x0f]);
    }
    return hex;
}

std::string PasswordHash::fromHex(const std::string& text)
{
    // Odd length gives "", the same as empty input; callers treat an empty result as failure.
    if (text.size() % 2 != 0)
        return std::string();
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        int value = 0;
        for (std::size_t j = i; j < i + 2; ++j)
        {
            char c = text[j];
            int nibble;
            if (c >= '0' && c <= '9')
                nibble = c - '0';
            else if (c >= 'a' && c <= 'f')
                nibble = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                nibble = c - 'A' + 10;
            else
                return std::string();
            // "aF" gives 10 * 16 + 15 = 175.
            value = value * 16 + nibble;
        }
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

void PasswordHash::clearVerifiedCache()
{
    // Forgets every remembered check, so the next verify of each pair derives again.
    verifiedCache().clear();
}

} // namespace API
} // namespace Mavrin
