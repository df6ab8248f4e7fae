// Zip archives as anonymous visitors of a public share meet them over HTTP:
// they are made in the plug-in's spool, never in the shared folders; the
// spool keeps within its bound; a tree far deeper than PATH_MAX leaves the
// server serving.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include "../QuorvaleHttpSupport.h"
#include "Eventually.h"
#include "HttpTestClient.h"
#include "RuntimeFixture.h"

namespace {

using Mavrin::Test::eventually;
using Mavrin::Test::HttpReply;
using Mavrin::Test::HttpTestClient;
using Mavrin::Test::RuntimeFixture;
using QuorvaleHttpTest::encoded;
using QuorvaleHttpTest::firstElement;
using QuorvaleHttpTest::kForm;

const int kFolders = 40;
const unsigned long long kSpoolBytes = 1000000;
// A long name keeps the part of the deep tree within PATH_MAX, which a zip
// job reaches, a few hundred levels deep: the test stays quick.
const char* const kLevel = "one-level-of-ten-thousand";

// Bytes deflate cannot shrink, different for every seed.
std::string noise(std::size_t size, unsigned int seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes)
    {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Every file and folder below folder, by path relative to it.
void listTree(const std::string& folder, const std::string& prefix, std::vector<std::string>& names)
{
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        names.push_back(prefix + it.name());
        if (it->isDirectory() && !it->isLink())
            listTree(it.path().toString(), prefix + it.name() + "/", names);
    }
}

// A sent archive may go while the folder is read.
unsigned long long folderBytes(const std::string& folder)
{
    unsigned long long total = 0;
    struct stat info;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (::stat(it.path().toString().c_str(), &info) == 0)
            total += static_cast<unsigned long long>(info.st_size);
    return total;
}

// The entries of an archive sent over HTTP with their contents.
std::map<std::string, std::string> archiveContents(const std::string& bytes)
{
    std::map<std::string, std::string> contents;
    std::istringstream in(bytes);
    Poco::Zip::ZipArchive archive(in);
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it)
    {
        std::istringstream again(bytes);
        Poco::Zip::ZipInputStream entry(again, it->second);
        contents[it->first] = std::string(std::istreambuf_iterator<char>(entry), std::istreambuf_iterator<char>());
    }
    return contents;
}

class ZipSpoolOverHttp : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The deep tree lives in memory when it can: removing 10,000 folders
        // takes many seconds on a journaling disk. It is a storage root of its own.
        const char* const memory = "/dev/shm";
        const char* const temporary = std::getenv("TMPDIR");
        deep = std::string(::access(memory, W_OK) == 0 ? memory : (temporary && *temporary ? temporary : "/tmp")) +
               "/mavrin-deep-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(&deep[0]));
        runtime = new RuntimeFixture({"quorvalepro"}, {{"MaxZipJobs", "4"},
                                                       {"ZipSpoolBytes", std::to_string(kSpoolBytes)},
                                                       {"StorageRoots", "storage;" + deep}});
        runtime->start();
        shared = runtime->storage() + "/Open";
        for (int i = 0; i < kFolders; ++i)
        {
            Poco::File(shared + "/f" + std::to_string(i)).createDirectories();
            QuorvaleHttpTest::writeFile(shared + "/f" + std::to_string(i) + "/n.bin",
                                        noise(60000, static_cast<unsigned int>(i)));
        }
        HttpTestClient client(runtime->port());
        const HttpTestClient::Headers owner = HttpTestClient::basic("owner", RuntimeFixture::OWNER_PASSWORD);
        const std::string form = "viewmode=LIST&viewsize=1&thumbsize=0&sharelocation=";
        const HttpReply added =
            client.post("/app/quorvalepro/addshare", "sharename=Open&" + form + encoded(shared), kForm, owner);
        const std::string shareId = firstElement(added.body, "shareid");
        client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + shareId + "&allowpublicaccess=1", owner);
        const HttpReply deepShare =
            client.post("/app/quorvalepro/addshare", "sharename=Deep&" + form + encoded(deep), kForm, owner);
        client.get("/app/quorvalepro/setallowpublicaccess?shareid=" + firstElement(deepShare.body, "shareid") +
                       "&allowpublicaccess=1",
                   owner);
        spool = runtime->appRoot() + "/profile/plugindata/quorvalepro/spool";
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
        EXPECT_EQ(0, std::system(("rm -rf '" + deep + "'").c_str()));
    }

    ZipSpoolOverHttp() : client(runtime->port()) {}

    HttpReply visit(const std::string& path, const std::string& share = "Open")
    {
        return client.get("/app/quorvalepro/share/" + share + "/" + path);
    }

    // Polls the job until it has finished; false when it never does.
    bool finished(const std::string& folder, const std::string& id, const std::string& share = "Open")
    {
        return eventually(
            [&] { return firstElement(visit(folder + "?zipstatus=1&id=" + id, share).body, "finished") == "1"; },
            std::chrono::seconds(60), std::chrono::milliseconds(10));
    }

    static inline RuntimeFixture* runtime = nullptr;
    static inline std::string shared;
    static inline std::string spool;
    static inline std::string deep;
    HttpTestClient client;
};

