// The durable writer: what lands in the folder, under which name, and what a
// failure or a killed process leaves behind; and the WebDAV tree work that
// copies through it.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../util/SettingsScope.h"
#include "DeepTree.h"
#include "FileSizeLimit.h"
#include "Mavrin/System/Settings.h"
#include "FolderEntries.h"
#include "TempFolder.h"
#include "util/FileTree.h"
#include "util/DurableFileWriter.h"
#include "net/ErrnoStatus.h"
#include "util/TempFileRecord.h"

namespace Mavrin {
namespace Test {
namespace {

using Mavrin::Util::DurableFileException;
using Mavrin::Util::DurableFileWriter;
using Mavrin::Util::TempFileRecord;

// Uses lstat, so a symbolic link counts as present even when its target is missing. The link tests
// rely on this to see the link itself rather than what it points to.
bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Each test gets a fresh scratch tree. AppRoot points at its "app" folder, and writers target its
// "store" folder. The members are built in the order declared and destroyed in reverse, so the
// settings scope ends before the scratch tree goes.
class DurableFileWriterTest : public ::testing::Test
{
protected:
    // AppRoot is set before any writer or record is made in the test body, so nothing in the test
    // runs before it is in place.
    void SetUp() override
    {
        settings.set("AppRoot", temp.makeFolder("app"));
        folder = temp.makeFolder("store");
    }

    // What a fresh start would remove now.
    int leftovers() { return TempFileRecord(TempFileRecord::instance().file()).clean(); }

