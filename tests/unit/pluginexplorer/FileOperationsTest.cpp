// Create, exists, rename, rename-or-move and delete, owner side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include <Poco/File.h>

#include "ExplorerTestFixture.h"
#include "LogCapture.h"
#include "Mavrin/API/ProfileManager.h"

namespace Mavrin {
namespace Test {
namespace {

// The alias gives this group its own suite name while it shares the common fixture.
typedef ExplorerTestFixture CreateFolderTest;

TEST_F(CreateFolderTest, CreatesTheFolderWithTheDevicePermissions)
{
    // The braced XmlResult is wrapped in parentheses because its commas would otherwise split the
    // macro's arguments.
    EXPECT_EQ((XmlResult{"createfolder", "true", ""}), call("createfolder", {{"path", work()}, {"name", "New One"}}));
    ASSERT_TRUE(Poco::File(work() + "/New One").isDirectory());
    struct stat info;
    ASSERT_EQ(0, ::stat((work() + "/New One").c_str(), &info));
    // Masking with 07777 keeps only the permission and special bits, so the directory type bits do
    // not enter the comparison.
    EXPECT_EQ(0775u, info.st_mode & 07777);
}

TEST_F(CreateFolderTest, AcceptsAPathWithBackslashesAndATrailingSeparator)
{
    std::string windowsPath = work() + "/";
    for (char& c : windowsPath)
        if (c == '/')
            c = '\\';
    // The handler turns the backslashes into slashes and ignores the trailing separator, so the
    // folder lands directly in work.
    EXPECT_EQ((XmlResult{"createfolder", "true", ""}), call("createfolder", {{"path", windowsPath}, {"name", "w"}}));
    EXPECT_TRUE(Poco::File(work() + "/w").isDirectory());
}

TEST_F(CreateFolderTest, ExistingTargetGivesTheDefaultAnswerNotTheRefusal)
{
    Poco::File(work() + "/there").createDirectory();
    writeFile(work() + "/there/inside", "kept");
    // An existing target yields false with an empty message rather than a refusal text, and the
    // folder's contents stay as they were.
    EXPECT_EQ((XmlResult{"createfolder", "false", ""}), call("createfolder", {{"path", work()}, {"name", "there"}}));
    EXPECT_EQ("kept", readFile(work() + "/there/inside"));
}

TEST_F(CreateFolderTest, MissingFolderGivesTheDefaultAnswerAndCreatesNothing)
{
    EXPECT_EQ((XmlResult{"createfolder", "false", ""}),
              call("createfolder", {{"path", work() + "/missing"}, {"name", "child"}}));
    EXPECT_FALSE(exists(work() + "/missing"));
}

TEST_F(CreateFolderTest, FolderOutsideTheStorageRootsIsRefused)
{
    // appRoot lies outside the storage root, which is the case the handler refuses with a message.
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    EXPECT_EQ((XmlResult{"createfolder", "false", "New directory creation is not permitted in this folder"}),
              call("createfolder", {{"path", outside}, {"name", "child"}}));
    EXPECT_FALSE(exists(outside + "/child"));
}

TEST_F(CreateFolderTest, MissingNameGivesTheDefaultAnswerAfterTheHandlersLine)
{
    LogCapture log("Explorer");
    EXPECT_EQ((XmlResult{"createfolder", "false", ""}), call("createfolder", {{"path", work()}}));
    // The logged line is the handler name followed by the exception text, which here is the name
    // of the missing form field.
    EXPECT_TRUE(log.contains("onCreateFolderPoco Exception caught : name"));
}

// Each parameter is a name that is not exactly one path component.
class NotOneComponentTest : public ExplorerTestFixture, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(NotOneComponentTest, CreateFolderTouchesNothing)
{
    Poco::File(work() + "/a").createDirectory();
    EXPECT_EQ((XmlResult{"createfolder", "false", ""}), call("createfolder", {{"path", work()}, {"name", GetParam()}}));
    EXPECT_FALSE(exists(work() + "/a/b"));
    EXPECT_FALSE(exists(work() + "/b"));
    // Checking storage()/b covers "../b", which would resolve there because work is
    // storage()/work.
    EXPECT_FALSE(exists(storage() + "/b"));
}

TEST_P(NotOneComponentTest, DeleteFileTouchesNothing)
{
    // a/b exists so that "a/b" and "a\\b" would reach a real entry if they were accepted.
    Poco::File(work() + "/a/b").createDirectories();
    writeFile(work() + "/a/b/file", "kept");
    EXPECT_EQ((XmlResult{"deletefile", "false", ""}), call("deletefile", {{"path", work()}, {"name", GetParam()}}));
    EXPECT_EQ("kept", readFile(work() + "/a/b/file"));
}

TEST_P(NotOneComponentTest, RenameFileWithSuchANewNameTouchesNothing)
{
    writeFile(work() + "/item", "kept");
    Poco::File(work() + "/a").createDirectory();
    EXPECT_EQ((XmlResult{"renamefile", "false", ""}),
              call("renamefile", {{"path", work()}, {"name", "item"}, {"newname", GetParam()}}));
    EXPECT_EQ("kept", readFile(work() + "/item"));
    EXPECT_FALSE(exists(work() + "/a/b"));
}

// The names must stay in the same order and count as NOT_ONE_COMPONENT, because index selects
// them; they give readable case names where the raw values, such as "" or "/", would not.
std::string componentName(const ::testing::TestParamInfo<const char*>& info)
{
    static const char* const names[] = {"DotDot", "Dot", "Empty", "Slash", "Backslash", "DotDotSlash"};
    return names[info.index];
}

const char* const NOT_ONE_COMPONENT[] = {"..", ".", "", "a/b", "a\\b", "../b"};

INSTANTIATE_TEST_SUITE_P(Names, NotOneComponentTest, ::testing::ValuesIn(NOT_ONE_COMPONENT), componentName);

typedef ExplorerTestFixture FileExistsTest;

TEST_F(FileExistsTest, AnswersOneForAFileAndAFolderAndZeroForAMissingPath)
{
    writeFile(work() + "/f", "x");
    // Success is true for any readable field; the message carries the answer, "1" for a file or a
    // folder and "0" when the path is missing.
    EXPECT_EQ((XmlResult{"fileexists", "true", "1"}), call("fileexists", {{"file", work() + "/f"}}));
    EXPECT_EQ((XmlResult{"fileexists", "true", "1"}), call("fileexists", {{"file", work()}}));
    EXPECT_EQ((XmlResult{"fileexists", "true", "0"}), call("fileexists", {{"file", work() + "/none"}}));
}

TEST_F(FileExistsTest, PathIsNotTranslated)
{
    writeFile(work() + "/f", "x");
    std::string windowsPath = work() + "/f";
    for (char& c : windowsPath)
        if (c == '/')
            c = '\\';
    // Unlike createfolder, this path is not converted, so the backslash form of an existing file
    // reads as missing.
    EXPECT_EQ((XmlResult{"fileexists", "true", "0"}), call("fileexists", {{"file", windowsPath}}));
}

TEST_F(FileExistsTest, MissingFieldGivesTheDefaultAnswer)
{
    // Without the "file" field the answer is false with an empty message.
    EXPECT_EQ((XmlResult{"fileexists", "false", ""}), call("fileexists", {}));
}

typedef ExplorerTestFixture RenameFileTest;

TEST_F(RenameFileTest, RenamesInTheSameFolder)
{
    writeFile(work() + "/old.txt", "content");
    EXPECT_EQ((XmlResult{"renamefile", "true", ""}),
              call("renamefile", {{"path", work()}, {"name", "old.txt"}, {"newname", "new.txt"}}));
    EXPECT_FALSE(exists(work() + "/old.txt"));
    EXPECT_EQ("content", readFile(work() + "/new.txt"));
}

TEST_F(RenameFileTest, OntoAnExistingNameLeavesBothInPlace)
{
    writeFile(work() + "/one", "1");
    writeFile(work() + "/two", "2");
    // Renaming never overwrites an existing entry; both files keep their contents.
    EXPECT_EQ((XmlResult{"renamefile", "false", ""}),
              call("renamefile", {{"path", work()}, {"name", "one"}, {"newname", "two"}}));
    EXPECT_EQ("1", readFile(work() + "/one"));
    EXPECT_EQ("2", readFile(work() + "/two"));
}

TEST_F(RenameFileTest, NameWithASeparatorGivesTheDefaultAnswerWithoutReadingNewName)
{
    LogCapture log("Explorer");
    Poco::File(work() + "/sub").createDirectory();
    writeFile(work() + "/sub/f", "x");
    EXPECT_EQ((XmlResult{"renamefile", "false", ""}), call("renamefile", {{"path", work()}, {"name", "sub/f"}}));
    EXPECT_EQ((XmlResult{"renamefile", "false", ""}), call("renamefile", {{"path", work()}, {"name", "sub\\f"}}));
    // The name is rejected before newname is read: that field is absent here, and its name never
    // shows up in the log.
    EXPECT_FALSE(log.contains("newname"));
    EXPECT_TRUE(exists(work() + "/sub/f"));
}

TEST_F(RenameFileTest, MissingItemGivesTheDefaultAnswer)
{
    EXPECT_EQ((XmlResult{"renamefile", "false", ""}),
              call("renamefile", {{"path", work()}, {"name", "ghost"}, {"newname", "x"}}));
    EXPECT_FALSE(exists(work() + "/x"));
}

TEST_F(RenameFileTest, FolderOutsideTheStorageRootsIsRefused)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    writeFile(outside + "/f", "x");
    EXPECT_EQ((XmlResult{"renamefile", "false", "Rename is not permitted in this directory"}),
              call("renamefile", {{"path", outside}, {"name", "f"}, {"newname", "g"}}));
    EXPECT_TRUE(exists(outside + "/f"));
}

typedef ExplorerTestFixture RenameOrMoveTest;

// A whole tree moves into another folder under a new last name.
TEST_F(RenameOrMoveTest, MovesAFolderTreeIntoAnotherPermittedFolder)
{
    Poco::File(work() + "/from/tree/deep").createDirectories();
    writeFile(work() + "/from/tree/deep/f", "moved");
    Poco::File(work() + "/to").createDirectory();
    EXPECT_EQ((XmlResult{"renameormove", "true", ""}),
              call("renameormove", {{"fromname", work() + "/from/tree"}, {"toname", work() + "/to/tree2"}}));
    EXPECT_FALSE(exists(work() + "/from/tree"));
    EXPECT_EQ("moved", readFile(work() + "/to/tree2/deep/f"));
}

TEST_F(RenameOrMoveTest, ExistingTargetGivesTheDefaultAnswer)
{
    writeFile(work() + "/a", "a");
    writeFile(work() + "/b", "b");
    // A move never overwrites an existing target.
    EXPECT_EQ((XmlResult{"renameormove", "false", ""}),
              call("renameormove", {{"fromname", work() + "/a"}, {"toname", work() + "/b"}}));
    EXPECT_EQ("a", readFile(work() + "/a"));
    EXPECT_EQ("b", readFile(work() + "/b"));
}

TEST_F(RenameOrMoveTest, RefusedSourceFolderIsRefusedEvenWithAPermittedTarget)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    writeFile(outside + "/secret", "s");
    // The source folder is checked on its own, so a permitted target does not make the move
    // allowed.
    EXPECT_EQ((XmlResult{"renameormove", "false", "Rename or Move is not permitted in this directory"}),
              call("renameormove", {{"fromname", outside + "/secret"}, {"toname", work() + "/secret"}}));
    EXPECT_TRUE(exists(outside + "/secret"));
    EXPECT_FALSE(exists(work() + "/secret"));
}

TEST_F(RenameOrMoveTest, RefusedTargetFolderIsRefused)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    writeFile(work() + "/mine", "m");
    EXPECT_EQ((XmlResult{"renameormove", "false", "Rename or Move is not permitted in this directory"}),
              call("renameormove", {{"fromname", work() + "/mine"}, {"toname", outside + "/mine"}}));
    EXPECT_TRUE(exists(work() + "/mine"));
    EXPECT_FALSE(exists(outside + "/mine"));
}