TEST_F(ZipSpoolOverHttp, FortyAnonymousStartsLeaveTheSharedFoldersAloneAndEveryArchiveDownloadsWhole)
{
    std::vector<std::string> before;
    listTree(shared, "", before);
    // The jobs started but not fetched yet: folder by id.
    std::map<std::string, std::string> waiting;
    int busy = 0;
    auto fetchAll = [&] {
        for (const auto& job : waiting)
        {
            ASSERT_TRUE(finished(job.second, job.first)) << job.second;
            EXPECT_LE(folderBytes(spool), kSpoolBytes);
            const HttpReply archive = visit(job.second + "?downloadaszip=1&id=" + job.first);
            ASSERT_EQ(200, archive.status) << job.second;
            const std::string index = job.second.substr(1, job.second.size() - 2);
            const std::map<std::string, std::string> expected = {
                {"n.bin", noise(60000, static_cast<unsigned int>(std::stoi(index)))}};
            EXPECT_EQ(expected, archiveContents(archive.body)) << job.second;
        }
        waiting.clear();
    };
    for (int i = 0; i < kFolders; ++i)
    {
        const std::string folder = "f" + std::to_string(i) + "/";
        std::string id = firstElement(visit(folder + "?startzip=1").body, "id");
        if (id.empty())
        {
            ++busy;
            fetchAll();
            id = firstElement(visit(folder + "?startzip=1").body, "id");
        }
        ASSERT_FALSE(id.empty()) << folder;
        waiting[id] = folder;
        std::vector<std::string> now;
        listTree(shared, "", now);
        EXPECT_EQ(before, now) << "a zip job wrote into the share";
        EXPECT_LE(folderBytes(spool), kSpoolBytes);
    }
    fetchAll();
    // Four archives at most wait at a time.
    EXPECT_GE(busy, kFolders / 4 - 1);
    // Each sent archive left the spool.
    EXPECT_TRUE(eventually([&] { return folderBytes(spool) == 0; })) << folderBytes(spool);
}

TEST_F(ZipSpoolOverHttp, ATreeTenThousandLevelsDeepIsZippedAndTheServerGoesOn)
{
    int at = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < 10000; ++level)
    {
        ASSERT_EQ(0, ::mkdirat(at, kLevel, 0755));
        const int below = ::openat(at, kLevel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        ASSERT_GE(below, 0);
        at = below;
    }
    ::close(at);
    QuorvaleHttpTest::writeFile(deep + "/top.txt", "top");

    const std::string id = firstElement(visit("?startzip=1", "Deep").body, "id");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(finished("", id, "Deep"));
    const HttpReply archive = visit("?downloadaszip=1&id=" + id, "Deep");
    ASSERT_EQ(200, archive.status);
    const std::map<std::string, std::string> contents = archiveContents(archive.body);
    EXPECT_EQ("top", contents.count("top.txt") ? contents.at("top.txt") : std::string());
    EXPECT_EQ(1u, contents.count(std::string(kLevel) + "/"));
    EXPECT_EQ(200, visit("", "Deep").status);
    EXPECT_EQ(200, visit("f0/").status);
}

} // namespace
