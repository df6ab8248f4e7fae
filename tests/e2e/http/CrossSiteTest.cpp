// Credentials a browser sends from another site's page act for nobody; other
// clients and the share pages' links are served as before.
#include <gtest/gtest.h>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// One request header that decides whether the owner's credentials count.
struct SiteHeaders
{
    const char* label;
    const char* name;  // header set on the request
    const char* value; // "{host}" stands for the server's own host:port
    // Whether the server is expected to treat the request as coming from another site.
    bool crossSite;
};

// Listed by the row's name, the same in every build.
void PrintTo(const SiteHeaders& row, std::ostream* out)
{
    *out << row.label;
}

class CrossSiteOverHttpTest : public HttpFrontFixture, public ::testing::WithParamInterface<SiteHeaders>
{
protected:
    HttpTestClient::Headers ownerFrom(const SiteHeaders& site) const
    {
        HttpTestClient::Headers headers = HttpTestClient::basic("owner", OWNER_PASSWORD);
        std::string value = site.value;
        const std::string::size_type at = value.find("{host}");
        if (at != std::string::npos)
            value.replace(at, 6, "127.0.0.1:" + std::to_string(port()));
        headers[site.name] = value;
        return headers;
    }
};

TEST_P(CrossSiteOverHttpTest, OwnerOperationRunsOnlyForTheOwnSite)
{
    // deleteshare answers 200 either way and echoes how it was authenticated, so the reply lines
    // show whether the credentials were dropped.
    const HttpReply reply = client().get("/app/echoplugin/deleteshare?id=1", ownerFrom(GetParam()));
    ASSERT_EQ(200, reply.status);
    if (GetParam().crossSite)
    {
        // From another site the operation sees role 0, no user and no credential details at all.
        EXPECT_EQ("0", reply.line("auth.role"));
        EXPECT_EQ("", reply.line("auth.user"));
        EXPECT_EQ("", reply.line("HTTPRequest.CRED_INFO"));
        EXPECT_EQ("", reply.line("HTTPRequest.CRED_SCHEME"));
    }
    else
    {
        EXPECT_EQ("100", reply.line("auth.role"));
        EXPECT_EQ("owner", reply.line("auth.user"));
    }
}

TEST_P(CrossSiteOverHttpTest, CoreEndpointsAreForbiddenFromAnotherSite)
{
    const HttpReply reply = client().get("/core/guestusers", ownerFrom(GetParam()));
    // The core endpoint refuses the request outright with 403 instead of running it without
    // credentials.
    EXPECT_EQ(GetParam().crossSite ? 403 : 200, reply.status);
}

TEST_P(CrossSiteOverHttpTest, PostedFormActsForNobody)
{
    const HttpReply reply = client().post("/app/echoplugin/addshare", "name=x", "application/x-www-form-urlencoded",
                                          ownerFrom(GetParam()));
    ASSERT_EQ(200, reply.status);
    // A posted form from another site is still answered, but it runs with role 0.
    EXPECT_EQ(GetParam().crossSite ? "0" : "100", reply.line("auth.role"));
}

// A link in a mail opens a private share page with the browser's credentials.
TEST_P(CrossSiteOverHttpTest, SharePageNavigationKeepsItsCredentials)
{
    // Even rows marked crossSite must keep role 100 here, so the share page is exempt from the
    // rule the other tests check.
    const HttpReply reply = client().get("/app/echoplugin/share/Private", ownerFrom(GetParam()));
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("100", reply.line("auth.role"));
}

// same-site counts as another site, while none and the absence of any site header do not; an
// Origin of "null" or one that differs only in port is counted as another site.
const SiteHeaders SITE_HEADERS[] = {
    {"FetchCrossSite", "Sec-Fetch-Site", "cross-site", true},
    {"FetchSameSite", "Sec-Fetch-Site", "same-site", true},
    {"FetchSameOrigin", "Sec-Fetch-Site", "same-origin", false},
    {"FetchNone", "Sec-Fetch-Site", "none", false},
    {"OriginOtherHost", "Origin", "http://evil.example", true},
    {"OriginOtherPort", "Origin", "http://127.0.0.1:1", true},
    {"OriginNull", "Origin", "null", true},
    {"OriginSame", "Origin", "http://{host}", false},
    {"RefererOtherHost", "Referer", "http://evil.example/attack.html", true},
    {"RefererSame", "Referer", "http://{host}/app/echoplugin/list", false},
    {"UserAgentOnly", "User-Agent", "curl/8.0", false},
};

// The label doubles as the test name, so every label must be a unique identifier.
INSTANTIATE_TEST_SUITE_P(Sites, CrossSiteOverHttpTest, ::testing::ValuesIn(SITE_HEADERS),
                         [](const ::testing::TestParamInfo<SiteHeaders>& info) { return info.param.label; });

class CrossSiteWritesTest : public HttpFrontFixture
{
};

TEST_F(CrossSiteWritesTest, UploadFromAnotherSiteCarriesNoCredentials)
{
    const std::string folder = freshFolder("crosssite-upload");
    HttpTestClient::Headers headers = HttpTestClient::basic("owner", OWNER_PASSWORD);
    headers["Origin"] = "http://evil.example";
    const std::string boundary = "----crosssiteboundary";
    client().post("/app/echoplugin/upload?dir=" + folder, HttpTestClient::multipart({{"f", "x.txt", "x"}}, boundary),
                  HttpTestClient::multipartType(boundary), headers);
    // The upload's reply is not used; its result is read from the plug-in's record of upload
    // checks.
    const std::string checks = client().get("/app/echoplugin/uploadchecks").body;
    const std::string::size_type at = checks.find("dir=" + folder);
    ASSERT_NE(std::string::npos, at);
    // Cuts out the record for this upload: from the last "----" separator before the folder's
    // entry, or from the start, to the next separator or the end of the text.
    const std::string::size_type start = checks.rfind("----\n", at);
    const std::string check =
        checks.substr(start == std::string::npos ? 0 : start, checks.find("----\n", at) - (start == std::string::npos ? 0 : start));
    // The upload must have run with role 0 and no credential info.
    EXPECT_EQ(std::string::npos, check.find("CRED_INFO")) << check;
    EXPECT_NE(std::string::npos, check.find("auth.role=0"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