TEST_F(RenameOrMoveTest, MissingSourceGivesTheDefaultAnswer)
{
    EXPECT_EQ((XmlResult{"renameormove", "false", ""}),
              call("renameormove", {{"fromname", work() + "/ghost"}, {"toname", work() + "/x"}}));
}

typedef ExplorerTestFixture DeleteFileTest;

TEST_F(DeleteFileTest, RemovesAWholeTree)
{
    // A folder is deleted with everything below it, while its parent stays.
    Poco::File(work() + "/tree/a/b").createDirectories();
    writeFile(work() + "/tree/a/b/f", "x");
    writeFile(work() + "/tree/g", "y");
    EXPECT_EQ((XmlResult{"deletefile", "true", ""}), call("deletefile", {{"path", work()}, {"name", "tree"}}));
    EXPECT_FALSE(exists(work() + "/tree"));
    EXPECT_TRUE(exists(work()));
}

TEST_F(DeleteFileTest, RemovesAFile)
{
    writeFile(work() + "/f", "x");
    EXPECT_EQ((XmlResult{"deletefile", "true", ""}), call("deletefile", {{"path", work()}, {"name", "f"}}));
    EXPECT_FALSE(exists(work() + "/f"));
}

TEST_F(DeleteFileTest, MissingItemGivesTheDefaultAnswer)
{
    EXPECT_EQ((XmlResult{"deletefile", "false", ""}), call("deletefile", {{"path", work()}, {"name", "ghost"}}));
}

