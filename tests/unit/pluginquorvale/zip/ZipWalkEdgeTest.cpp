// The zip worker's walk keeps to the folder it compresses: a link whose
// real path lies outside that folder is left out, wherever it sits.

#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "../fixtures/MediaFixture.h"
#include "zip/CompressFolderActivity.h"
#include "zip/ZipSpool.h"

namespace MediaTest {
namespace {

using Mavrin::Quorvale::CompressFolderActivity;
using Mavrin::Quorvale::ZipSpool;

struct OutwardLink
{
    const char* name;
    const char* where;  // the link's path below the zipped folder
    const char* target; // below the test's folder; "" for the storage root itself
};

// Listed by the row's name, the same in every build.
void PrintTo(const OutwardLink& row, std::ostream* out)
{
    *out << row.name;
}

class ZipWalkEdge : public ::testing::TestWithParam<OutwardLink>
{
protected:
    static void SetUpTestSuite() { MediaPlugin::SetUpTestSuite(); }
    static void TearDownTestSuite() { MediaPlugin::TearDownTestSuite(); }
};

TEST_P(ZipWalkEdge, LinksLeadingOutOfTheZippedFolderAreLeftOut)
{
    const std::string base = MediaPlugin::runtime()->storage() + "/" + MediaPlugin::unique("zipedge");
    const std::string zipped = base + "/Pub";
    Poco::File(zipped + "/sub").createDirectories();
    Poco::File(base + "/other").createDirectories();
    writeFile(base + "/other/o.txt", "other");
    writeFile(zipped + "/keep.txt", "keep");
    writeFile(zipped + "/sub/inner.txt", "inner");
    const std::string target = *GetParam().target ? base + "/" + GetParam().target : MediaPlugin::runtime()->storage();
    ASSERT_EQ(0, ::symlink(target.c_str(), (zipped + "/" + GetParam().where).c_str()));

    const std::shared_ptr<ZipSpool> spool = std::make_shared<ZipSpool>(base + "/spool", ZipSpool::DefaultBytes);
    spool->prepare();
    CompressFolderActivity job(zipped, "myzorvikcloud_1.zip", spool);
    job.activity().start();
    job.activity().wait();
    ASSERT_GT(job.zipSize, 0) << job.errorMessage;
    const std::vector<std::string> entries = zipEntries(job.archivePath());
    const std::set<std::string> expected = {"keep.txt", "sub/", "sub/inner.txt"};
    EXPECT_EQ(expected, std::set<std::string>(entries.begin(), entries.end()));
}

const OutwardLink kOutwardLinks[] = {
    {"FolderAtTheTop", "l_other", "other"},
    {"FileAtTheTop", "o.txt", "other/o.txt"},
    {"FolderBelow", "sub/l_other", "other"},
    {"FileBelow", "sub/o.txt", "other/o.txt"},
    {"StorageRootBelow", "sub/root", ""},
    {"ParentBelow", "sub/up", "."},
};

INSTANTIATE_TEST_SUITE_P(Links, ZipWalkEdge, ::testing::ValuesIn(kOutwardLinks),
                         [](const ::testing::TestParamInfo<OutwardLink>& info) { return std::string(info.param.name); });

} // namespace
} // namespace MediaTest
