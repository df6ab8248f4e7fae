// New names with control characters are refused, as uploads drop them;
// existing items with such names can still be renamed to a clean one.
#include <gtest/gtest.h>

#include <string>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "ExplorerTestFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// name labels the case; text is the file name with control characters in it.
struct ControlName
{
    const char* name;
    std::string text;
};

// Listed by the row's name, the same in every build.
void PrintTo(const ControlName& row, std::ostream* out)
{
    *out << row.name;
}

// Covers CR, LF, tab, ESC, BEL, the last code below 0x20 (0x1f) and DEL (0x7f), in the middle, at
// the end and on their own.
const ControlName CONTROL_NAMES[] = {
    {"CarriageReturn", "report\r.txt"},
    {"LineFeed", "report\n.txt"},
    {"TrailingLineFeed", "report.txt\n"},
    {"CarriageReturnLineFeed", "a\r\nb"},
    {"Tab", "a\tb"},
    {"Escape", "\x1b[31mred"},
    {"Bell", "ding\x07"},
    {"UnitSeparator", "a\x1f"},
    {"Delete", "a\x7f"},
    {"OnlyControlCharacters", "\x01\x02"},
};

class ControlCharacterNameTest : public ExplorerTestFixture, public ::testing::WithParamInterface<ControlName>
{
protected:
    // "item" is the source for renames and moves, and "dest" is an empty target folder.
    void SetUp() override
    {
        ExplorerTestFixture::SetUp();
        writeFile(work() + "/item", "kept");
        Poco::File(work() + "/dest").createDirectory();
    }

    // The work folder holds exactly what the fixture put there.
    void expectNothingNew()
    {
        int entries = 0;
        for (Poco::DirectoryIterator it(work()), end; it != end; ++it)
            ++entries;
        // Two entries means only "item" and "dest" are there.
        EXPECT_EQ(2, entries);
        EXPECT_EQ("kept", readFile(work() + "/item"));
        // An iterator on "dest" that equals the end iterator means "dest" is still empty.
        EXPECT_EQ(Poco::DirectoryIterator(work() + "/dest"), Poco::DirectoryIterator());
    }
};

TEST_P(ControlCharacterNameTest, CreateFolderIsRefused)
{
    EXPECT_EQ((XmlResult{"createfolder", "false", ""}),
              call("createfolder", {{"path", work()}, {"name", GetParam().text}}));
    EXPECT_FALSE(exists(work() + "/" + GetParam().text));
    expectNothingNew();
}

TEST_P(ControlCharacterNameTest, RenameIsRefused)
{
    EXPECT_EQ((XmlResult{"renamefile", "false", ""}),
              call("renamefile", {{"path", work()}, {"name", "item"}, {"newname", GetParam().text}}));
    expectNothingNew();
}

// Refused whether the target lies in another folder or in the same one.
TEST_P(ControlCharacterNameTest, MoveTargetIsRefused)
{
    EXPECT_EQ((XmlResult{"renameormove", "false", ""}),
              call("renameormove", {{"fromname", work() + "/item"}, {"toname", work() + "/dest/" + GetParam().text}}));
    EXPECT_EQ((XmlResult{"renameormove", "false", ""}),
              call("renameormove", {{"fromname", work() + "/item"}, {"toname", work() + "/" + GetParam().text}}));
    expectNothingNew();
}

// The check applies only to new names: an existing item with such a name can be the source of a
// rename.
TEST_P(ControlCharacterNameTest, ExistingItemWithSuchANameCanBeRenamedToACleanOne)
{
    writeFile(work() + "/dest/" + GetParam().text, "odd");
    EXPECT_EQ((XmlResult{"renamefile", "true", ""}),
              call("renamefile", {{"path", work() + "/dest"}, {"name", GetParam().text}, {"newname", "clean"}}));
    EXPECT_EQ("odd", readFile(work() + "/dest/clean"));
    EXPECT_FALSE(exists(work() + "/dest/" + GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Names, ControlCharacterNameTest, ::testing::ValuesIn(CONTROL_NAMES),
                         [](const ::testing::TestParamInfo<ControlName>& info) { return info.param.name; });

// Bytes above 0x7F are UTF-8, not control characters.
TEST_F(ExplorerTestFixture, NewNamesInUtf8AreAccepted)
{
    // The move at 633 also needs a source, so "item" is created here.
    writeFile(work() + "/item", "kept");
    EXPECT_EQ((XmlResult{"createfolder", "true", ""}),
              call("createfolder", {{"path", work()}, {"name", "Bücher – 日本"}}));
    EXPECT_EQ((XmlResult{"renamefile", "true", ""}),
              call("renamefile", {{"path", work()}, {"name", "item"}, {"newname", "Grüße.txt"}}));
    EXPECT_EQ((XmlResult{"renameormove", "true", ""}),
              call("renameormove", {{"fromname", work() + "/Grüße.txt"}, {"toname", work() + "/Bücher – 日本/ß"}}));
    EXPECT_EQ("kept", readFile(work() + "/Bücher – 日本/ß"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