    TempFolder temp;
    SettingsScope settings;
    std::string folder;
};

// The temporary exists as soon as the writer is constructed. written() adds up the byte counts, 6
// + 5 = 11. commit returns 0 on success and fixes finalPath; leaving the block destroys the writer
// before anything is checked on disk.
TEST_F(DurableFileWriterTest, CommittedFileHasItsDataUnderItsNameAndNoTemporaryStays)
{
    std::string temporary;
    {
        DurableFileWriter writer(folder);
        temporary = writer.temporaryPath();
        // The substring skips the folder and its slash, so index 0 is the first byte of the
        // temporary's own name, which must be a dot.
        EXPECT_EQ('.', temporary.substr(folder.size() + 1)[0]) << temporary;
        EXPECT_TRUE(exists(temporary));
        ASSERT_EQ(0, writer.write("hello ", 6));
        ASSERT_EQ(0, writer.write("world", 5));
        EXPECT_EQ(11, writer.written());
        ASSERT_EQ(0, writer.commit("note.txt", false));
        EXPECT_EQ(folder + "/note.txt", writer.finalPath());
    }
    EXPECT_EQ("hello world", readFile(folder + "/note.txt"));
    EXPECT_FALSE(exists(temporary));
    EXPECT_EQ(std::vector<std::string>{"note.txt"}, entries(folder));
    // Zero here shows that committing and destroying the writer left nothing on the record for a
    // restart to remove.
    EXPECT_EQ(0, leftovers());
}

// Destroying the writer without commit deletes the temporary, so written but uncommitted data
// never appears in the folder.
TEST_F(DurableFileWriterTest, UncommittedWriterRemovesItsTemporary)
{
    std::string temporary;
    {
        DurableFileWriter writer(folder);
        temporary = writer.temporaryPath();
        ASSERT_EQ(0, writer.write("partial", 7));
    }
    EXPECT_FALSE(exists(temporary));
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_EQ(0, leftovers());
}

// With replace false, a taken name is kept and the next free numbered name is used. Each loop pass
// finishes its writer before the next starts, so the second commit finds "photo (1).jpg" taken and
// goes on to "(2)".
TEST_F(DurableFileWriterTest, FreeNameNeverReplacesAnExistingFile)
{
    temp.writeFile("store/photo.jpg", "first");
    for (const char* data : {"second", "third"})
    {
        DurableFileWriter writer(folder);
        ASSERT_EQ(0, writer.write(data, std::strlen(data)));
        ASSERT_EQ(0, writer.commit("photo.jpg", false));
    }
    EXPECT_EQ("first", readFile(folder + "/photo.jpg"));
    EXPECT_EQ("second", readFile(folder + "/photo (1).jpg"));
    EXPECT_EQ("third", readFile(folder + "/photo (2).jpg"));
}

// With replace true the new data takes the name itself. The listing holding only doc.txt shows no
// numbered copy and no temporary was left.
TEST_F(DurableFileWriterTest, ReplaceRenamesOverTheExistingFile)
{
    temp.writeFile("store/doc.txt", "old");
    DurableFileWriter writer(folder);
    ASSERT_EQ(0, writer.write("new", 3));
    ASSERT_EQ(0, writer.commit("doc.txt", true));
    EXPECT_EQ("new", readFile(folder + "/doc.txt"));
    EXPECT_EQ(std::vector<std::string>{"doc.txt"}, entries(folder));
}

// A link at the final name is replaced or stepped around, never written through.
TEST_F(DurableFileWriterTest, LinkAtTheFinalNameIsNotFollowed)
{
    // Both links point to a file outside the store. The one at a.txt occupies the name, so a
    // free-name commit moves on to "a (1).txt". With replace true, the link at b.txt is itself
    // replaced.
    const std::string outside = temp.writeFile("outside.txt", "keep");
    ASSERT_EQ(0, ::symlink(outside.c_str(), (folder + "/a.txt").c_str()));
    ASSERT_EQ(0, ::symlink(outside.c_str(), (folder + "/b.txt").c_str()));
    {
        DurableFileWriter writer(folder);
        ASSERT_EQ(0, writer.write("x", 1));
        ASSERT_EQ(0, writer.commit("a.txt", false));
        EXPECT_EQ(folder + "/a (1).txt", writer.finalPath());
    }
    {
        DurableFileWriter writer(folder);
        ASSERT_EQ(0, writer.write("y", 1));
        ASSERT_EQ(0, writer.commit("b.txt", true));
    }
    EXPECT_EQ("keep", readFile(outside));
    struct stat info;
    // lstat inspects b.txt itself. A regular file there, plus "keep" still in the outside file,
    // shows the link was swapped out rather than written through.
    ASSERT_EQ(0, ::lstat((folder + "/b.txt").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ("y", readFile(folder + "/b.txt"));
}

// Opening the writer on a linked folder must throw before any temporary is made or recorded. The
// test accepts either ELOOP or ENOTDIR as the errno.
TEST_F(DurableFileWriterTest, FolderThatIsALinkIsRefused)
{
    const std::string link = temp / "linked";
    ASSERT_EQ(0, ::symlink(folder.c_str(), link.c_str()));
    try
    {
        DurableFileWriter writer(link);
        FAIL() << "a writer started in a linked folder";
    }
    catch (const DurableFileException& failure)
    {
        EXPECT_TRUE(failure.error() == ELOOP || failure.error() == ENOTDIR) << failure.error();
    }
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_EQ(0, leftovers());
}

// The failure is caught as Poco::FileException, and its code carries the errno. ENOENT then maps
// to 404 through statusForErrno.
TEST_F(DurableFileWriterTest, MissingFolderIsAFileExceptionWithItsErrno)
{
    try
    {
        DurableFileWriter writer(temp / "absent");
        FAIL() << "a writer started in a missing folder";
    }
    catch (const Poco::FileException& failure)
    {
        EXPECT_EQ(ENOENT, failure.code());
        EXPECT_EQ(404, Mavrin::Net::statusForErrno(failure.code()));
    }
}

// A name with a separator is refused through commit's return value, EINVAL, not by a throw. The
// writer then goes out of scope uncommitted, so its temporary is removed too.
TEST_F(DurableFileWriterTest, NameWithASeparatorIsRefusedAndNothingStays)
{
    {
        DurableFileWriter writer(folder);
        ASSERT_EQ(0, writer.write("x", 1));
        EXPECT_EQ(EINVAL, writer.commit("../escape.txt", false));
    }
    // The store is temp/store, so this is where "../escape.txt" would have landed.
    EXPECT_FALSE(exists(temp / "escape.txt"));
    EXPECT_TRUE(entries(folder).empty());
}

// The second file of a 255-byte name gets a shortened free name, not a failure.
TEST_F(DurableFileWriterTest, LongNameGetsAFreeNameThatFits)
{
    // 251 + 4 = 255 bytes, the longest name that fits. The second commit needs " (1)", 4 more
    // bytes, so the stem is cut to 247: 247 + 4 + 4 = 255.
    const std::string name = std::string(251, 'n') + ".txt";
    ASSERT_EQ(255u, name.size());
    for (int i = 0; i < 2; ++i)
    {
        DurableFileWriter writer(folder);
        ASSERT_EQ(0, writer.write("z", 1));
        ASSERT_EQ(0, writer.commit(name, false));
    }
    const std::string second = std::string(247, 'n') + " (1).txt";
    // The shortened name is expected first: at byte 247 it has a space where the full name has
    // 'n'.
    EXPECT_EQ((std::vector<std::string>{second, name}), entries(folder));
}

// Mounting a 64 KiB tmpfs needs root, so the test is skipped otherwise. That file system holds at
// most four 16 KiB blocks, so a write fails well before the loop's 64th pass. The loop stops at
// the first nonzero error.
TEST_F(DurableFileWriterTest, FullDiskIsReportedAs507AndLeavesNothing)
{
    const std::string small = temp.makeFolder("small");
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small tmpfs needs root";
    int error = 0;
    {
        DurableFileWriter writer(small);
        const std::string block(16384, 'b');
        for (int i = 0; i < 64 && error == 0; ++i)
            error = writer.write(block.data(), block.size());
    }
    // The listing is taken before unmounting, because afterwards it would show the empty mount
    // point whatever the writer left.
    const std::vector<std::string> left = entries(small);
    ::umount(small.c_str());
    EXPECT_EQ(ENOSPC, error);
    EXPECT_EQ(507, Mavrin::Net::statusForErrno(error));
    EXPECT_TRUE(left.empty());
}

// A process killed while writing leaves a recorded temporary that the next start removes.
TEST_F(DurableFileWriterTest, TemporaryOfAKilledProcessIsRemovedAtTheNextStart)
{
    // The child writes, reports over the pipe, then waits in pause until killed. SIGKILL means the
    // writer's destructor never runs, so its temporary stays on disk. _exit leaves the child
    // without running the parent's test teardown.
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(pipeFds[0]);
        DurableFileWriter writer(folder);
        writer.write("half an upload", 14);
        const char ready = 1;
        // If the report cannot be sent, the child exits with 2. The parent's read then sees end of
        // input instead of a byte.
        if (::write(pipeFds[1], &ready, 1) != 1)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent closed its own write end first, so this read cannot block forever if the child
    // dies early. Waiting for the byte ensures the kill comes only after the data was written.
    char ready = 0;
    ASSERT_EQ(1, ::read(pipeFds[0], &ready, 1));
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(1u, entries(folder).size());

    // Removing the one file the dead child left shows cleanAtStart works from what was recorded,
    // not from a live writer.
    TempFileRecord::cleanAtStart();
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_EQ(0, leftovers());
}

// ---- free names --------------------------------------------------------

struct FreeNameCase
{
    const char* label;
    std::string name;
    // The number to insert; 0 asks for the name as given.
    int n;
    std::string expected;
};

// Listed by the row's name, the same in every build.
void PrintTo(const FreeNameCase& row, std::ostream* out)
{
    *out << row.label;
}

// Builds the long and multi-byte names of the table below.
std::string repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

class FreeNameTest : public ::testing::TestWithParam<FreeNameCase>
{
};

// The cut is in bytes against the 255 passed here, and only the last extension is kept. For
// example, "backup.tar.gz" with 2 gives "backup.tar (2).gz", and ".profile" counts as having no
// extension. With 12, " (12)" is 5 bytes, so a 251-byte stem drops to 246. 240 + 4 + 4 = 248 needs
// no cut.
TEST_P(FreeNameTest, FitsAndKeepsTheExtension)
{
    const FreeNameCase& row = GetParam();
    const std::string got = DurableFileWriter::freeName(row.name, row.n, 255);
    EXPECT_EQ(row.expected, got);
    EXPECT_LE(got.size(), 255u);
}

// "é" is 2 bytes, "字" 3 bytes: a cut never leaves half a character.
const FreeNameCase FREE_NAMES[] = {
    {"FirstTryIsTheName", "report.pdf", 0, "report.pdf"},
    {"NumberBeforeTheExtension", "report.pdf", 1, "report (1).pdf"},
    {"LastExtensionOnly", "backup.tar.gz", 2, "backup.tar (2).gz"},
    {"NoExtension", "README", 3, "README (3)"},
    {"HiddenNameHasNoExtension", ".profile", 1, ".profile (1)"},
    {"ShortNameNotCut", repeat("a", 240) + ".txt", 9, repeat("a", 240) + " (9).txt"},
    {"LongAsciiStemCut", repeat("a", 251) + ".txt", 1, repeat("a", 247) + " (1).txt"},
    {"LongAsciiTwoDigits", repeat("a", 251) + ".txt", 12, repeat("a", 246) + " (12).txt"},
    {"LongNoExtensionCut", repeat("b", 255), 1, repeat("b", 251) + " (1)"},
    {"TwoByteCharactersNotSplit", repeat("\xC3\xA9", 125) + ".txt", 1, repeat("\xC3\xA9", 123) + " (1).txt"},
    {"ThreeByteCharactersNotSplit", repeat("\xE5\xAD\x97", 83) + ".md", 1, repeat("\xE5\xAD\x97", 82) + " (1).md"},
    {"HugeExtensionCutWithTheName", "x." + repeat("e", 253), 1, "x." + repeat("e", 249) + " (1)"},
    {"TooLongFirstTryIsEmpty", repeat("c", 256), 0, ""},
};

// Each row's label becomes its test name, so labels must be distinct identifiers. Worked cuts: 125
// two-byte characters plus ".txt" may keep at most 247 bytes, so 123 characters (246 bytes) stay.
// 83 three-byte characters plus ".md" keep 82. An extension too long to keep is cut with the name,
// and a 256-byte first try gives "".
INSTANTIATE_TEST_SUITE_P(Names, FreeNameTest, ::testing::ValuesIn(FREE_NAMES),
                         [](const ::testing::TestParamInfo<FreeNameCase>& info) { return info.param.label; });

// ---- errno to status ---------------------------------------------------

struct ErrnoCase
{
    const char* label;
    int error;
    int status;
    // Rows differ from status only for ENOENT and ENOTDIR (404 becomes 409) and EFBIG (500 becomes
    // 507).
    int davStatus; // where WebDAV reads a missing path as a missing parent
};

// Listed by the row's name, the same in every build.
void PrintTo(const ErrnoCase& row, std::ostream* out)
{
    *out << row.label;
}

class ErrnoStatusTest : public ::testing::TestWithParam<ErrnoCase>
{
};

TEST_P(ErrnoStatusTest, MapsToTheAnswerStatus)
{
    EXPECT_EQ(GetParam().status, Mavrin::Net::statusForErrno(GetParam().error));
}

// The two extra arguments, 409 and 507, are what produce the davStatus column.
TEST_P(ErrnoStatusTest, MapsToTheWebDAVTreeStatus)
{
    EXPECT_EQ(GetParam().davStatus, Mavrin::Net::statusForErrno(GetParam().error, 409, 507));
}

// Errors without a row of their own, and 0, fall to 500 in both mappings.
const ErrnoCase ERRNO_CASES[] = {
    {"Missing", ENOENT, 404, 409},       {"NotAFolder", ENOTDIR, 404, 409},   {"Denied", EACCES, 403, 403},
    {"NotPermitted", EPERM, 403, 403},   {"ReadOnly", EROFS, 403, 403},       {"Exists", EEXIST, 409, 409},
    {"NotEmpty", ENOTEMPTY, 409, 409},   {"DiskFull", ENOSPC, 507, 507},      {"QuotaFull", EDQUOT, 507, 507},
    {"FileTooLarge", EFBIG, 500, 507},   {"InputOutput", EIO, 500, 500},      {"TooLong", ENAMETOOLONG, 500, 500},
    {"NoError", 0, 500, 500},
};

INSTANTIATE_TEST_SUITE_P(Errors, ErrnoStatusTest, ::testing::ValuesIn(ERRNO_CASES),
                         [](const ::testing::TestParamInfo<ErrnoCase>& info) { return info.param.label; });

// ---- the record itself -------------------------------------------------

class TempFileRecordTest : public ::testing::Test
{
protected:
    TempFolder temp;
    // Declared after temp, so temp is already built when this path is joined.
    const std::string recordFile = temp / "core/temporary-files";
};

// A second record on the same file acts as a restart. It removes leftover and the name containing
// a line break, so a stored path may span lines. It keeps done, which was taken off the record,
// and visible, which has no hidden name. The last line shows clean also empties the record.
TEST_F(TempFileRecordTest, OnlyLiveHiddenFilesAreRemoved)
{
    const std::string leftover = temp.writeFile(".part-1", "a");
    const std::string done = temp.writeFile(".part-2", "b");
    const std::string visible = temp.writeFile("visible.txt", "c");
    const std::string withBreak = temp.writeFile(".part\nwith break", "d");
    {
        TempFileRecord record(recordFile);
        ASSERT_TRUE(record.add(leftover));
        ASSERT_TRUE(record.add(done));
        ASSERT_TRUE(record.add(visible));
        ASSERT_TRUE(record.add(withBreak));
        record.remove(done);
    }
    TempFileRecord restarted(recordFile);
    EXPECT_EQ(2, restarted.clean());
    EXPECT_FALSE(exists(leftover));
    EXPECT_FALSE(exists(withBreak));
    EXPECT_TRUE(exists(done));
    EXPECT_TRUE(exists(visible)); // never a file the record could not have made
    EXPECT_EQ(0, TempFileRecord(recordFile).clean());
}

// The record file empties only when its last entry goes; after removing .a it still holds .b.
TEST_F(TempFileRecordTest, RecordStartsOverWhenNothingIsOpen)
{
    TempFileRecord record(recordFile);
    ASSERT_TRUE(record.add(temp / ".a"));
    ASSERT_TRUE(record.add(temp / ".b"));
    record.remove(temp / ".a");
    EXPECT_FALSE(readFile(recordFile).empty());
    record.remove(temp / ".b");
    EXPECT_EQ("", readFile(recordFile));
}

// clean on the record that added .open skips it as still being written. A fresh record on the same
// file removes it, counting 1.
TEST_F(TempFileRecordTest, CleanKeepsWhatThisProcessStillWrites)
{
    TempFileRecord record(recordFile);
    const std::string open = temp.writeFile(".open", "x");
    ASSERT_TRUE(record.add(open));
    EXPECT_EQ(0, record.clean());
    EXPECT_TRUE(exists(open));
    EXPECT_EQ(1, TempFileRecord(recordFile).clean());
}

// A copy killed deep in a tree leaves its temporary where no path reaches in one call.
TEST_F(TempFileRecordTest, LeftoverDeeperThanAnyPathIsRemoved)
{
    // Each extra level adds "/d", 2 bytes, so 2099 of them push the full path past PATH_MAX, as
    // the assert checks. Removing the recorded file must then work without one full path.
    const int levels = 2100;
    ASSERT_TRUE(DeepTree::make(temp.path(), "deep", levels, "half", ".part-deep"));
    std::string path = temp / "deep";
    for (int level = 1; level < levels; ++level)
        path += "/d";
    ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
    {
        TempFileRecord record(recordFile);
        ASSERT_TRUE(record.add(path + "/.part-deep"));
    }
    // Only the recorded file goes; the depth check shows no folder above it was removed.
    EXPECT_EQ(1, TempFileRecord(recordFile).clean());
    EXPECT_EQ(levels, DeepTree::depth(temp.path(), "deep"));
    DeepTree::remove(temp.path(), "deep");
}

// The tree walks of WebDAV: copies never show a partial file under a real
// name, failures leave what was there, and trees may be deeper than a path.
class FileTreeTest : public DurableFileWriterTest
{
};

namespace FileTree = Mavrin::Util::FileTree;

// The payload is 3 MiB and 5 bytes. With the fourth argument false an existing target gives EEXIST
// and keeps "old". With it true the whole payload replaces it, and the listing shows no temporary
// beside the two files.
TEST_F(FileTreeTest, CopyOverAFileReplacesItWholeAndLeavesNoTemporary)
{
    const std::string payload(3 * 1024 * 1024 + 5, 'n');
    temp.writeFile("store/new.bin", payload);
    temp.writeFile("store/old.bin", "old");
    EXPECT_EQ(EEXIST, FileTree::copyTree(folder + "/new.bin", folder + "/old.bin", true, false));
    EXPECT_EQ("old", readFile(folder + "/old.bin"));
    EXPECT_EQ(0, FileTree::copyTree(folder + "/new.bin", folder + "/old.bin", true, true));
    EXPECT_EQ(payload, readFile(folder + "/old.bin"));
    EXPECT_EQ((std::vector<std::string>{"new.bin", "old.bin"}), entries(folder));
    EXPECT_EQ(0, leftovers());
}

// A file system that fills up: the copy fails with the error, the old file
// keeps its content, and neither a partial file nor a temporary stays.
TEST_F(FileTreeTest, CopyOntoAFullDiskFailsAndLeavesWhatWasThere)
{
    temp.writeFile("store/big.bin", std::string(3 * 1024 * 1024, 'b'));
    temp.writeFile("store/old.bin", "old");
    temp.makeFolder("store/tree/sub");
    temp.writeFile("store/tree/a.txt", "small");
    temp.writeFile("store/tree/sub/big.bin", std::string(3 * 1024 * 1024, 'b'));
    int overFile = 0;
    int newFile = 0;
    int newTree = 0;
    {
        FileSizeLimit full(1024 * 1024);
        overFile = FileTree::copyTree(folder + "/big.bin", folder + "/old.bin", true, true);
        newFile = FileTree::copyTree(folder + "/big.bin", folder + "/copy.bin", true, false);
        newTree = FileTree::copyTree(folder + "/tree", folder + "/copied", true, false);
    }
    EXPECT_EQ(EFBIG, overFile);
    EXPECT_EQ(EFBIG, newFile);
    EXPECT_EQ(EFBIG, newTree);
    EXPECT_EQ("old", readFile(folder + "/old.bin"));
    EXPECT_EQ((std::vector<std::string>{"big.bin", "old.bin", "tree"}), entries(folder));
    EXPECT_EQ(0, leftovers());
}

// 2,500 levels: paths beyond PATH_MAX, walked through open folders.
TEST_F(FileTreeTest, TreeDeeperThanAnyPathIsCopiedAndRemovedWhole)
{
    const int levels = 2500;
    ASSERT_TRUE(DeepTree::make(folder, "deep", levels, "bottom"));
    ASSERT_EQ(0, FileTree::copyTree(folder + "/deep", folder + "/copy", true, false));
    std::string leaf;
    EXPECT_EQ(levels, DeepTree::depth(folder, "copy", &leaf));
    EXPECT_EQ("bottom", leaf);
    EXPECT_EQ(levels, DeepTree::depth(folder, "deep"));

    // Replacing a deep tree removes it first, to the bottom.
    ASSERT_EQ(0, FileTree::copyTree(folder + "/deep", folder + "/copy", false, true));
    EXPECT_EQ(1, DeepTree::depth(folder, "copy"));

    std::vector<FileTree::Failure> failures;
    EXPECT_TRUE(FileTree::removeTree(folder + "/deep", failures));
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(exists(folder + "/deep"));
    DeepTree::remove(folder, "deep");
    DeepTree::remove(folder, "copy");
}

// An item that cannot go is listed once, and the folders above it stay.
TEST_F(FileTreeTest, RemoveListsWhatCouldNotGo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes from a read-only folder";
    temp.makeFolder("store/tree/locked");
    temp.writeFile("store/tree/locked/kept.txt", "kept");
    temp.writeFile("store/tree/gone.txt", "gone");
    ::chmod((folder + "/tree/locked").c_str(), 0555);
    std::vector<FileTree::Failure> failures;
    EXPECT_FALSE(FileTree::removeTree(folder + "/tree", failures));
    ::chmod((folder + "/tree/locked").c_str(), 0755);
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(folder + "/tree/locked/kept.txt", failures.front().path);
    EXPECT_EQ(EACCES, failures.front().error);
    EXPECT_EQ((std::vector<std::string>{"locked"}), entries(folder + "/tree"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
