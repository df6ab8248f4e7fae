#ifndef MAVRIN_API_PROFILEMANAGER_H
#define MAVRIN_API_PROFILEMANAGER_H

#include <string>

#include "Mavrin/Data/PeerID.h"

namespace Mavrin {
namespace API {

// The device owner's profile as the plug-ins see it.
namespace ProfileManager {

bool isProfileLoggedIn();
// True once the runtime holds the owner's profile: ensureOwnerPassword or
// setOwnerPassword has put the owner's password record in place (at start).
// False before. The setter overrides it (for tests and the runtime).
void setProfileLoggedIn(bool loggedIn);
// The owner's identity; the fourth text is the display name.
Mavrin::Data::PeerID getPeerID();
std::string getProfileRootDir();     // APPROOT/profile
std::string getProfileUserDataDir(); // APPROOT/profile/userdata
// True when the setting HTTPS says the web front is reached over TLS.
bool isHTTPS();
// The port the HTTP front listens on, else the HttpPort setting.
int getHTTPPort();
// Set by the HTTP front once bound; 0 forgets it.
void setHTTPPort(int port);
// "auth=<name>:<expiry>:<hmac hex>" signed with the core's secret; accepted by the upload endpoint.
// The name is percent-encoded, the expiry is in seconds since the epoch (24 hours on),
// the signature also covers the guest's id and current credentials, so it ends with the
// guest and with every change of the guest's password.
std::string generateURLAuth(const std::string& guestName);
// The guest name a URL-auth query text authenticates, "" when none (bad or expired,
// or the name no longer a guest's).
std::string verifyURLAuth(const std::string& queryText);
// The same at the given time (seconds since the epoch).
std::string verifyURLAuth(const std::string& queryText, long long nowEpochSeconds);
bool allowRemoteAdmin();

// Owner credentials (salted PBKDF2-SHA256 under profile/core/). On a first
// start without a password, a random one is made, written once to
// APPROOT/initial-owner-password (0600) and its path logged.
void ensureOwnerPassword();
bool checkOwnerCredentials(const std::string& name, const std::string& password);
// False for an empty or over-long (1024 bytes) password or a failed write;
// a set password also removes the first-start password file.
bool setOwnerPassword(const std::string& password);
std::string getOwnerName();

} // namespace ProfileManager
} // namespace API
} // namespace Mavrin

#endif
