/*
 * Holds, as namespace-scope const std::string objects, the exact texts the core and the plug-ins
 * must agree on: plug-in types, core and profile settings keys, service names, event names,
 * operation names and the row and field names of messages. Several constants share one text, and
 * several differ only in letter case or underscores, so use the constant instead of retyping its
 * text. The group a constant sits in tells its role, not its value. Each definition builds its
 * string during static initialization, in definition order.
 */
#ifndef MAVRIN_HOSTCONSTANTS_H
#define MAVRIN_HOSTCONSTANTS_H

#include <string>

namespace Mavrin {
namespace Constants {

// The names the deliverables share with the core runtime: settings keys, services,
// events, message rows and fields. Each translation unit holds its own copies.

// Plug-in types.
const std::string PLUGIN_TYPE_CORE = "CorePlugin";
const std::string PLUGIN_TYPE_APPLICATION = "ApplicationPlugin";

// Core settings: the section and its keys.
const std::string CORE_SETTINGS = "Settings";
// CORE_SETTINGS above and PROFILE_SETTINGS below both hold "Settings", so the section name alone
// does not tell the core section from the profile one. mavrinrun puts its first command-line
// argument under this key as a string field.
const std::string SETTING_APP_ROOT = "AppRoot";
const std::string SETTING_LOG_ROOT = "LogRoot";
// The like-named values in Mavrin::Defaults are text even for flags and counts: LOG_ASYNC is "0",
// KEEP_LOG "1 days" and PURGE_COUNT "5", and truth values are stored as TRUE_VALUE "1" and
// FALSE_VALUE "0".
const std::string SETTING_LOG_ASYNC = "LogAsync";
const std::string SETTING_KEEP_LOG = "KeepLog";
const std::string SETTING_PURGE_COUNT = "PurgeCount";
const std::string SETTING_ERROR_LOG_ROOT = "ErrorLogRoot";
const std::string SETTING_ENABLE_ERROR_LOG = "EnableErrorLog";
const std::string SETTING_LOG_LEVEL = "LogLevel";
// mavrinrun stores its second argument here as an int field, not as text. toInt reads it in base
// 10 and clamps it to the int range, so "70000" stays 70000 and "99999999999" becomes INT_MAX.
// Text that strtol cannot read yields 0.
const std::string SETTING_HTTP_PORT = "HttpPort";
// Spelled "UDPPort", while the HTTP key is "HttpPort". The launcher fills it from its third
// argument the same way as the HTTP port.
const std::string SETTING_UDP_PORT = "UDPPort";
const std::string SETTING_ENABLE_DNS = "EnableDNS";
const std::string SETTING_ENABLE_DOMAIN = "EnableDomain";
const std::string SETTING_DOMAIN_SERVER_PORT = "DomainServerPort";
const std::string SETTING_WEB_ACCESS = "WebAccess";
const std::string SETTING_NETWORK_ACCESS = "NetworkAccess";
const std::string SETTING_MAX_NETWORK_CONNECTIONS = "MaxNetworkConnections";
const std::string SETTING_REMOTE_ADMIN = "RemoteAdmin";
const std::string SETTING_DOMAIN = "Domain";
const std::string SETTING_PLUGIN_LIST_URL = "PluginListURL";
const std::string SETTING_RSS_URL = "RSSURL";
const std::string SETTING_DOMAIN_LIST_URL = "DomainListURL";
const std::string SETTING_DIRECT_URL_PREFIX = "DirectURLPrefix";
const std::string SETTING_USAGE_STATS_URL = "UsageStatsURL";
const std::string SETTING_RELAY_SERVICE_URL = "RelayServiceURL";
const std::string SETTING_DS_BASE_URL = "DSBaseURL";
const std::string SETTING_HTTP_PROXY_HOST = "HTTPProxyHost";
const std::string SETTING_HTTP_PROXY_PORT = "HTTPProxyPort";
const std::string SETTING_NETWORK_INTERFACE = "NetworkInterface";
const std::string SETTING_DEFAULT_LANGUAGE = "DefaultLanguage";
const std::string SETTING_SSL_ACCESS = "SSLAccess";
// The three transfer keys mix underscores and capitals ("LAN_XFer_Size"), unlike the other keys of
// this section.
const std::string SETTING_LAN_XFER_SIZE = "LAN_XFer_Size";
const std::string SETTING_WAN_XFER_SIZE = "WAN_XFer_Size";
const std::string SETTING_WAN_LAN_REDIRECT = "WAN_LAN_Redirect";

// Profile settings: the section and its keys.
const std::string PROFILE_SETTINGS = "Settings";
const std::string PROFILE_DATE_FORMAT = "DateFormat";
const std::string PROFILE_DISPLAY_NAME = "DisplayName";
// PROFILE_LOCATION and PEER_INFO_LOCATION both hold "Location", while HTTP_LOCATION holds
// "LOCATION". Only case tells the last apart from the first two, and VariantRow's byte-wise map
// does treat them as different names.
const std::string PROFILE_LOCATION = "Location";
const std::string PROFILE_LANGUAGE = "Language";
const std::string PROFILE_AUTO_UPDATE = "AutoUpdate";
const std::string PROFILE_REMOTE_ACCESS = "RemoteAccess";
const std::string PROFILE_LAST_RSS_CHECK = "LastRSSCheck";
const std::string PROFILE_RSS_NEWS = "RSSNews";
const std::string PROFILE_RSS_NEWS_UPDATED = "RSSNewsUpdated";
const std::string PROFILE_REMOTE_ACCESS_ALLOW_ALL = "RemoteAccessAllowAll";
// The profile key "EnableUPnP" is a different text from the UPNP_ENABLE operation "ENABLE_UPNP"
// further down. In the same way, PROFILE_ENABLE_RELAY ("EnableRelay") differs from RELAY_ENABLE
// ("ENABLE_RELAY").
const std::string PROFILE_ENABLE_UPNP = "EnableUPnP";
const std::string PROFILE_NETWORK_SPEED_LIMIT = "NetworkSpeedLimit";
const std::string PROFILE_IP_ALLOW_ALL = "IPAllowAll";
const std::string PROFILE_ANONYMOUS_PROFILE_TOKEN = "AnonymousProfileToken";
const std::string PROFILE_ANONYMOUS_STATS_LAST_UPDATED = "AnonymousStatsLastUpdated";
const std::string PROFILE_ANONYMOUS_STATS = "AnonymousStats";
const std::string PROFILE_ANONYMOUS_USAGE_STATS_DATA = "AnonymousUsageStatsData";
const std::string PROFILE_ENABLE_RELAY = "EnableRelay";
const std::string PROFILE_NEED_APP_UPDATE = "NeedAppUpdate";

// Service names.
const std::string SYNC_PROXY_SERVICE = "SyncProxyService";
// Four of these texts are repeated as literals in the row constants below: SYNC_PROXY_ROW,
// TIMER_SERVICE_ROW, NOTIFY_SERVICE_ROW and USER_MANAGER_ROW. DIRMON_SERVICE_ROW and
// DIRMON_INOTIFY_ROW instead copy DIR_MONITOR_SERVICE and INOTIFY_SERVICE, so changing a service
// name here changes only those two rows.
const std::string TIMER_SERVICE = "TimerService";
const std::string EVENT_NOTIFIER_SERVICE = "EventNotifierService";
const std::string UPNP_SERVICE = "UPnPService";
const std::string USER_MANAGER_SERVICE = "UserManager";
// Service names follow no single style: five are all lower case, and "UserManager" and "CoreFTS"
// carry no service suffix at all. Copy the constant rather than retyping the name.
const std::string BOOT_STATS_SERVICE = "bootstatsservice";
const std::string DIR_MONITOR_SERVICE = "DirMonitorService";
const std::string INOTIFY_SERVICE = "inotifyservice";
const std::string CORE_NETWORK_SERVICE = "CoreNetworkService";
const std::string CORE_HTTP_SERVICE = "corehttpservice";
const std::string LOOKUP_SERVICE = "lookupservice";
const std::string DATA_SHARE_SERVICE = "DataShareService";
const std::string HTTP_CLIENT_SERVICE = "HTTPClientService";
const std::string CORE_FTS_SERVICE = "CoreFTS";
const std::string CORE_RELAY_SERVICE = "corerelayservice";

// Event names.
const std::string EVENT_BOOT_APP_STARTUP = "BOOT_APP_STARTUP_EVENT";
const std::string EVENT_BOOT_APP_SHUTDOWN = "BOOT_APP_SHUTDOWN_EVENT";
const std::string EVENT_BOOT_PROFILE_LOGIN = "BOOT_PROFILE_LOGIN_EVENT";
const std::string EVENT_BOOT_PROFILE_LOGOUT = "BOOT_PROFILE_LOGOUT_EVENT";
// Unlike every other BOOT_ event name here, this text has no "_EVENT" suffix.
const std::string EVENT_BOOT_PROFILE_PASSWORD_CHANGED = "BOOT_PROFILE_PASSWORD_CHANGED";
const std::string EVENT_BOOT_NETWORK_ENABLE = "BOOT_NETWORK_ENABLE_EVENT";
const std::string EVENT_BOOT_NETWORK_DISABLE = "BOOT_NETWORK_DISABLE_EVENT";
// The network, group, user and guest event names contain spaces, not underscores, so "NETWORK
// ONLINE" and "NETWORK_ONLINE" are different names.
const std::string EVENT_NETWORK_ONLINE = "NETWORK ONLINE";
const std::string EVENT_NETWORK_OFFLINE = "NETWORK OFFLINE";
const std::string EVENT_PEER_NETWORK_CONNECT = "PEER_NETWORK_CONNECT";
const std::string EVENT_PEER_NETWORK_DISCONNECT = "PEER_NETWORK_DISCONNECT";
// EVENT_PEER_DISCONNECT holds the same text as the operation NET_PEER_DISCONNECT, so an event name
// and an operation name can coincide.
const std::string EVENT_PEER_CONNECT = "PEER_CONNECT";
const std::string EVENT_PEER_DISCONNECT = "PEER_DISCONNECT";
const std::string EVENT_PEER_ONLINE = "PEER_ONLINE";
const std::string EVENT_PEER_OFFLINE = "PEER_OFFLINE";
const std::string EVENT_PEER_LOOKUP_ONLINE = "PEER_LOOKUP_ONLINE";
const std::string EVENT_PEER_LOOKUP_OFFLINE = "PEER_LOOKUP_OFFLINE";
const std::string EVENT_PEER_INITIATED_CONNECT = "PEER_INITIATED_CONNECT";
const std::string EVENT_GROUP_ADDED = "GROUP ADDED";
const std::string EVENT_GROUP_REMOVED = "GROUP REMOVED";
const std::string EVENT_USER_ADDED = "USER ADDED";
const std::string EVENT_USER_REMOVED = "USER REMOVED";
const std::string EVENT_GUEST_ADDED = "GUEST ADDED";
const std::string EVENT_GUEST_REMOVED = "GUEST REMOVED";
const std::string EVENT_GROUP_USER_ADDED = "GROUP USER ADDED";
const std::string EVENT_GROUP_USER_REMOVED = "GROUP USER REMOVED";
// EVENT_FILE_RECEIVED and FT_FILE_RECEIVED hold the same text, as do EVENT_HOTKEY and
// NET_HOTKEY_EVENT ("HOTKEY_EVENT"). The group prefix, not the text, separates their roles.
const std::string EVENT_FILE_RECEIVED = "FILE_RECEIVED";
const std::string EVENT_FILE_REJECTED = "FILE_REJECTED";
const std::string EVENT_FILE_RECV_STARTED = "FILE_RECV_STARTED";
const std::string EVENT_FILE_PROGRESS_INFO = "FILE_PROGRESS_INFO";
const std::string EVENT_INVITATION_ACCEPTED = "INVITATION_ACCEPTED";
const std::string EVENT_USER_DATA_DIR_CHANGED = "USER_DATA_DIR_CHANGED";
const std::string EVENT_USB_DEVICE_MOUNTED = "USB_DEVICE_MOUNTED";
const std::string EVENT_USB_DEVICE_UNMOUNTED = "USB_DEVICE_UNMOUNTED";
const std::string EVENT_HOTKEY = "HOTKEY_EVENT";
const std::string EVENT_MAVRINMAIL_RECVD = "MAVRINMAIL_RECVD";
const std::string EVENT_FILE_DOWNLOAD_STARTED = "FILE_DOWNLOAD_STARTED";
const std::string EVENT_BOOT_RELAY_ENABLE = "BOOT_RELAY_ENABLE_EVENT";
const std::string EVENT_BOOT_RELAY_DISABLE = "BOOT_RELAY_DISABLE_EVENT";

// Profile, environment and mail message keys.
const std::string KEY_PROFILE = "PROFILE";
// KEY_PEERID ("PEERID") and NET_PEER_ID ("PeerID") differ only in letter case, so any exact
// comparison treats them as two separate names.
const std::string KEY_PEERID = "PEERID";
const std::string KEY_USER_DATA_DIR = "USER_DATA_DIR";
const std::string KEY_MO_SET_ENV = "MO_SET_ENV";
const std::string KEY_MS_ENV_SECURITY = "MS_ENV_SECURITY";
const std::string KEY_S_TOKEN = "S_TOKEN";
const std::string KEY_MAVRINMAIL = "MAVRINMAIL";
const std::string KEY_S_FROM = "S_FROM";
const std::string KEY_S_TO = "S_TO";
const std::string KEY_S_SUBJECT = "S_SUBJECT";
const std::string KEY_S_NUM_ATTACHMENTS = "S_NUM_ATTACHMENTS";
const std::string KEY_S_ATTACHMENT = "S_ATTACHMENT";

// System and peer-network operations and keys.
const std::string NET_SYSTEM = "SYSTEM";
const std::string NET_HOTKEY_EVENT = "HOTKEY_EVENT";
const std::string NET_SEND = "SEND";
const std::string NET_LOOKUP = "LOOKUP";
const std::string NET_PEER_DISCONNECT = "PEER_DISCONNECT";
const std::string NET_PEER_DISCONNECT_IDLE = "PEER_DISCONNECT_IDLE";
const std::string NET_CONNECT = "CONNECT";
const std::string NET_DISCONNECT = "DISCONNECT";
// DISCONNECT_NOW keeps its underscore but DISCONNECTALL has none, so these names cannot be built
// from one pattern.
const std::string NET_DISCONNECT_NOW = "DISCONNECT_NOW";
const std::string NET_DISCONNECT_ALL = "DISCONNECTALL";
// The operation "NETWORKLIMIT" and the field NET_NETWORK_LIMIT ("NetworkLimit") differ only in
// letter case. An exact compare such as OpProcessor's or VariantRow's keeps them apart.
const std::string NET_NETWORKLIMIT_OP = "NETWORKLIMIT";
const std::string NET_NETWORK_SEND_FAILED = "NetworkSendFailed";
// The handshake names use mixed case ("DHHandshake", "MSHandshake"), while the peer verification
// names are all capitals. Each must match exactly.
const std::string NET_DH_HANDSHAKE = "DHHandshake";
const std::string NET_DH_RESPONSE = "DHResponse";
const std::string NET_VERIFY_PEER = "VERIFYPEER";
const std::string NET_VERIFY_PEER_RESP = "VERIFYPEERRESP";
const std::string NET_VERIFY_PEER_INFO = "VERIFYPEERINFO";
const std::string NET_MS_HANDSHAKE = "MSHandshake";
const std::string NET_NETWORK = "Network";
const std::string NET_CHANNEL = "Channel";
const std::string NET_PEER_ID = "PeerID";
const std::string NET_USE_PUBLIC = "USE_PUBLIC";
const std::string NET_CONNECTION_MASTER = "ConnectionMaster";
const std::string NET_NETWORK_LIMIT = "NetworkLimit";
const std::string NET_NUM_PEER_IDS = "NumPeerIDs";
const std::string NET_VERIFY_PEER_INFO_ID = "VerifyPeerInfoID";
const std::string NET_VERIFY_PEER_INFO_SEED = "VerifyPeerInfoSeed";
const std::string NET_VERIFY_PEER_INFO_ANSWER = "VerifyPeerInfoAnswer";
const std::string NET_PASSPHRASE = "Passphrase";

// File-transfer operations and keys.
const std::string FT_FILE_TX_REQ = "FILE_TX_REQ";
const std::string FT_FILE_RECEIVED = "FILE_RECEIVED";
// FT_FILE_TX_REQ_KEY holds the same text as FT_FILE_TX_REQ above, so the two constants are equal
// by value.
const std::string FT_FILE_TX_REQ_KEY = "FILE_TX_REQ";
const std::string FT_INIT_RECEIVE_FILE = "INIT_RECEIVE_FILE";
const std::string FT_GET_CHUNK = "GET_CHUNK";
const std::string FT_CHUNK_DATA = "CHUNK_DATA";
const std::string FT_CANCEL_TRANSFER = "CANCEL_TRANSFER";
const std::string FT_ABANDON_TRANSFERS = "ABANDON_TRANSFERS";
const std::string FT_REMOVE_FT_AUTH = "REMOVE_FT_AUTH";
const std::string FT_SKIP_CHUNK = "SKIP_CHUNK";
const std::string FT_FILE_INFO = "FILE_INFO";
const std::string FT_FILE_SENDER_IP = "FILESENDERIP";
const std::string FT_FILE_SENDER_PORT = "FILESENDERPORT";
const std::string FT_FILE_SOURCE_PATH = "FILESOURCEPATH";
const std::string FT_FILE_DESTINATION_PATH = "FILEDESTINATIONPATH";
const std::string FT_FILE_CHUNK_ID = "FILE_CHUNK_ID";
const std::string FT_FILE_UNIQUE_ID = "FILE_UNIQUE_ID";
const std::string FT_FILE_TOTAL_CHUNKS = "FILE_TOTAL_CHUNKS";
const std::string FT_FILE_SIZE = "FILE_SIZE";
const std::string FT_FILE_TARGET_PEER = "FILE_TARGET_PEER";
const std::string FT_FILE_GROUP_ID = "FILE_GROUP_ID";
const std::string FT_FILE_SOURCE_PEER = "FILE_SOURCE_PEER";
const std::string FT_FILE_ORIG_OWNER_PEER = "FILE_ORIG_OWNER_PEER";
// From here through FT_FILE_FULL_CHKSUM the keys are mixed case ("FilePieceOffset"), while the
// rest of this group is upper case with underscores. FT_FILE_SIZE and FT_FILE_FULL_SIZE are
// separate keys.
const std::string FT_FILE_TX_DIRECTIVE = "FileTXDirective";
const std::string FT_FILE_PIECE_OFFSET = "FilePieceOffset";
const std::string FT_FILE_REQ_OFFSET = "FileReqOffset";
const std::string FT_FILE_REQ_SIZE = "FileReqSize";
const std::string FT_FILE_PIECE_SIZE = "FilePieceSize";
const std::string FT_FILE_PIECE_REC_ID = "FilePieceRecID";
const std::string FT_FILE_PRIORITY = "FilePriority";
const std::string FT_FILE_PIECE_CHKSUM = "FilePieceChksum";
const std::string FT_FILE_FULL_CHKSUM = "FileFullChksum";
const std::string FT_FILE_FULL_SIZE = "FILE_FULL_SIZE";
const std::string FT_FILE_SOURCE_SVC = "FILE_SOURCE_SVC";
const std::string FT_FILE_FT_CHUNK_CHKSUM = "FILE_FT_CHUNK_CHKSUM";
const std::string FT_FILE_TOKEN = "FILE_TOKEN";
const std::string FT_FILE_NAME = "FILE_NAME";
const std::string FT_FILE_CHUNK_SIZE = "FILE_CHUNK_SIZE";
const std::string FT_FILE_COMPLETE = "FILE_COMPLETE";

// HTTP rows and fields, and the reserved characters of URI encoding.
const std::string HTTP_REQUEST_ROW = "HTTPRequest";
const std::string HTTP_HEADER_ROW = "HTTPHeader";
// HTTP_REQUEST_QUERY holds the same text as HTTP_REQUEST_ROW, so the two are equal by value.
const std::string HTTP_REQUEST_QUERY = "HTTPRequest";
const std::string HTTP_METHOD = "HTTPMethod";
const std::string HTTP_FULL_URL = "HTTPFullURL";
const std::string HTTP_CRED_SCHEME = "CRED_SCHEME";
const std::string HTTP_CRED_INFO = "CRED_INFO";
const std::string HTTP_CRED_ENCINFO = "CRED_ENCINFO";
const std::string HTTP_CLIENT_IP = "HTTPClientIP";
const std::string HTTP_CLIENT_PORT = "HTTPClientPort";
const std::string HTTP_SERVER_IP = "HTTPServerIP";
const std::string HTTP_SERVER_PORT = "HTTPServerPort";
// Accept-Encoding, Content-* and Cache-Control keep the hyphenated HTTP header spelling.
// HTTP_TRANSFER_ENCODING is "TransferEncoding" with no hyphen, and several internal fields use an
// "HTTP" prefix instead, as in "HTTPMethod".
const std::string HTTP_ACCEPT_ENCODING = "Accept-Encoding";
const std::string HTTP_HOST_NAME = "HTTPHostName";
const std::string HTTP_HOST_IP = "HTTPHostIP";
const std::string HTTP_HOST_PORT = "HTTPHostPort";
const std::string HTTP_USER_AGENT = "HTTPUserAgent";
const std::string HTTP_RESPONSE_ROW = "HTTPResponse";
const std::string HTTP_STATUS = "Status";
const std::string HTTP_TRANSFER_ENCODING = "TransferEncoding";
const std::string HTTP_CONTENT_LENGTH = "Content-Length";
const std::string HTTP_CONTENT_TYPE = "Content-Type";
const std::string HTTP_CACHE_CONTROL = "Cache-Control";
const std::string HTTP_CONTENT_DISPOSITION = "Content-Disposition";
const std::string HTTP_CONTENT_ENCODING = "Content-Encoding";
const std::string HTTP_AUTHENTICATION_REALM = "AUTHENTICATION_REALM";
const std::string HTTP_LOCATION = "LOCATION";
const std::string HTTP_SEND_FILE = "SEND_FILE";
// "1": SEND_FILE names a file of a plug-in's spool (PROFILE/plugindata/<plug-in>/spool/<file>).
const std::string HTTP_SEND_FILE_SPOOLED = "SEND_FILE_SPOOLED";
const std::string HTTP_AUTH_COOKIE = "AUTH_COOKIE";
const std::string HTTP_AUTH_COOKIE_TOKEN = "AUTH_COOKIE_TOKEN";
const std::string HTTP_AUTH_COOKIE_TOKEN_USER = "AUTH_COOKIE_TOKEN_USER";
// Holds 20 characters, the "\\" escape being one backslash. '%', space, '.', '_' and '~' are not
// among them.
const std::string URI_RESERVED_CHARS = "#:?/\\$@!^&*()-;'><=+";

// Sync proxy.
const std::string SYNC = "SYNC";
const std::string CANCEL_SYNC = "CANCELSYNC";
const std::string SYNC_PROXY_ROW = "SyncProxyService";
const std::string SYNC_TOKEN = "Token";
const std::string SYNC_PIECE_NUM = "PieceNum";
const std::string SYNC_GET_DELTA = "GetDelta";
const std::string SYNC_DELTA_LIST = "DeltaList";
const std::string SYNC_DATA_SYNC = "DataSync";
const std::string SYNC_OPERATION = "Operation";
const std::string SYNC_STORE_NAME = "StoreName";
const std::string SYNC_REMOTE_STATUS = "RemoteStatus";
const std::string SYNC_LOCAL_STATUS = "LocalStatus";
const std::string SYNC_REMOTE_PEER = "RemotePeer";
const std::string SYNC_LOCAL_PEER = "LocalPeer";

// Timer service.
const std::string TIMER_START = "START";
const std::string TIMER_STOP = "STOP";
const std::string TIMER_TICK = "TIMER";
const std::string TIMER_SERVICE_ROW = "TimerService";
const std::string TIMER_SERVICE_FIELD = "Service";
const std::string TIMER_TAG = "Tag";
const std::string TIMER_INTERVAL = "Interval";
const std::string TIMER_NUM_REPEATS = "NumRepeats";

// Guest users: the core posts GUESTUSER_DELETED to every loaded plug-in once
// a guest is gone, the id in row GUESTUSER_ROW, field GUESTUSER_ID.
const std::string GUESTUSER_DELETED = "GUESTUSER_DELETED";
const std::string GUESTUSER_ROW = "GuestUser";
const std::string GUESTUSER_ID = "Id";

// Event notifier, UPnP and relay.
const std::string NOTIFY_SUBSCRIBE = "SUBSCRIBE";
const std::string NOTIFY_UNSUBSCRIBE = "UNSUBSCRIBE";
const std::string NOTIFY_UNSUBSCRIBE_ALL = "UNSUBSCRIBEALL";
const std::string NOTIFY_SIGNAL_EVENT = "SIGNALEVENT";
const std::string NOTIFY_BOOT_EVENT_NOTIFICATION = "BOOT_EVENT_NOTIFICATION";
const std::string NOTIFY_EVENT = "EVENT";
// NOTIFY_EVENT_NAME_KEY ("EVENT_NAME") and NOTIFY_EVENT_NAME ("EventName") are two different keys
// that differ in case and underscore. Neither can stand in for the other.
const std::string NOTIFY_EVENT_NAME_KEY = "EVENT_NAME";
const std::string NOTIFY_SERVICE_ROW = "EventNotifierService";
const std::string NOTIFY_SUBSCRIBER_NAME = "SubscriberName";
const std::string NOTIFY_EVENT_NAME = "EventName";
const std::string UPNP_ENABLE = "ENABLE_UPNP";
const std::string UPNP_DISABLE = "DISABLE_UPNP";
const std::string RELAY_ENABLE = "ENABLE_RELAY";
const std::string RELAY_DISABLE = "DISABLE_RELAY";

// Directory monitor.
const std::string DIRMON_REGISTER_FOLDER = "REGISTER_FOLDER";
const std::string DIRMON_UNREGISTER_FOLDER = "UNREGISTER_FOLDER";
const std::string DIRMON_UNREGISTER_ALL_FOLDERS = "UNREGISTER_ALL_FOLDERS";
// Initialised by copying DIR_MONITOR_SERVICE, which works only because that constant is defined
// earlier in this header. Namespace-scope objects of one translation unit are built in definition
// order, so moving this line above it would copy a string not yet constructed. DIRMON_INOTIFY_ROW
// relies on the same order.
const std::string DIRMON_SERVICE_ROW = DIR_MONITOR_SERVICE;
const std::string DIRMON_SERVICE_NAME = "SERVICE_NAME";
const std::string DIRMON_FOLDER_NAME = "FOLDER_NAME";
const std::string DIRMON_DIR_CHANGED_NOTIFICATION = "DIR_CHANGED_NOTIFICATION";
const std::string DIRMON_PAYLOAD_DATA = "PAYLOAD_DATA";
const std::string DIRMON_CHANGED_FOLDER_NAME = "CHANGED_FOLDER_NAME";
const std::string DIRMON_WATCH_FOLDER = "WATCH_FOLDER";
const std::string DIRMON_INOTIFY_ROW = INOTIFY_SERVICE;
const std::string DIRMON_WATCH_FOLDER_NAME = "S_WATCH_FOLDER_NAME";
const std::string DIRMON_WATCH_FOLDER_TIMEOUT = "S_WATCH_FOLDER_TIMEOUT";

// Users, peers and groups.
const std::string USER_MANAGER_ROW = "UserManager";
const std::string USER_GROUP_ADDED = "GroupAdded";
// USER_GROUP_ID, PEER_INFO_GROUP_ID and GROUP_INFO_GROUP_ID all hold "GroupID".
const std::string USER_GROUP_ID = "GroupID";
const std::string USER_PEER_ADDED = "PeerAdded";
const std::string USER_USER_ID = "UserID";
const std::string USER_GUEST_ID = "GuestID";
const std::string AUTH_ROW = "BootAuthentication";
const std::string AUTH_ROLE = "AuthRole";
const std::string AUTH_ENCRYPTION_CONTEXT = "EncryptionContext";
const std::string AUTH_SEED = "Seed";
const std::string AUTH_IV = "IV";
const std::string PEER_INFO_ROW = "BootPeerInfo";
const std::string PEER_INFO_LOCATION = "Location";
const std::string PEER_INFO_EMAIL_ID = "EmailId";
const std::string PEER_INFO_NAME = "Name";
const std::string PEER_INFO_IMAGE = "Image";
const std::string PEER_INFO_GROUP_ID = "GroupID";
const std::string PEER_INFO_GMT_OFFSET = "GMTOffset";
const std::string GROUP_INFO_ROW = "BootGroupInfo";
const std::string GROUP_INFO_NAME = "GroupName";
const std::string GROUP_INFO_DESCRIPTION = "GroupDescription";
const std::string GROUP_INFO_GROUP_ID = "GroupID";
const std::string GROUP_INFO_IMAGE = "GroupImage";
const std::string GROUP_INFO_PASSWORD = "GroupPassword";

// Invitation and mail states.
const std::string INVITE_SINGLE_USE = "SINGLEUSE";
const std::string INVITE_MULTIPLE_USE = "MULTIPLEUSE";
// INVITE_SENT and MAIL_SENT both hold "SENT", so a stored state alone does not tell whether it is
// an invitation state or a mail state.
const std::string INVITE_SENT = "SENT";
const std::string INVITE_PENDING = "PENDING";
const std::string INVITE_INCOMING = "INCOMING";
const std::string INVITE_ACCEPTED = "ACCEPTED";
const std::string MAIL_KIND_M = "M";
const std::string MAIL_KIND_O = "O";
const std::string MAIL_READ = "READ";
const std::string MAIL_UNREAD = "UNREAD";
const std::string MAIL_DELIVERED = "DELIVERED";
const std::string MAIL_UNDELIVERED = "UNDELIVERED";
// Written without underscores, like "SINGLEUSE" and "MULTIPLEUSE", while MAIL_MS_FILE and
// MAIL_S_APP keep theirs.
const std::string MAIL_DELIVERY_FAILED = "DELIVERYFAILED";
const std::string MAIL_SENT = "SENT";
const std::string MAIL_MS_FILE = "MS_FILE";
const std::string MAIL_S_APP = "S_APP";
const std::string MAIL_S_PATH = "S_PATH";

} // namespace Constants
} // namespace Mavrin

#endif
