#ifndef MAVRIN_API_PROFILEMANAGER_H
#define MAVRIN_API_PROFILEMANAGER_H

#include <string>

#include "Mavrin/Data/PeerID.h"

namespace Mavrin {
namespace API {

// The device owner's profile as the plug-ins see it.
namespace ProfileManager {

bool isProfileLoggedIn();
// The owner's identity; the fourth text is the display name.
Mavrin::Data::PeerID getPeerID();
std::string getProfileRootDir();     // APPROOT/profile
std::string getProfileUserDataDir(); // APPROOT/profile/userdata
bool isHTTPS();
int getHTTPPort();
// "auth=<name>:<expiry>:<hmac hex>" signed with the core's secret; accepted by the upload endpoint.
std::string generateURLAuth(const std::string& guestName);
// The guest name a URL-auth query text authenticates, "" when none (bad or expired).
std::string verifyURLAuth(const std::string& queryText);
bool allowRemoteAdmin();

// Owner credentials (salted PBKDF2-SHA256 under profile/core/). On a first
// start without a password, a random one is made, written once to
// APPROOT/initial-owner-password (0600) and its path logged.
void ensureOwnerPassword();
bool checkOwnerCredentials(const std::string& name, const std::string& password);
bool setOwnerPassword(const std::string& password);
std::string getOwnerName();

} // namespace ProfileManager
} // namespace API
} // namespace Mavrin

#endif