TEST_F(DeleteFileTest, FolderOutsideTheStorageRootsIsRefused)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    writeFile(outside + "/f", "x");
    EXPECT_EQ((XmlResult{"deletefile", "false", "Deletion is not permitted in this directory"}),
              call("deletefile", {{"path", outside}, {"name", "f"}}));
    EXPECT_TRUE(exists(outside + "/f"));
}

// One row of the host check: a case name, the value put into HTTPHostIP, and whether deletion
// should succeed.
struct HostAddress
{
    const char* name;
    const char* address;
    bool allowed;
};

// Listed by the row's name, the same in every build.
void PrintTo(const HostAddress& row, std::ostream* out)
{
    *out << row.name;
}

class DeleteFromHostTest : public ExplorerTestFixture, public ::testing::WithParamInterface<HostAddress>
{
};

// The host address is set after the request is built; loopback and private-range rows may delete,
// public rows are refused, and the refusal also writes its log line.
TEST_P(DeleteFromHostTest, RemoteRuleDependsOnTheHostAddress)
{
    writeFile(work() + "/f", "x");
    LogCapture log("Explorer");
    Mavrin::Data::MessagePtr message = request("deletefile", {{"path", work()}, {"name", "f"}});
    (*message)["HTTPRequest"]["HTTPHostIP"] = Mavrin::Data::VariantField(GetParam().address);
    const XmlResult result = call(message);
    if (GetParam().allowed)
    {
        EXPECT_EQ((XmlResult{"deletefile", "true", ""}), result);
        EXPECT_FALSE(exists(work() + "/f"));
    }
    else
    {
        EXPECT_EQ((XmlResult{"deletefile", "false",
                             "Deletion is not permitted from remote locations and remote admin is not enabled"}),
                  result);
        EXPECT_TRUE(exists(work() + "/f"));
        EXPECT_TRUE(log.contains("onDeleteFileDelete Files Not Allowed from remote locations "));
    }
}

