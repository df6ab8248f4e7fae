/*
 * Pins the exact text of the host constants in Mavrin::Constants and the defaults in
 * Mavrin::Defaults, so a changed string fails here before it breaks the deliverables that match on
 * it. A parameterised table pairs each constant with the text it must hold and names each
 * generated test after the row, while plain tests cover the reserved URI characters, constants
 * that must equal each other, and the path, log and language defaults.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/HostConstants.h"
#include "Mavrin/HostDefaults.h"

namespace {

namespace C = Mavrin::Constants;
namespace D = Mavrin::Defaults;

// One table row: name becomes the generated test name, so it must be unique and made only of
// letters, digits and underscores; constant refers to the namespace-level string, so the
// comparison sees its real value; value is the expected text.
struct NamedConstant
{
    const char* name;
    const std::string& constant;
    const char* value;
};

// Listed by the row's name, the same in every build.
void PrintTo(const NamedConstant& row, std::ostream* out)
{
    *out << row.name;
}

// Names each instantiated test after its row instead of gtest's numeric index.
std::string PrintName(const ::testing::TestParamInfo<NamedConstant>& info)
{
    return info.param.name;
}

class HostConstantValueTest : public ::testing::TestWithParam<NamedConstant>
{
};

TEST_P(HostConstantValueTest, HoldsTheSharedText)
{
    // Expected text comes first, so a failure prints the wanted value beside the actual one.
    EXPECT_EQ(GetParam().value, GetParam().constant);
}

// The constants the deliverables use.
INSTANTIATE_TEST_SUITE_P(
    UsedByTheDeliverables, HostConstantValueTest,
    ::testing::Values(NamedConstant{"AppRoot", C::SETTING_APP_ROOT, "AppRoot"},
                      NamedConstant{"HttpPort", C::SETTING_HTTP_PORT, "HttpPort"},
                      NamedConstant{"UDPPort", C::SETTING_UDP_PORT, "UDPPort"},
                      NamedConstant{"SyncProxyService", C::SYNC_PROXY_SERVICE, "SyncProxyService"},
                      NamedConstant{"UserManager", C::USER_MANAGER_SERVICE, "UserManager"},
                      NamedConstant{"HTTPRequestRow", C::HTTP_REQUEST_ROW, "HTTPRequest"},
                      NamedConstant{"HTTPRequestField", C::HTTP_REQUEST_QUERY, "HTTPRequest"},
                      NamedConstant{"HTTPMethod", C::HTTP_METHOD, "HTTPMethod"},
                      NamedConstant{"HTTPFullURL", C::HTTP_FULL_URL, "HTTPFullURL"},
                      NamedConstant{"CRED_INFO", C::HTTP_CRED_INFO, "CRED_INFO"},
                      NamedConstant{"HTTPHostIP", C::HTTP_HOST_IP, "HTTPHostIP"},
                      NamedConstant{"HTTPUserAgent", C::HTTP_USER_AGENT, "HTTPUserAgent"},
                      NamedConstant{"HTTPResponse", C::HTTP_RESPONSE_ROW, "HTTPResponse"},
                      NamedConstant{"ContentType", C::HTTP_CONTENT_TYPE, "Content-Type"},
                      NamedConstant{"CacheControl", C::HTTP_CACHE_CONTROL, "Cache-Control"},
                      NamedConstant{"ContentDisposition", C::HTTP_CONTENT_DISPOSITION, "Content-Disposition"},
                      NamedConstant{"AUTHENTICATION_REALM", C::HTTP_AUTHENTICATION_REALM, "AUTHENTICATION_REALM"},
                      NamedConstant{"SEND_FILE", C::HTTP_SEND_FILE, "SEND_FILE"},
                      NamedConstant{"SYNC", C::SYNC, "SYNC"},
                      NamedConstant{"CANCELSYNC", C::CANCEL_SYNC, "CANCELSYNC"},
                      NamedConstant{"SyncProxyRow", C::SYNC_PROXY_ROW, "SyncProxyService"},
                      NamedConstant{"Token", C::SYNC_TOKEN, "Token"},
                      NamedConstant{"TIMER", C::TIMER_TICK, "TIMER"},
                      NamedConstant{"plugindata", D::PLUGIN_DATA_DIR, "plugindata"},
                      NamedConstant{"StoredTrue", D::TRUE_VALUE, "1"},
                      NamedConstant{"StoredFalse", D::FALSE_VALUE, "0"}),
    PrintName);

TEST(HostConstantsTest, ReservedCharactersAreTwentyWithOneBackslash)
{
    // Counting the characters and the backslash first shows a lost or doubled escape in the
    // literal plainly before the whole string is compared.
    EXPECT_EQ(20u, C::URI_RESERVED_CHARS.size());
    EXPECT_EQ(1, std::count(C::URI_RESERVED_CHARS.begin(), C::URI_RESERVED_CHARS.end(), '\\'));
    EXPECT_EQ("#:?/\\$@!^&*()-;'><=+", C::URI_RESERVED_CHARS);
}

TEST(HostConstantsTest, CopiedConstantsEqualTheirOriginals)
{
    // Each row constant must equal the service name it copies, so code using either name reaches
    // the same entry.
    EXPECT_EQ(C::DIR_MONITOR_SERVICE, C::DIRMON_SERVICE_ROW);
    EXPECT_EQ("DirMonitorService", C::DIRMON_SERVICE_ROW);
    EXPECT_EQ(C::INOTIFY_SERVICE, C::DIRMON_INOTIFY_ROW);
    EXPECT_EQ("inotifyservice", C::DIRMON_INOTIFY_ROW);
}

TEST(HostConstantsTest, RequestRowAndItsQueryFieldShareOneName)
{
    // Both pairs must hold the same text, which the table also checks for HTTPRequestRow against
    // HTTPRequestField and SyncProxyService against SyncProxyRow.
    EXPECT_EQ(C::HTTP_REQUEST_ROW, C::HTTP_REQUEST_QUERY);
    EXPECT_EQ(C::SYNC_PROXY_SERVICE, C::SYNC_PROXY_ROW);
}

TEST(HostConstantsTest, DefaultsOfThePathsAndLanguage)
{
    // Defaults used to build paths, the log file name, the log level and the language.
    EXPECT_EQ("approot", D::APP_ROOT);
    EXPECT_EQ("logs", D::LOG_ROOT);
    EXPECT_EQ("mavrin.log", D::LOG_FILE);
    EXPECT_EQ("userdata", D::USER_DATA_DIR);
    EXPECT_EQ("information", D::LOG_LEVEL);
    EXPECT_EQ("english", D::LANGUAGE);
    EXPECT_EQ("", D::DOMAIN_NAME);
}

} // namespace
