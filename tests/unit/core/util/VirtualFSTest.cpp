/*
 * Tests the read-only view that Mavrin::Util::VirtualFS gives of a zip archive. Before each test,
 * SetUp writes one archive with ZipWriter into a temporary folder. It holds a deflated and a
 * stored member, an empty member and a folder entry. setArchive opens an archive, exists asks for
 * a member, and readFile streams a member's bytes and reports its size through an out parameter.
 * The tests pin down exact name matching, a leading slash, size zero for absent members and folder
 * entries, reading after the archive file is deleted, and what a failed or second setArchive
 * leaves behind.
 */
#include <sstream>
#include <string>

#include <Poco/File.h>

#include <gtest/gtest.h>

#include "Mavrin/Util/VirtualFS.h"
#include "TempFolder.h"
#include "ZipWriter.h"

namespace {

class VirtualFSTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Three hundred repeated lines make a text of several kilobytes, so its deflated form
        // clearly differs from the original.
        for (int i = 0; i < 300; ++i)
            big += "body { color: red; } /* line " + std::to_string(i) + " */\n";
        // The explicit length of 16 keeps the zero bytes inside the literal; the char-pointer
        // constructor would stop at the first of them.
        binary = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        Mavrin::Test::ZipWriter zip;
        zip.addFolder("css");
        zip.addFile("css/quorvalepro.css", big, true);
        zip.addFile("images/logo.png", binary, false);
        zip.addFile("index.html", "<html></html>", true);
        zip.addFile("empty.txt", "", false);
        zip.write(archive);
    }

    std::string read(const Mavrin::Util::VirtualFS& fs, const std::string& name, unsigned long long& size)
    {
        std::ostringstream out;
        // Preset to a value no member has, so a test can see that readFile really wrote the size,
        // for example 0 for a missing member.
        size = 12345;
        fs.readFile(name, out, size);
        return out.str();
    }

    Mavrin::Test::TempFolder folder;
    // Declared after folder on purpose: members are built in declaration order, and this
    // initialiser needs folder's path.
    const std::string archive = folder / "resource.zip";
    std::string big;
    std::string binary;
};

TEST_F(VirtualFSTest, ReadsDeflatedAndStoredMembers)
{
    Mavrin::Util::VirtualFS fs;
    EXPECT_EQ("", fs.getArchive());
    ASSERT_TRUE(fs.setArchive(archive));
    EXPECT_EQ(archive, fs.getArchive());
    unsigned long long size = 0;
    EXPECT_EQ(big, read(fs, "css/quorvalepro.css", size));
    EXPECT_EQ(big.size(), size);
    EXPECT_EQ(binary, read(fs, "images/logo.png", size));
    EXPECT_EQ(16u, size);
    // A leading slash is accepted and finds the same member as the plain name.
    EXPECT_EQ("<html></html>", read(fs, "/index.html", size));
}

TEST_F(VirtualFSTest, MissingMemberGivesSizeZero)
{
    Mavrin::Util::VirtualFS fs;
    ASSERT_TRUE(fs.setArchive(archive));
    unsigned long long size = 0;
    EXPECT_EQ("", read(fs, "nothere.js", size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ("", read(fs, "css", size)); // folder entries are no members
    EXPECT_EQ(0u, size);
    EXPECT_EQ("", read(fs, "CSS/QUORVALEPRO.CSS", size)); // names are exact
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(fs.exists("empty.txt"));
    EXPECT_FALSE(fs.exists("css"));
}

TEST_F(VirtualFSTest, MembersAreReadOnceWhenTheArchiveIsSet)
{
    Mavrin::Util::VirtualFS fs;
    ASSERT_TRUE(fs.setArchive(archive));
    // The member is still readable after the file is deleted, so setArchive must already hold
    // everything that readFile later returns.
    Poco::File(archive).remove();
    unsigned long long size = 0;
    EXPECT_EQ("<html></html>", read(fs, "index.html", size));
}

TEST_F(VirtualFSTest, UnreadableArchiveLeavesAnEmptyViewButIsRemembered)
{
    Mavrin::Util::VirtualFS fs;
    EXPECT_FALSE(fs.setArchive(folder / "missing.zip"));
    // The path is kept even when opening it fails.
    EXPECT_EQ(folder / "missing.zip", fs.getArchive());
    folder.writeFile("broken.zip", "this is not a zip archive at all");
    EXPECT_FALSE(fs.setArchive(folder / "broken.zip"));
    unsigned long long size = 0;
    // After a failed setArchive no member is found, which shows as size 0.
    read(fs, "index.html", size);
    EXPECT_EQ(0u, size);
}

TEST_F(VirtualFSTest, NewArchiveReplacesTheOldView)
{
    Mavrin::Util::VirtualFS fs;
    ASSERT_TRUE(fs.setArchive(archive));
    Mavrin::Test::ZipWriter other;
    other.addFile("other.txt", "other");
    other.write(folder / "other.zip");
    ASSERT_TRUE(fs.setArchive(folder / "other.zip"));
    // None of the first archive's members remain once the second one is set.
    EXPECT_FALSE(fs.exists("index.html"));
    EXPECT_TRUE(fs.exists("other.txt"));
}

} // namespace
