// The access log: one line per request, never a query, header or credentials.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "HttpFrontFixture.h"
#include "LogCapture.h"

namespace Mavrin {
namespace Test {
namespace {

// Adds a helper that splits the single access log line naming a path into its space-separated
// fields.
class AccessLogTest : public HttpFrontFixture
{
protected:
    // The fields of the one line that names path: time, peer, method, path,
    // status, bytes, duration.
    std::vector<std::string> fieldsOf(const LogCapture& access, const std::string& path)
    {
        // Waits until a line with the path appears and then requires exactly one; the spaces
        // around the path keep it from matching a longer path that shares its prefix.
        EXPECT_TRUE(access.waitFor(" " + path + " ")) << path;
        const std::vector<LogCapture::Line> lines = access.matching(" " + path + " ");
        EXPECT_EQ(1u, lines.size()) << path;
        std::vector<std::string> fields;
        // An empty result makes the callers' at() throw, which gtest reports as a failure instead
        // of reading past the end.
        if (lines.empty())
            return fields;
        std::istringstream words(lines.front().text);
        for (std::string word; words >> word;)
            fields.push_back(word);
        return fields;
    }
};

TEST_F(AccessLogTest, WritesOneLinePerRequestWithoutQueryOrCredentials)
{
    // The capture starts before any request, so every line the requests produce is seen.
    LogCapture access("Access");
    HttpTestClient http = client();
    const HttpReply owner = http.get("/app/echoplugin/echo/logged-owner?secret=query-text-1",
                                     HttpTestClient::basic("owner", OWNER_PASSWORD));
    ASSERT_EQ(200, owner.status);
    EXPECT_EQ(401, http.get("/app/echoplugin/echo/logged-wrong", HttpTestClient::basic("owner", "wrong-pass-77")).status);
    EXPECT_EQ(200, http.get("/app/echoplugin/echo/logged-guest", HttpTestClient::basic("alice", GUEST_PASSWORD)).status);
    EXPECT_EQ(200, http.post("/app/echoplugin/echo/logged-form", "password=form-pass-5",
                             "application/x-www-form-urlencoded", HttpTestClient::basic("bob", "share-pass-9"))
                       .status);
    // The query holds text shaped like credentials; none of it may reach the log.
    EXPECT_EQ(404, http.get("/nowhere/logged-missing?auth=alice:1:abc").status);

    const std::vector<std::string> fields = fieldsOf(access, "/app/echoplugin/echo/logged-owner");
    // Seven fields means no query string or header value was added to the line.
    ASSERT_EQ(7u, fields.size());
    // The peer is the loopback address followed by the client's port.
    EXPECT_EQ(0u, fields[1].find("127.0.0.1:"));
    EXPECT_EQ("GET", fields[2]);
    EXPECT_EQ("200", fields[4]);
    // The logged byte count must equal the body the client actually received.
    EXPECT_EQ(std::to_string(owner.body.size()), fields[5]);
    EXPECT_EQ("ms", fields[6].substr(fields[6].size() - 2));

    EXPECT_EQ("401", fieldsOf(access, "/app/echoplugin/echo/logged-wrong").at(4));
    EXPECT_EQ("200", fieldsOf(access, "/app/echoplugin/echo/logged-guest").at(4));
    EXPECT_EQ("POST", fieldsOf(access, "/app/echoplugin/echo/logged-form").at(2));
    EXPECT_EQ("404", fieldsOf(access, "/nowhere/logged-missing").at(4));

    // The last entry drops the 6 characters of "Basic " and keeps the encoded user:password, so
    // neither the scheme nor the encoded credentials may appear anywhere in the captured log.
    for (const std::string& secret :
         {std::string(OWNER_PASSWORD), std::string(GUEST_PASSWORD), std::string("wrong-pass-77"),
          std::string("share-pass-9"), std::string("form-pass-5"), std::string("query-text-1"),
          std::string("auth="), std::string("?"), std::string("Basic "),
          HttpTestClient::basic("owner", OWNER_PASSWORD).at("Authorization").substr(6)})
        EXPECT_FALSE(access.contains(secret)) << secret;
}

} // namespace
} // namespace Test
} // namespace Mavrin
