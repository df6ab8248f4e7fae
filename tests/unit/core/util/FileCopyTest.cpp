/*
 * Tests copyFileExclusive, which copies one file into a target it must create itself, returns 0 or
 * an errno value and writes the stage it reached into step. A stop callback that returns true
 * cancels with ECANCELED and leaves no target. The refusal table arranges the folder for each
 * case, then checks the error, the step, and that neither the target nor anything a link points at
 * has changed.
 */
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Mavrin/Util/FolderCopyActivity.h"
#include "TempFolder.h"

namespace {

using Mavrin::Util::copyFileExclusive;
using Mavrin::Util::FileCopyStep;

// A file that cannot be opened reads as an empty string rather than failing the test.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat looks at the entry itself, so a dangling link still counts as present.
bool isEntry(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

class FileCopyTest : public ::testing::Test
{
protected:
    Mavrin::Test::TempFolder temp;
};

TEST_F(FileCopyTest, CopiesEveryByteOfAFileLargerThanOneChunk)
{
    std::string payload;
    // The payload grows until it is past 3 MiB + 17 bytes, so the size is not a round multiple of
    // any buffer.
    for (int i = 0; payload.size() < 3 * 1024 * 1024 + 17; ++i)
        payload += std::to_string(i) + ",";
    temp.writeFile("from.dat", payload);
    FileCopyStep step = FileCopyStep::OpenSource;
    EXPECT_EQ(0, copyFileExclusive(temp / "from.dat", temp / "to.dat", nullptr, &step));
    EXPECT_EQ(payload, contentOf(temp / "to.dat"));
}

TEST_F(FileCopyTest, StoppedCopyLeavesNoTarget)
{
    temp.writeFile("from.dat", std::string(64 * 1024, 'x'));
    FileCopyStep step = FileCopyStep::OpenSource;
    // The callback stops the copy at its first check, in the Transfer stage, and the half-written
    // target is gone afterwards.
    EXPECT_EQ(ECANCELED, copyFileExclusive(temp / "from.dat", temp / "to.dat", [] { return true; }, &step));
    EXPECT_EQ(FileCopyStep::Transfer, step);
    EXPECT_FALSE(isEntry(temp / "to.dat"));
}

// Each case leaves "from" and "to" as the copy finds them.
struct Refusal
{
    const char* name;
    void (*arrange)(const Mavrin::Test::TempFolder& temp);
    int error;
    FileCopyStep step;
};

const Refusal REFUSALS[] = {
    {"MissingSource", [](const Mavrin::Test::TempFolder&) {}, ENOENT, FileCopyStep::OpenSource},
    {"SourceIsALink",
     [](const Mavrin::Test::TempFolder& temp) {
         temp.writeFile("real", "linked");
         // ASSERT inside the lambda only returns from the lambda, which is why the test checks
         // HasFatalFailure after arranging.
         ASSERT_EQ(0, ::symlink((temp / "real").c_str(), (temp / "from").c_str()));
     },
     ELOOP, FileCopyStep::OpenSource},
    {"TargetExists",
     [](const Mavrin::Test::TempFolder& temp) {
         temp.writeFile("from", "new");
         temp.writeFile("to", "old");
     },
     EEXIST, FileCopyStep::CreateTarget},
    {"TargetIsALinkToAFile",
     [](const Mavrin::Test::TempFolder& temp) {
         temp.writeFile("from", "new");
         temp.writeFile("elsewhere", "old");
         ASSERT_EQ(0, ::symlink((temp / "elsewhere").c_str(), (temp / "to").c_str()));
     },
     EEXIST, FileCopyStep::CreateTarget},
    {"TargetIsADanglingLink",
     [](const Mavrin::Test::TempFolder& temp) {
         temp.writeFile("from", "new");
         // A link to a path that does not exist must still block the target, or the copy would
         // create "nowhere" through it.
         ASSERT_EQ(0, ::symlink((temp / "nowhere").c_str(), (temp / "to").c_str()));
     },
     EEXIST, FileCopyStep::CreateTarget},
};

// Names the case in test listings instead of its raw bytes.
void PrintTo(const Refusal& row, std::ostream* out)
{
    *out << row.name;
}

class FileCopyRefusalTest : public FileCopyTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(FileCopyRefusalTest, FailsAtItsStepAndChangesNothing)
{
    GetParam().arrange(temp);
    ASSERT_FALSE(HasFatalFailure());
    const bool targetWasThere = isEntry(temp / "to");
    const std::string elsewhere = contentOf(temp / "elsewhere");
    // step starts at Transfer, which no case expects, so a copy that never wrote step is caught.
    FileCopyStep step = FileCopyStep::Transfer;
    EXPECT_EQ(GetParam().error, copyFileExclusive(temp / "from", temp / "to", nullptr, &step));
    EXPECT_EQ(GetParam().step, step);
    EXPECT_EQ(targetWasThere, isEntry(temp / "to"));
    if (targetWasThere)
    {
        struct stat info;
        ASSERT_EQ(0, ::lstat((temp / "to").c_str(), &info));
        // Contents are compared only for a regular file; a link target is checked through
        // "elsewhere" below.
        if (S_ISREG(info.st_mode))
        {
            EXPECT_EQ("old", contentOf(temp / "to"));
        }
    }
    // Nothing is written through a link at the target.
    EXPECT_EQ(elsewhere, contentOf(temp / "elsewhere"));
    EXPECT_FALSE(isEntry(temp / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileCopyRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
