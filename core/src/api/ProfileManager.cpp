/*
 * Holds the process-wide owner login flag, the port actually listened on, the owner's password
 * record and signed, expiring upload addresses for guests. The password record, the first-start
 * password and the URL signing key live in private files that are touched only under
 * credentialsMutex, while password checks run outside it. An upload address carries the guest
 * name, an expiry and an HMAC over guest id, credential stamp, expiry and name. verifyURLAuth
 * recomputes that HMAC from the guest store, so an address fails once its guest is gone, the
 * guest's stamp has changed or its expiry has passed.
 */
#include "Mavrin/API/ProfileManager.h"

#include <atomic>
#include <mutex>
#include <unistd.h>

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include "Mavrin/System/Settings.h"
#include "api/PasswordHash.h"
#include "api/PrivateFile.h"
#include "data/GuestUserStore.h"

namespace Mavrin {
namespace API {
namespace ProfileManager {

namespace {

// One day: 24 * 60 * 60 = 86400 seconds.
const long long kURLAuthLifetimeSeconds = 24 * 60 * 60;
const std::size_t kSecretBytes = 32;
const std::size_t kInitialPasswordLength = 20;
// Longer passwords are refused before any hashing, which bounds the work a single request can
// cause.
const std::size_t kMaxPasswordBytes = 1024;

std::atomic<bool> profileLoggedIn(false);
// 0 means no port was recorded; getHTTPPort then falls back to the configured port.
std::atomic<int> listeningPort(0);

// Serialises the owner's password file and the URL secret between threads.
std::mutex credentialsMutex;
// The key is cached together with the path it came from, so a changed core folder makes urlSecret
// read or make the key there instead.
std::string secretPath;
std::string secret;

Poco::Logger& logger()
{
    return Poco::Logger::get("ProfileManager");
}

std::string ownerRecordPath()
{
    return PrivateFile::coreDir() + "/owner.hash";
}

std::string initialPasswordPath()
{
    return Mavrin::Settings().appRoot() + "/initial-owner-password";
}

// Under credentialsMutex. Made on first use; throws when it cannot be kept.
const std::string& urlSecret()
{
    std::string path = PrivateFile::coreDir() + "/urlauth.key";
    if (path == secretPath && !secret.empty())
        return secret;
    std::string stored;
    std::string bytes;
    if (PrivateFile::read(path, stored))
        bytes = PasswordHash::fromHex(Poco::trim(stored));
    // A missing file, non-hex text or the wrong length (64 hex digits give the 32 bytes wanted)
    // all lead to a new random key, and every address signed with the old key stops verifying.
    if (bytes.size() != kSecretBytes)
    {
        bytes = PasswordHash::randomBytes(kSecretBytes);
        PrivateFile::write(path, PasswordHash::toHex(bytes) + "\n");
    }
    secretPath = path;
    secret = bytes;
    return secret;
}

// Covers the guest's id and the stamp of its current credentials too, so that
// a deleted guest's links die with it, and so do all links made before a
// password change.
std::string urlSignature(const std::string& key, int guestId, const std::string& stamp, const std::string& name,
                         long long expiry)
{
    // Numbers and stamp are newline-separated and the free-form name comes last.
    std::string text = "urlauth\n" + std::to_string(guestId) + "\n" + stamp + "\n" + std::to_string(expiry) + "\n" + name;
    return PasswordHash::toHex(PasswordHash::hmacSha256(key, text));
}

long long nowSeconds()
{
    return Poco::Timestamp().epochTime();
}

bool isDecimal(const std::string& text)
{
    // At most 18 digits keeps the later std::stoll below its overflow limit, because
    // 999999999999999999 is under 2^63.
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

bool isProfileLoggedIn()
{
    return profileLoggedIn.load();
}

void setProfileLoggedIn(bool loggedIn)
{
    profileLoggedIn.store(loggedIn);
}

Mavrin::Data::PeerID getPeerID()
{
    std::string owner = getOwnerName();
    std::string display = Mavrin::Settings().getString("DisplayName", "");
    if (display.empty())
        display = owner;
    std::string device;
    try
    {
        device = Poco::Environment::nodeName();
    }
    catch (Poco::Exception&)
    {
    }
    // When the lookup below throws, this default-constructed address is what the PeerID gets.
    Poco::Net::SocketAddress address;
    try
    {
        address = Poco::Net::SocketAddress(Mavrin::Settings().httpBindAddress(),
                                           static_cast<Poco::UInt16>(getHTTPPort()));
    }
    catch (Poco::Exception&)
    {
        // A bind address that is a host name which does not resolve leaves the address empty.
    }
    return Mavrin::Data::PeerID(owner, device, "", display, address);
}

std::string getProfileRootDir()
{
    return Mavrin::Settings().profileRoot();
}

std::string getProfileUserDataDir()
{
    return Mavrin::Settings().userDataDir();
}

bool isHTTPS()
{
    return Mavrin::Settings().getBool("HTTPS", false);
}

int getHTTPPort()
{
    int port = listeningPort.load();
    return port > 0 ? port : Mavrin::Settings().httpPort();
}

void setHTTPPort(int port)
{
    // Out-of-range values such as 0 or 70000 store 0, after which getHTTPPort returns the
    // configured port.
    listeningPort.store(port > 0 && port < 65536 ? port : 0);
}

std::string generateURLAuth(const std::string& guestName)
{
    std::string stamp;
    // The id is signed as findStamp returns it; verifyURLAuth rejects ids below 1, so an address
    // made for an unknown name never verifies.
    int guestId = Mavrin::Data::GuestUserStore::instance().findStamp(guestName, stamp);
    long long expiry = nowSeconds() + kURLAuthLifetimeSeconds;
    std::string signature;
    try
    {
        std::lock_guard<std::mutex> lock(credentialsMutex);
        signature = urlSignature(urlSecret(), guestId, stamp, guestName, expiry);
    }
    catch (Poco::Exception& e)
    {
        logger().error("Cannot sign an upload address: " + e.displayText());
        // A bare "auth=" has no colon, so verifyURLAuth rejects it.
        return "auth=";
    }
    std::string encodedName;
    // ':' is among the encoded characters so the name cannot add separators, and '&' and '=' keep
    // it inside one query parameter.
    Poco::URI::encode(guestName, "&+=:/?@", encodedName);
    return "auth=" + encodedName + ":" + std::to_string(expiry) + ":" + signature;
}

std::string verifyURLAuth(const std::string& queryText)
{
    return verifyURLAuth(queryText, nowSeconds());
}

std::string verifyURLAuth(const std::string& queryText, long long nowEpochSeconds)
{
    std::string value;
    bool found = false;
    Poco::StringTokenizer parameters(queryText, "&");
    for (const std::string& parameter : parameters)
    {
        if (parameter.compare(0, 5, "auth=") != 0)
            continue;
        // Two signatures in one address leave it unclear which one counts.
        if (found)
            return "";
        found = true;
        try
        {
            // With plusAsSpace set, '+' decodes to a space; the encoder escapes '+', so a literal
            // plus in a name survives the round trip.
            Poco::URI::decode(parameter.substr(5), value, true);
        }
        catch (Poco::Exception&)
        {
            return "";
        }
    }
    // Separators are found from the right because the decoded name may itself contain ':'. For
    // example, "a:b:500:ff" gives name "a:b", expiry "500" and signature "ff".
    std::string::size_type signatureColon = value.rfind(':');
    // A colon at position 0 is refused here, so signatureColon - 1 below cannot wrap around.
    if (!found || signatureColon == std::string::npos || signatureColon == 0)
        return "";
    std::string::size_type expiryColon = value.rfind(':', signatureColon - 1);
    if (expiryColon == std::string::npos)
        return "";
    std::string name = value.substr(0, expiryColon);
    std::string expiryText = value.substr(expiryColon + 1, signatureColon - expiryColon - 1);
    std::string signature = value.substr(signatureColon + 1);
    if (name.empty() || !isDecimal(expiryText))
        return "";
    long long expiry = std::stoll(expiryText);
    // An address whose expiry equals the current second is already invalid.
    if (expiry <= nowEpochSeconds)
        return "";
    std::string stamp;
    int guestId = Mavrin::Data::GuestUserStore::instance().findStamp(name, stamp);
    if (guestId < 1)
        return "";
    std::string expected;
    try
    {
        std::lock_guard<std::mutex> lock(credentialsMutex);
        expected = urlSignature(urlSecret(), guestId, stamp, name, expiry);
    }
    catch (Poco::Exception& e)
    {
        logger().error("Cannot check an upload address: " + e.displayText());
        return "";
    }
    // The constant-time comparison does not reveal how many leading characters matched.
    return PasswordHash::constantTimeEquals(Poco::toLower(signature), expected) ? name : "";
}

bool allowRemoteAdmin()
{
    return Mavrin::Settings().getBool("AllowRemoteAdmin", false);
}

void ensureOwnerPassword()
{
    std::lock_guard<std::mutex> lock(credentialsMutex);
    try
    {
        std::string recordPath = ownerRecordPath();
        std::string record;
        // A record that is present but blank counts as missing, so a new first password is made.
        if (PrivateFile::read(recordPath, record) && !Poco::trim(record).empty())
        {
            profileLoggedIn.store(true);
            return;
        }
        std::string password = PasswordHash::randomPassword(kInitialPasswordLength);
        std::string passwordPath = initialPasswordPath();
        // The owner must be able to read the password before it becomes the only way in.
        PrivateFile::write(passwordPath, password + "\n");
        PrivateFile::write(recordPath, PasswordHash::hash(password) + "\n");
        logger().warning("No owner password was set; a first one for \"" + getOwnerName() + "\" is in " +
                         passwordPath);
        profileLoggedIn.store(true);
    }
    catch (Poco::Exception& e)
    {
        // Failure is only logged; profileLoggedIn keeps whatever value it had.
        logger().error("Cannot make the owner's first password: " + e.displayText());
    }
}

bool checkOwnerCredentials(const std::string& name, const std::string& password)
{
    // The name must match the owner's, and empty or over-long passwords fail before any file
    // access.
    if (name != getOwnerName() || password.empty() || password.size() > kMaxPasswordBytes)
        return false;
    std::string record;
    try
    {
        std::lock_guard<std::mutex> lock(credentialsMutex);
        // The lock covers only the file read, so the slow verify below does not hold up other
        // callers of the credential functions.
        if (!PrivateFile::read(ownerRecordPath(), record))
            return false;
    }
    catch (Poco::Exception& e)
    {
        logger().error("Cannot read the owner's password record: " + e.displayText());
        return false;
    }
    // Trimming drops the newline that is written after the record.
    return PasswordHash::verify(password, Poco::trim(record));
}

bool setOwnerPassword(const std::string& password)
{
    if (password.empty() || password.size() > kMaxPasswordBytes)
        return false;
    std::lock_guard<std::mutex> lock(credentialsMutex);
    try
    {
        // Once the new record is stored, the first-start password file is removed; the unlink
        // result is ignored, so a file that is already gone is fine.
        PrivateFile::write(ownerRecordPath(), PasswordHash::hash(password) + "\n");
        ::unlink(initialPasswordPath().c_str());
        profileLoggedIn.store(true);
        return true;
    }
    catch (Poco::Exception& e)
    {
        logger().error("Cannot store the owner's password: " + e.displayText());
        return false;
    }
}

std::string getOwnerName()
{
    return Mavrin::Settings().ownerName();
}

} // namespace ProfileManager
} // namespace API
} // namespace Mavrin
