// Which requests count as sent by another site's page, and which keep their
// credentials all the same.
#include <gtest/gtest.h>

#include "net/CrossSite.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Test {
namespace {

struct SiteCase
{
    const char* label;
    const char* host;
    const char* secFetchSite;
    const char* origin;
    const char* referer;
    bool crossSite;
};

// Listed by the row's name, the same in every build.
void PrintTo(const SiteCase& row, std::ostream* out)
{
    *out << row.label;
}

class CrossSiteTest : public ::testing::TestWithParam<SiteCase>
{
};

TEST_P(CrossSiteTest, Judged)
{
    const SiteCase& row = GetParam();
    EXPECT_EQ(row.crossSite, Mavrin::Net::isCrossSiteRequest(row.host, row.secFetchSite, row.origin, row.referer));
}

const SiteCase SITE_CASES[] = {
    // Clients that send none of the headers (curl, scripts, WebDAV) are unchanged.
    {"NoHeaders", "files.home:8080", "", "", "", false},
    {"NoHeadersNoHost", "", "", "", "", false},
    // Sec-Fetch-Site as browsers send it.
    {"FetchCrossSite", "files.home:8080", "cross-site", "", "", true},
    {"FetchSameSite", "files.home:8080", "same-site", "", "", true},
    {"FetchSameOrigin", "files.home:8080", "same-origin", "", "", false},
    {"FetchNone", "files.home:8080", "none", "", "", false},
    {"FetchCaseAndBlanks", "files.home:8080", " Cross-Site ", "", "", true},
    {"FetchUnknownValueIgnored", "files.home:8080", "elsewhere", "", "", false},
    {"FetchSameOriginButForeignOrigin", "files.home:8080", "same-origin", "http://evil.example", "", true},
    // Origin.
    {"OriginSame", "files.home:8080", "", "http://files.home:8080", "", false},
    {"OriginHostCase", "Files.Home:8080", "", "http://FILES.home:8080", "", false},
    {"OriginOtherHost", "files.home:8080", "", "http://evil.example:8080", "", true},
    {"OriginOtherPort", "files.home:8080", "", "http://files.home:9090", "", true},
    {"OriginDefaultPortBothWays", "files.home", "", "http://files.home", "", false},
    {"OriginDefaultPortFilledIn", "files.home:80", "", "http://files.home", "", false},
    {"OriginHttpsDefaultPort", "files.home:443", "", "https://files.home", "", false},
    {"OriginDefaultPortAgainstOtherPort", "files.home:8080", "", "http://files.home", "", true},
    {"OriginExplicitDefaultAgainstBareHost", "files.home", "", "http://files.home:80", "", false},
    {"OriginNull", "files.home:8080", "", "null", "", true},
    {"OriginOtherScheme", "files.home:8080", "", "file://files.home:8080", "", true},
    {"OriginNoScheme", "files.home:8080", "", "files.home:8080", "", true},
    {"OriginBadPort", "files.home:8080", "", "http://files.home:80x80", "", true},
    {"OriginUserInfoIsNotTheHost", "files.home:8080", "", "http://files.home:8080@evil.example", "", true},
    {"OriginSuffixHost", "files.home:8080", "", "http://files.home.evil.example:8080", "", true},
    {"OriginIPv6Same", "[::1]:8080", "", "http://[::1]:8080", "", false},
    {"OriginIPv6OtherPort", "[::1]:8080", "", "http://[::1]:8081", "", true},
    {"OriginWithoutHost", "", "", "http://files.home:8080", "", true},
    {"MalformedHost", "files.home:port", "", "http://files.home:8080", "", true},
    // Referer.
    {"RefererSame", "files.home:8080", "", "", "http://files.home:8080/app/quorvalepro/share/Pub", false},
    {"RefererOtherHost", "files.home:8080", "", "", "http://evil.example/page.html", true},
    {"RefererOtherPort", "127.0.0.1:8080", "", "", "http://127.0.0.1:9999/attack.html", true},
    {"RefererWithQueryOnly", "files.home:8080", "", "", "http://files.home:8080?x=1", false},
    {"RefererRelative", "files.home:8080", "", "", "/app/quorvalepro/share/Pub", true},
    {"RefererSameButOriginForeign", "files.home:8080", "", "http://evil.example", "http://files.home:8080/", true},
    {"OriginSameButRefererForeign", "files.home:8080", "", "http://files.home:8080", "http://evil.example/", true},
};

INSTANTIATE_TEST_SUITE_P(Headers, CrossSiteTest, ::testing::ValuesIn(SITE_CASES),
                         [](const ::testing::TestParamInfo<SiteCase>& info) { return info.param.label; });

struct KeepCase
{
    const char* label;
    const char* method;
    const char* uri;
    bool keeps;
};

// Listed by the row's name, the same in every build.
void PrintTo(const KeepCase& row, std::ostream* out)
{
    *out << row.label;
}

class CrossSiteKeepsTest : public ::testing::TestWithParam<KeepCase>
{
};

TEST_P(CrossSiteKeepsTest, OnlySharePagesAreOpened)
{
    const KeepCase& row = GetParam();
    EXPECT_EQ(row.keeps, Mavrin::Net::crossSiteKeepsCredentials(row.method, Mavrin::Net::RequestMapper::parseTarget(row.uri)));
}

const KeepCase KEEP_CASES[] = {
    {"SharePageGet", "GET", "/app/quorvalepro/share/Private", true},
    {"SharePageHead", "HEAD", "/app/quorvalepro/share/Private/a.jpg", true},
    {"ShareRootGet", "GET", "/app/quorvalepro/share", true},
    {"SharePagePost", "POST", "/app/quorvalepro/share/Private", false},
    {"ShareWebDAVWrite", "PUT", "/app/quorvalepro/share/Private/x.txt", false},
    {"ShareWebDAVDelete", "DELETE", "/app/quorvalepro/share/Private/x.txt", false},
    {"OwnerOperationGet", "GET", "/app/quorvalepro/deleteshare?id=1", false},
    {"LookAlikeOperation", "GET", "/app/quorvalepro/shares", false},
    {"UploadPost", "POST", "/app/quorvalepro/upload?sharename=Pub", false},
    {"CoreEndpoint", "GET", "/core/guestusers", false},
};

INSTANTIATE_TEST_SUITE_P(Requests, CrossSiteKeepsTest, ::testing::ValuesIn(KEEP_CASES),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return info.param.label; });

} // namespace
} // namespace Test
} // namespace Mavrin
