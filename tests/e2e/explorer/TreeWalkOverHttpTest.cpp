// Folder trees a writer can make as deep as it likes, and destinations that
// fill up, through WebDAV and the file manager's copy job and delete on a running
// server: each request is answered, nothing partial stays, and the server
// goes on serving.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <Poco/File.h>
#include <Poco/URI.h>

#include "DeepTree.h"
#include "Eventually.h"
#include "FileSizeLimit.h"
#include "FolderEntries.h"
#include "HttpTestClient.h"
#include "RuntimeFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// The test plug-in's writable share "rw" is the folder "dav" of the storage root.
const std::string SHARE = "/app/echoplugin/share/rw/";
// Depth of the tree that DeepTree::make builds; every depth check compares against it, so the
// copy, the move and the copy job must each reproduce all 10000 levels.
const int LEVELS = 10000;

// Builds one name=value pair of a form body; besides what encode escapes anyway, the listed
// characters are escaped, so a path holding "&" or "=" cannot split the form, e.g. field("name",
// "a&b") gives "name=a%26b".
std::string field(const std::string& name, const std::string& value)
{
    std::string encoded;
    Poco::URI::encode(value, "&=+%#?;", encoded);
    return name + "=" + encoded;
}

// Each test gets a running server with the two plug-ins loaded and works in the folder "dav" under
// its storage root, which the share "rw" exposes over WebDAV.
class TreeWalkOverHttpTest : public ::testing::Test
{
public:
    TreeWalkOverHttpTest() : runtime(std::vector<std::string>{"echoplugin", "explorer"}) {}

    void SetUp() override
    {
        // The server is started before the owner's credentials and the storage path are taken; the
        // folder is created so the share has something to point at before the first request.
        runtime.start();
        owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        dav = runtime.storage() + "/dav";
        Poco::File(dav).createDirectories();
    }

    HttpReply send(const std::string& method, const std::string& name, const HttpTestClient::Headers& extra = {})
    {
        HttpTestClient::Headers headers = extra;
        // The count check keeps requests without a Destination from getting an empty one, since
        // operator[] would insert the key.
        if (headers.count("Destination"))
            headers["Destination"] = "http://127.0.0.1:" + std::to_string(runtime.port()) + SHARE + headers["Destination"];
        return HttpTestClient(runtime.port()).send(method, SHARE + name, "", "", headers);
    }

    // Posts a form-encoded body to a file manager operation as the owner.
    HttpReply explorer(const std::string& operation, const std::string& form)
    {
        return HttpTestClient(runtime.port())
            .post("/app/explorer/" + operation, form, "application/x-www-form-urlencoded", owner);
    }

    // Counts the job as running while copyfilestatus still reports success true; the tests poll
    // until this turns false.
    bool copyRuns() { return explorer("copyfilestatus", "").body.find("<success>true</success>") != std::string::npos; }

    // A depth-0 PROPFIND on the share root that answers 207 Multi-Status is taken as proof that
    // the server still answers after a step.
    bool serving() { return send("PROPFIND", "", {{"Depth", "0"}}).status == 207; }

    RuntimeFixture runtime;
    HttpTestClient::Headers owner;
    std::string dav;
};

// One request on the deep tree, and what the tree then looks like.
struct TreeStep
{
    const char* name;
    std::function<int(TreeWalkOverHttpTest&)> run; // the answer's status
    int status;
    // Paths are relative to "dav", e.g. "dest/deep"; the depth 0 marks a folder that must be gone
    // after the step.
    std::vector<std::pair<const char*, int>> depths; // folder below "dav", its depth (0: absent)
};