// The lambda names each instantiated case after its row's name field.
INSTANTIATE_TEST_SUITE_P(Addresses, DeleteFromHostTest,
                         ::testing::Values(HostAddress{"Loopback", "127.0.0.1", true},
                                           HostAddress{"PrivateClassC", "192.168.1.20", true},
                                           HostAddress{"PrivateClassA", "10.1.2.3", true},
                                           HostAddress{"PrivateClassB", "172.16.0.9", true},
                                           HostAddress{"Public", "8.8.8.8", false},
                                           HostAddress{"PublicNearPrivate", "172.32.0.1", false}),
                         [](const ::testing::TestParamInfo<HostAddress>& info) { return info.param.name; });

// The body holds a malformed percent escape, yet the answer is the remote refusal, which shows
// that the address check runs before the form is read.
TEST_F(DeleteFileTest, PublicAddressIsRefusedBeforeTheFormIsRead)
{
    LogCapture log("Explorer");
    // The request is built with an empty form, and its body is then replaced by the raw text.
    Mavrin::Data::MessagePtr message = request("deletefile", {});
    const std::string unreadable = "name=%zz";
    message->setRawData(unreadable.data(), unreadable.size());
    (*message)["HTTPRequest"]["HTTPHostIP"] = Mavrin::Data::VariantField("203.0.113.7");
    EXPECT_EQ((XmlResult{"deletefile", "false",
                         "Deletion is not permitted from remote locations and remote admin is not enabled"}),
              call(message));
}

