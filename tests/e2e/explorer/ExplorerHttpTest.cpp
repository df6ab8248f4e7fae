// The file manager over the real HTTP front, with the owner's credentials.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <Poco/File.h>
#include <Poco/URI.h>

#include "Eventually.h"
#include "HttpTestClient.h"
#include "RuntimeFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// Separates the parts of every multipart upload body, so it must not appear in any uploaded
// content.
const char* const BOUNDARY = "----explorerboundary0Zq81";

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string fileText(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string field(const std::string& name, const std::string& value)
{
    std::string encoded;
    // Percent-encodes the form's own separators in the value, so a path holding "&" or "=" still
    // reaches the server as one field; for example "a&b" becomes "a%26b".
    Poco::URI::encode(value, "&=+%#?;", encoded);
    return name + "=" + encoded;
}

class ExplorerHttpTest : public ::testing::Test
{
protected:
    // Starts the runtime with the file manager plug-in alone.
    ExplorerHttpTest() : runtime(std::vector<std::string>{"explorer"}) {}

    void SetUp() override
    {
        runtime.start();
        owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
    }

    // Each call opens its own client on the runtime's port; with asOwner false, no credentials are
    // sent at all.
    HttpReply post(const std::string& operation, const std::string& form, bool asOwner = true)
    {
        HttpTestClient http(runtime.port());
        return http.post("/app/explorer/" + operation, form, "application/x-www-form-urlencoded",
                         asOwner ? owner : HttpTestClient::Headers());
    }

    // The answer text of an operation that must succeed.
    void expectSuccess(const std::string& operation, const std::string& form)
    {
        // An ASSERT here returns only from this helper, so the calling test goes on after a wrong
        // status.
        const HttpReply reply = post(operation, form);
        ASSERT_EQ(200, reply.status) << operation;
        EXPECT_EQ("text/xml; charset=utf-8", reply.header("Content-Type"));
        EXPECT_NE(std::string::npos, reply.body.find("<operation>" + operation + "</operation>")) << reply.body;
        EXPECT_NE(std::string::npos, reply.body.find("<success>true</success>")) << operation << ": " << reply.body;
    }

    // True while a copy is still running; the copy test polls this until it turns false.
    bool copyRuns()
    {
        const HttpReply reply = post("copyfilestatus", "");
        EXPECT_EQ(200, reply.status);
        return reply.body.find("<success>true</success>") != std::string::npos;
    }

    HttpReply upload(const std::string& folder, const std::string& name, const std::string& content)
    {
        HttpTestClient http(runtime.port());
        // The target folder travels in the query string, and the file itself in the multipart
        // body.
        return http.post("/app/explorer/upload?" + field("path", folder),
                         HttpTestClient::multipart({{"file", name, content}}, BOUNDARY),
                         HttpTestClient::multipartType(BOUNDARY), owner);
    }

    RuntimeFixture runtime;
    HttpTestClient::Headers owner;
};

TEST_F(ExplorerHttpTest, OwnerCreatesRenamesMovesCopiesDeletesAndUploads)
{
    const std::string storage = runtime.storage();
    expectSuccess("createfolder", field("path", storage) + "&" + field("name", "projects"));
    expectSuccess("createfolder", field("path", storage + "/projects") + "&" + field("name", "src"));
    expectSuccess("createfolder", field("path", storage) + "&" + field("name", "archive"));
    std::ofstream(storage + "/projects/src/main.cpp") << "int main() {}";

    // The rename turns "projects" into "work", so the move below must already use the new name.
    expectSuccess("renamefile",
                  field("path", storage) + "&" + field("name", "projects") + "&" + field("newname", "work"));
    expectSuccess("renameormove",
                  field("fromname", storage + "/work/src") + "&" + field("toname", storage + "/work/source"));
    EXPECT_EQ("int main() {}", fileText(storage + "/work/source/main.cpp"));

    // The copy runs in the background, so its result is checked only after the status reports it
    // has ended, within 30 seconds.
    expectSuccess("copyfile",
                  field("path", storage) + "&" + field("name", "work") + "&" + field("copyto", storage + "/archive"));
    ASSERT_TRUE(eventually([&] { return !copyRuns(); }, std::chrono::seconds(30))) << "the copy never ended";
    EXPECT_EQ("int main() {}", fileText(storage + "/archive/work/source/main.cpp"));

    // Deleting the source tree while the copied file stays shows the copy was written out in full.
    expectSuccess("deletefile", field("path", storage) + "&" + field("name", "work"));
    EXPECT_FALSE(Poco::File(storage + "/work").exists());
    EXPECT_TRUE(Poco::File(storage + "/archive/work/source/main.cpp").exists());

    const HttpReply uploaded = upload(storage + "/archive", "notes.txt", "uploaded text");
    EXPECT_EQ(200, uploaded.status);
    EXPECT_EQ("Upload Succeeded", uploaded.body);
    EXPECT_EQ("uploaded text", fileText(storage + "/archive/notes.txt"));

    const HttpReply present = post("fileexists", field("file", storage + "/archive/notes.txt"));
    EXPECT_NE(std::string::npos, present.body.find("<message>1</message>")) << present.body;
}

TEST_F(ExplorerHttpTest, UploadOutsideTheStorageRootsIsRefusedAndWritesNothing)
{
    // A folder under the application root but outside the storage roots, so the upload must be
    // refused there.
    const std::string outside = runtime.appRoot() + "/outside";
    Poco::File(outside).createDirectories();
    const HttpReply reply = upload(outside, "intruder.txt", "x");
    EXPECT_EQ(403, reply.status);
    EXPECT_EQ("Upload into this directory not permitted", reply.body);
    EXPECT_FALSE(Poco::File(outside + "/intruder.txt").exists());
}

TEST_F(ExplorerHttpTest, AnonymousCallerIsRefusedWithBadRole)
{
    // Without credentials the refusal comes as status 200 carrying "Bad Role", not as an HTTP
    // error.
    const HttpReply reply = post("createfolder", field("path", runtime.storage()) + "&" + field("name", "x"), false);
    EXPECT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("<message>Bad Role</message>")) << reply.body;
    EXPECT_FALSE(Poco::File(runtime.storage() + "/x").exists());
}

TEST_F(ExplorerHttpTest, OperationNameInAnotherCaseIsAnUnknownOperation)
{
    // Operation names are matched with their exact case, so this spelling is unknown and answered
    // 404.
    const HttpReply reply = post("CreateFolder", field("path", runtime.storage()) + "&" + field("name", "x"));
    EXPECT_EQ(404, reply.status);
    EXPECT_NE(std::string::npos, reply.body.find("<p>Unknown operation</p>")) << reply.body;
    EXPECT_FALSE(Poco::File(runtime.storage() + "/x").exists());
}

} // namespace
} // namespace Test
} // namespace Mavrin
