// Conditional requests on file sends and the core's cached pictures:
// strong entity tags, 304 answers, If-Range.
#include <gtest/gtest.h>

#include <vips/vips.h>

#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// SetUp writes a 5000-byte file and fetches it once to record its ETag and Last-Modified, which
// the cases send back as their conditions.
class ConditionalRequestTest : public HttpFrontFixture
{
protected:
    void SetUp() override
    {
        folder = freshFolder("conditional");
        content.clear();
        // The letters repeat a to z, so a range is recognisable by its bytes: bytes 10 to 19 are
        // "klmnopqrst".
        for (int i = 0; i < 5000; ++i)
            content += static_cast<char>('a' + i % 26);
        path = folder + "/data.bin";
        writeFile(path, content);
        uri = "/app/echoplugin/sendfile?path=" + path;
        const HttpReply first = client().get(uri);
        ASSERT_EQ(200, first.status);
        etag = first.header("ETag");
        modified = first.header("Last-Modified");
    }

    std::string folder;
    std::string content;
    std::string path;
    std::string uri;
    std::string etag;
    std::string modified;
};

TEST_F(ConditionalRequestTest, FileSendsCarryAStrongTagThatFollowsTheFile)
{
    // A strong tag starts with a quote and has no "W/" prefix; it must stay the same on a second
    // fetch and change once four bytes are appended.
    ASSERT_GT(etag.size(), 2u);
    EXPECT_EQ('"', etag.front());
    EXPECT_NE("W/", etag.substr(0, 2));
    EXPECT_EQ(etag, client().get(uri).header("ETag"));
    writeFile(path, content + "more");
    EXPECT_NE(etag, client().get(uri).header("ETag"));
}

struct ConditionCase
{
    const char* name;
    const char* header;   // request header; its value comes from the fixture
    const char* value;    // "TAG", "DATE", or a literal
    const char* range;    // "" for none
    int status;
    // For a range the body runs from first to last; last -1 means to the file's final byte.
    long long first;      // -1: no body; else the body's first byte, to the end or range
    long long last;
};

// Printing only the name keeps gtest's parameter output readable.
std::ostream& operator<<(std::ostream& out, const ConditionCase& c)
{
    return out << c.name;
}

class FileConditionTest : public ConditionalRequestTest, public ::testing::WithParamInterface<ConditionCase>
{
};

TEST_P(FileConditionTest, AnswersAsTheConditionSays)
{
    const ConditionCase& c = GetParam();
    HttpTestClient::Headers headers;
    // "TAG" and "DATE" are replaced by the values SetUp recorded, and anything else is sent as it
    // stands.
    const std::string value = std::string(c.value) == "TAG" ? etag : std::string(c.value) == "DATE" ? modified : c.value;
    headers[c.header] = value;
    // An empty range string means no Range header is sent.
    if (*c.range)
        headers["Range"] = c.range;
    HttpTestClient http = client();
    const HttpReply reply = http.get(uri, headers);
    ASSERT_EQ(c.status, reply.status);
    // A 304 answer must have no body but repeat the file's tag.
    if (c.first < 0)
    {
        EXPECT_TRUE(reply.body.empty());
        EXPECT_EQ(etag, reply.header("ETag"));
    }
    else
    {
        // The case (0, -1) expects the whole 5000 bytes, and (10, 19) expects the ten bytes
        // "klmnopqrst".
        const long long last = c.last < 0 ? static_cast<long long>(content.size()) - 1 : c.last;
        EXPECT_EQ(content.substr(c.first, last - c.first + 1), reply.body);
    }
    // The connection carries on after every form of answer.
    EXPECT_EQ(200, http.get("/app/echoplugin/echo").status);
}

// Test names come from each case's name field, so the names must stay unique and form valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Conditions, FileConditionTest,
    ::testing::Values(ConditionCase{"SameTagIsNotModified", "If-None-Match", "TAG", "", 304, -1, -1},
                      ConditionCase{"OtherTagGivesTheFile", "If-None-Match", "\"other\"", "", 200, 0, -1},
                      ConditionCase{"UnchangedSinceIsNotModified", "If-Modified-Since", "DATE", "", 304, -1, -1},
                      ConditionCase{"ChangedSinceGivesTheFile", "If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT",
                                    "", 200, 0, -1},
                      ConditionCase{"IfRangeWithTheTagGivesTheRange", "If-Range", "TAG", "bytes=10-19", 206, 10, 19},
                      ConditionCase{"IfRangeWithTheDateGivesTheRange", "If-Range", "DATE", "bytes=10-19", 206, 10, 19},
                      ConditionCase{"IfRangeMismatchGivesTheWholeFile", "If-Range", "\"stale\"", "bytes=10-19", 200, 0,
                                    -1},
                      ConditionCase{"IfRangeWithAWeakTagGivesTheWholeFile", "If-Range", "W/\"weak\"", "bytes=10-19",
                                    200, 0, -1}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

// If-None-Match with a list matches when any listed tag equals the file's tag.
TEST_F(ConditionalRequestTest, TagInAListMatchesTheFile)
{
    const HttpReply reply = client().get(uri, {{"If-None-Match", "\"x\", " + etag}});
    EXPECT_EQ(304, reply.status);
}

TEST_F(ConditionalRequestTest, CachedPicturesAnswerNotModified)
{
    // VIPS_INIT returns 0 on success; the picture is made with libvips so the test needs no image
    // file of its own.
    ASSERT_EQ(0, VIPS_INIT("e2e_tests"));
    VipsImage* black = 0;
    // Writes a black 400x300 three-band PNG as the source for both cached picture operations.
    ASSERT_EQ(0, vips_black(&black, 400, 300, "bands", 3, NULL));
    const std::string picture = folder + "/pic.png";
    ASSERT_EQ(0, vips_image_write_to_file(black, picture.c_str(), NULL));
    g_object_unref(black);

    for (const char* operation : {"getfsthumbimage", "getfsslideimage"})
    {
        // Each operation must send a tag and a date, then answer 304 to either one sent back, and
        // 200 to another tag.
        const std::string pictureURI = std::string("/app/echoplugin/") + operation + "?name=" + picture;
        const HttpReply first = client().get(pictureURI);
        ASSERT_EQ(200, first.status) << operation;
        const std::string tag = first.header("ETag");
        ASSERT_FALSE(tag.empty()) << operation;
        EXPECT_FALSE(first.header("Last-Modified").empty()) << operation;

        const HttpReply again = client().get(pictureURI, {{"If-None-Match", tag}});
        EXPECT_EQ(304, again.status) << operation;
        EXPECT_TRUE(again.body.empty()) << operation;
        EXPECT_EQ(304, client().get(pictureURI, {{"If-Modified-Since", first.header("Last-Modified")}}).status)
            << operation;
        EXPECT_EQ(200, client().get(pictureURI, {{"If-None-Match", "\"other\""}}).status) << operation;
    }
    // A thumbnail and a slide of one file are different pictures.
    EXPECT_NE(client().get("/app/echoplugin/getfsthumbimage?name=" + picture).header("ETag"),
              client().get("/app/echoplugin/getfsslideimage?name=" + picture).header("ETag"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
