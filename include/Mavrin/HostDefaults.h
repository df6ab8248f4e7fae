#ifndef MAVRIN_HOSTDEFAULTS_H
#define MAVRIN_HOSTDEFAULTS_H

#include <string>

namespace Mavrin {
namespace Defaults {

// Default values of the runtime's settings and file names.

// Product and paths.
const std::string PRODUCT_NAME = "Mavrin";
const std::string CORE_VERSION = "0.0.0.1";
const std::string APP_ROOT = "approot";
const std::string LOG_ROOT = "logs";
const std::string LOG_FILE = "mavrin.log";
const std::string ERROR_LOG_ROOT = "errorlogs";
const std::string PLUGIN_DATA_DIR = "plugindata";
const std::string USER_DATA_DIR = "userdata";
const std::string LOG_LEVEL = "information";

// Texts that start empty.
const std::string DOMAIN_NAME = "";
const std::string HTTP_PROXY_HOST = "";
const std::string HTTP_PROXY_PORT = "";
const std::string NETWORK_INTERFACE = "";

// Web addresses of the maker's services and a host for debugging.
const std::string RELAY_SERVICE_URL = "https://relay.example.com/";
const std::string WEB_SERVICE_URL = "https://services.example.com/";
const std::string WEBSITE_URL = "https://www.example.com/";
const std::string DEBUG_HOST = "localhost";

// Stored truth values.
const std::string TRUE_VALUE = "1";
const std::string FALSE_VALUE = "0";

// Certificate files and the resource archive.
const std::string CLIENT_CA_FILE = "clientca.pem";
const std::string CLIENT_CERT_FILE = "clientcert.pem";
const std::string SERVER_CA_FILE = "serverca.pem";
const std::string SERVER_CERT_FILE = "servercert.pem";
const std::string RESOURCES_ARCHIVE = "resources.zip";

// Access, log keeping and language.
const std::string NETWORK_ACCESS = "all";
const std::string KEEP_LOG = "1 days";
const std::string PURGE_COUNT = "5";
const std::string LOG_ASYNC = "0";
const std::string LANGUAGE = "english";

} // namespace Defaults
} // namespace Mavrin

#endif