// The steps depend on each other in order: COPY makes "copy", MOVE renames it to "moved", DELETE
// removes it, the copy job copies "deep" into "dest", DELETE removes that copy, and the file
// manager finally deletes "deep".
TEST_F(TreeWalkOverHttpTest, TreeTenThousandLevelsDeepIsCopiedMovedAndDeleted)
{
    // The tree's innermost entry is expected to be named "bottom"; each later depth check also
    // compares the leaf it reaches with that name.
    ASSERT_TRUE(DeepTree::make(dav, "deep", LEVELS, "bottom"));
    Poco::File(dav + "/dest").createDirectories();
    const std::vector<TreeStep> steps = {
        {"WebDavCopy", [](TreeWalkOverHttpTest& t) { return t.send("COPY", "deep", {{"Destination", "copy"}}).status; },
         201, {{"copy", LEVELS}}},
        {"WebDavMove", [](TreeWalkOverHttpTest& t) { return t.send("MOVE", "copy", {{"Destination", "moved"}}).status; },
         201, {{"copy", 0}, {"moved", LEVELS}}},
        {"WebDavDelete", [](TreeWalkOverHttpTest& t) { return t.send("DELETE", "moved").status; }, 204, {{"moved", 0}}},
        {"CopyJob",
         [](TreeWalkOverHttpTest& t) {
             // Returns 0 unless the job is accepted, finishes within 120 seconds and leaves an
             // empty message; 0 never equals the expected 200, so any of these failures shows up
             // as a status mismatch.
             const HttpReply reply = t.explorer("copyfile", field("path", t.dav) + "&" + field("name", "deep") + "&" +
                                                                field("copyto", t.dav + "/dest"));
             if (reply.body.find("<success>true</success>") == std::string::npos ||
                 !eventually([&] { return !t.copyRuns(); }, std::chrono::seconds(120)))
                 return 0;
             const HttpReply status = t.explorer("copyfilestatus", "");
             return status.body.find("<message></message>") != std::string::npos ? status.status : 0;
         },
         200, {{"dest/deep", LEVELS}}},
        {"WebDavDeleteOfTheJobsCopy", [](TreeWalkOverHttpTest& t) { return t.send("DELETE", "dest/deep").status; },
         204, {{"dest/deep", 0}, {"deep", LEVELS}}},
        {"FileManagerDelete",
         [](TreeWalkOverHttpTest& t) {
             // Like the copy job, a reply without success true becomes 0, so a 200 carrying a
             // failure does not pass.
             const HttpReply reply = t.explorer("deletefile", field("path", t.dav) + "&" + field("name", "deep"));
             return reply.body.find("<success>true</success>") != std::string::npos ? reply.status : 0;
         },
         200, {{"deep", 0}}},
    };
    // EXPECT lets every check of a step run, but the ASSERT on serving stops the loop, because
    // later steps mean nothing once the server has stopped answering.
    for (const TreeStep& step : steps)
    {
        EXPECT_EQ(step.status, step.run(*this)) << step.name;
        for (const auto& depth : step.depths)
        {
            std::string leaf;
            EXPECT_EQ(depth.second, DeepTree::depth(dav, depth.first, &leaf)) << step.name << ": " << depth.first;
            if (depth.second > 0)
            {
                EXPECT_EQ("bottom", leaf) << step.name << ": " << depth.first;
            }
        }
        ASSERT_TRUE(serving()) << "after " << step.name;
    }
    // Removes the source in case a failed step left it behind.
    DeepTree::remove(dav, "deep");
}

// A destination that fills up: WebDAV answers 507 and keeps what the name
// held, the copy job reports the failure; no partial or hidden file stays.
TEST_F(TreeWalkOverHttpTest, CopyOntoAFullDestinationFailsAndKeepsWhatWasThere)
{
    // The 3 MiB source is larger than the 1024 * 1024 figure given to FileSizeLimit below, so
    // every copy of it is expected to fail.
    std::ofstream(dav + "/big.bin") << std::string(3 * 1024 * 1024, 'b');
    std::ofstream(dav + "/old.bin") << "old";
    Poco::File(dav + "/dest").createDirectories();
    // The statuses are captured inside the block and checked only after it ends, so the asserts
    // run with the limit gone.
    int overwrite = 0;
    int fresh = 0;
    std::string status;
    {
        FileSizeLimit full(1024 * 1024);
        // Overwrite T targets the existing old.bin, whose content must survive the failed copy.
        overwrite = send("COPY", "big.bin", {{"Destination", "old.bin"}, {"Overwrite", "T"}}).status;
        fresh = send("COPY", "big.bin", {{"Destination", "dest/copy.bin"}}).status;
        explorer("copyfile", field("path", dav) + "&" + field("name", "big.bin") + "&" + field("copyto", dav + "/dest"));
        // The wait's result is not checked here; the status read after the block shows whether the
        // job ended with the expected failure.
        eventually([&] { return !copyRuns(); }, std::chrono::seconds(60));
    }
    status = explorer("copyfilestatus", "").body;
    EXPECT_EQ(507, overwrite);
    EXPECT_EQ(507, fresh);
    EXPECT_NE(std::string::npos, status.find("<success>false</success>")) << status;
    EXPECT_NE(std::string::npos, status.find("The copy failed: there is not enough space at the destination."))
        << status;
    std::string old;
    {
        std::ifstream in(dav + "/old.bin");
        std::getline(in, old);
    }
    EXPECT_EQ("old", old);
    // Exactly these three names must remain, so no partial or temporary file from any of the three
    // copies is left beside them.
    EXPECT_EQ((std::vector<std::string>{"big.bin", "dest", "old.bin"}), entries(dav));
    EXPECT_TRUE(entries(dav + "/dest").empty());
    EXPECT_TRUE(serving());
}

} // namespace
} // namespace Test
} // namespace Mavrin