// deliver() and answersTo() are used instead of call(), since call() would fail the test when
// there is no answer; here the absence of any reply is what is checked.
TEST_F(DeleteFileTest, UnreadableHostAddressEndsWithoutAnswer)
{
    writeFile(work() + "/f", "x");
    Mavrin::Data::MessagePtr message = request("deletefile", {{"path", work()}, {"name", "f"}});
    (*message)["HTTPRequest"]["HTTPHostIP"] = Mavrin::Data::VariantField("not an address");
    deliver(message);
    EXPECT_TRUE(answersTo(message).empty());
    EXPECT_TRUE(exists(work() + "/f"));
}

class RemoteAdminTest : public ExplorerTestFixture
{
protected:
    // The AllowRemoteAdmin setting is the only difference from the base fixture.
    RemoteAdminTest() : ExplorerTestFixture({{"AllowRemoteAdmin", "true"}}) {}
};

TEST_F(RemoteAdminTest, PublicAddressMayDeleteWhenRemoteAdministrationIsOn)
{
    writeFile(work() + "/f", "x");
    Mavrin::Data::MessagePtr message = request("deletefile", {{"path", work()}, {"name", "f"}});
    (*message)["HTTPRequest"]["HTTPHostIP"] = Mavrin::Data::VariantField("8.8.8.8");
    EXPECT_EQ((XmlResult{"deletefile", "true", ""}), call(message));
    EXPECT_FALSE(exists(work() + "/f"));
}

// Every refusal in the language of the Language setting.
class GermanTest : public ExplorerTestFixture
{
protected:
    GermanTest() : ExplorerTestFixture({{"Language", "german"}}) {}
};

// The expected requests are collected first and then called in order; each failure prints the
// operation of the request that caused it.
TEST_F(GermanTest, EveryRefusalIsTranslated)
{
    const std::string outside = appRoot() + "/outside";
    Poco::File(outside).createDirectory();
    writeFile(work() + "/f", "x");
    Poco::File(work() + "/tree").createDirectory();
    writeFile(outside + "/f", "x");

    struct Expectation
    {
        Mavrin::Data::MessagePtr message;
        XmlResult expected;
    };
    std::vector<Expectation> cases;
    // A source of 69 or a role of 99 is answered with the authentication failure, and the
    // operation field then holds "Authentication Failed".
    cases.push_back({request("createfolder", {}, {69, 100, ""}),
                     {"Authentication Failed", "false", "Ungültige Quelle"}});
    cases.push_back({request("createfolder", {}, {70, 99, ""}), {"Authentication Failed", "false", "Ungültige Rolle"}});
    cases.push_back({request("createfolder", {{"path", outside}, {"name", "n"}}),
                     {"createfolder", "false", "In diesem Ordner dürfen keine neuen Verzeichnisse angelegt werden"}});
    cases.push_back({request("renamefile", {{"path", outside}, {"name", "f"}, {"newname", "g"}}),
                     {"renamefile", "false", "Umbenennen ist in diesem Verzeichnis nicht erlaubt"}});
    cases.push_back({request("renameormove", {{"fromname", outside + "/f"}, {"toname", work() + "/g"}}),
                     {"renameormove", "false", "Umbenennen oder Verschieben ist in diesem Verzeichnis nicht erlaubt"}});
    cases.push_back({request("deletefile", {{"path", outside}, {"name", "f"}}),
                     {"deletefile", "false", "Löschen ist in diesem Verzeichnis nicht erlaubt"}});
    Mavrin::Data::MessagePtr remote = request("deletefile", {{"path", work()}, {"name", "f"}});
    (*remote)["HTTPRequest"]["HTTPHostIP"] = Mavrin::Data::VariantField("8.8.8.8");
    cases.push_back({remote,
                     {"deletefile", "false",
                      "Löschen ist von entfernten Orten aus nicht erlaubt und die Fernverwaltung ist nicht aktiviert"}});
    // Copying work into storage() meets the existing work folder, so the target already exists.
    cases.push_back({request("copyfile", {{"path", storage()}, {"name", "work"}, {"copyto", storage()}}),
                     {"copyfile", "false", "Das Ziel existiert bereits. Löschen Sie zuerst das Ziel."}});
    // outside + "/.." resolves to appRoot, a target outside the storage root.
    cases.push_back({request("copyfile", {{"path", work()}, {"name", "f"}, {"copyto", outside + "/.."}}),
                     {"copyfile", "false", "Kopieren in das Zielverzeichnis ist nicht erlaubt."}});
    // Copying tree into itself is caught as a recursive copy.
    cases.push_back({request("copyfile", {{"path", work()}, {"name", "tree"}, {"copyto", work() + "/tree"}}),
                     {"copyfile", "false", "Kopieren in das Zielverzeichnis wäre rekursiv"}});
    cases.push_back({request("copyfile", {{"path", outside}, {"name", "f"}, {"copyto", work() + "/tree"}}),
                     {"copyfile", "false", "Kopieren von diesem Ort ist nicht erlaubt."}});
    for (const Expectation& expectation : cases)
        EXPECT_EQ(expectation.expected, call(expectation.message)) << expectation.message->operation;

    Mavrin::API::ProfileManager::setProfileLoggedIn(false);
    // With no profile logged in, even an empty createfolder gets the profile answer.
    EXPECT_EQ((XmlResult{"Profile Unavailable", "false", "Für diesen Vorgang ist kein Profil verfügbar"}),
              call("createfolder", {}));
    // The assertion above is non-fatal, so this restore is still reached when the comparison
    // fails.
    Mavrin::API::ProfileManager::setProfileLoggedIn(true);
}

// A symbolic link whose target is gone is still an entry of its folder: it can
// be deleted, and no rename or copy replaces it.
class DanglingLinkTest : public ExplorerTestFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp must run first, so that work exists before the files and links are made.
        ExplorerTestFixture::SetUp();
        writeFile(work() + "/mine", "mine");
        Poco::File(work() + "/dest").createDirectory();
        // appRoot/gone is never created, so both links dangle; dest/mine is named like the file a
        // copy into dest would produce.
        makeLink(appRoot() + "/gone", work() + "/dangling");
        makeLink(appRoot() + "/gone", work() + "/dest/mine");
    }

    bool isLink(const std::string& path)
    {
        struct stat info;
        // lstat does not follow the link, so a dangling link is still recognised as a link.
        return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
};

TEST_F(DanglingLinkTest, IsDeleted)
{
    // The delete removes the link entry itself.
    EXPECT_EQ((XmlResult{"deletefile", "true", ""}), call("deletefile", {{"path", work()}, {"name", "dangling"}}));
    EXPECT_FALSE(exists(work() + "/dangling"));
}

TEST_F(DanglingLinkTest, IsNotReplacedByARenameOrMoveOrCopy)
{
    EXPECT_EQ((XmlResult{"renamefile", "false", ""}),
              call("renamefile", {{"path", work()}, {"name", "mine"}, {"newname", "dangling"}}));
    EXPECT_EQ((XmlResult{"renameormove", "false", ""}),
              call("renameormove", {{"fromname", work() + "/mine"}, {"toname", work() + "/dangling"}}));
    // Copying mine into dest meets the dangling dest/mine and is refused with the already-exists
    // message.
    EXPECT_EQ((XmlResult{"copyfile", "false", "Target location already exists. Delete Target first."}),
              call("copyfile", {{"path", work()}, {"name", "mine"}, {"copyto", work() + "/dest"}}));
    EXPECT_TRUE(isLink(work() + "/dangling"));
    EXPECT_TRUE(isLink(work() + "/dest/mine"));
    EXPECT_EQ("mine", readFile(work() + "/mine"));
    // None of the refused operations wrote through a link, so the link target was never created.
    EXPECT_FALSE(exists(appRoot() + "/gone"));
}

} // namespace
} // namespace Test
} // namespace Mavrin
