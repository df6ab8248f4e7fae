/*
 * Tests OEMShareLoader1 against a device config file and shell scripts written into a temporary
 * folder, which is the working directory during each test. load reads the file and makes one share
 * record for each item that has a name and a path. It turns the read, write and invalid lists into
 * sorted users with a write flag, running ./getGroupUsers.sh for @group entries, and runs
 * ./recreateShares.sh when the file is missing. The lookups by name, location and id reload a
 * changed file themselves. The guest queries answer from the loaded lists against a guest store in
 * the same folder.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "StoreTestSupport.h"
#include "store/OEMShareLoader1.h"

using Mavrin::Quorvale::OEMShareLoader1;
using StoreTest::deviceConfig;
using StoreTest::deviceItem;

namespace {

// The expected users of a share: a name and a write flag, where 1 marks a writer.
typedef std::vector<std::pair<std::string, int> > UserList;

// Each test gets a fresh folder, a log capture and a new loader. Scripts are called as ./name, so
// the folder must be the working directory.
class DeviceLoader : public ::testing::Test
{
protected:
    // temp is declared before cwd, so the folder exists when cwd switches into it.
    DeviceLoader() : cwd(temp.path()) {}

    // Stops the test if switching into the folder failed.
    void SetUp() override { ASSERT_TRUE(cwd.ok()); }

    void config(const std::string& items) { StoreTest::writeDeviceConfig(temp.path(), deviceConfig(items)); }

    // A group script that names carol and dave for "staff" and logs each call.
    void groupScript(const std::string& staffOutput = "carol, dave")
    {
        // The script appends "$1|$2" to group-calls.txt on every call and prints staffOutput only
        // for the group staff. Any other group gets no members.
        StoreTest::writeFile(temp / "getGroupUsers.sh",
                             "#!/bin/sh\n"
                             "printf '%s|%s\\n' \"$1\" \"$2\" >> group-calls.txt\n"
                             "if [ \"$2\" = staff ]; then printf '" +
                                 staffOutput + "\\n'; fi\n",
                             true);
    }

    // Returns the calls to the group script so far, one line each.
    std::string groupCalls() { return StoreTest::readFile(temp / "group-calls.txt"); }

    StoreTest::TempFolder temp;
    StoreTest::WorkingDirectory cwd;
    StoreTest::LogCapture log;
    OEMShareLoader1 loader;
};

} // namespace

// Ids are derived from each item's path and name. Two ids are pinned to fixed values, and the
// third item is only checked by its name.
TEST_F(DeviceLoader, IdIsCrc32OfPathThenName)
{
    config(deviceItem("Photos", "/mnt/disk/Photos") + deviceItem("S", "/mnt/d8") + deviceItem("X", "/a"));
    ASSERT_TRUE(loader.load());
    ASSERT_EQ(3u, loader.shares.size());
    EXPECT_EQ(-1372167394, loader.shares[0].share->shareid);
    EXPECT_EQ(-1010054478, loader.shares[1].share->shareid);
    EXPECT_EQ("X", loader.shares[2].share->sharename);
}

TEST_F(DeviceLoader, DeviceShareRecordHasFixedSettings)
{
    // The item gives only a name and path. Every other field shown is fixed by the loader, and
    // allowpublicaccess is 1 because the item has no user lists.
    config(deviceItem("Photos", "/mnt/disk/Photos"));
    ASSERT_TRUE(loader.load());
    const Mavrin::Quorvale::Quorvale& share = *loader.shares[0].share;
    EXPECT_EQ("Photos", share.sharename);
    EXPECT_EQ("/mnt/disk/Photos", share.sharelocation);
    EXPECT_EQ("", share.viewmode);
    EXPECT_EQ("", share.validityperiod);
    EXPECT_EQ(0, share.sharesizelimit);
    EXPECT_EQ(0, share.viewsize);
    EXPECT_EQ(1, share.thumbsize);
    EXPECT_EQ(1, share.allowpublicaccess);
    EXPECT_FALSE(share.allowedit);
    EXPECT_FALSE(share.allowdelete);
}

// One list row: the three list texts as written in the item, and the users expected after loading.
struct ListCase
{
    std::string label;
    std::string readList;
    std::string writeList;
    std::string invalidUsers;
    UserList users;
};

// Listed by the row's name, the same in every build.
void PrintTo(const ListCase& row, std::ostream* out)
{
    *out << row.label;
}

class DeviceLists : public DeviceLoader, public ::testing::WithParamInterface<ListCase>
{
};

TEST_P(DeviceLists, BuildsUsersAndPublicFlag)
{
    // A share with users is not public and its lists are logged. An empty user list leaves it
    // public and logs no Read line.
    const ListCase& c = GetParam();
    groupScript();
    config(deviceItem("S", "/s", c.readList, c.writeList, c.invalidUsers));
    ASSERT_TRUE(loader.load());
    ASSERT_EQ(1u, loader.shares.size());
    EXPECT_EQ(c.users, loader.shares[0].users);
    EXPECT_EQ(c.users.empty() ? 1 : 0, loader.shares[0].share->allowpublicaccess);
    EXPECT_EQ(!c.users.empty(), log.contains(" Read: "));
}

// Entries are "prefix#name", and only the second piece is used. Names in the invalid list drop
// out, and a listed "nobody" is ignored. Readers come first in byte order, followed by writers,
// and a writer is never also listed as a reader.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceLists,
    ::testing::Values(
        ListCase{"EmptyListsArePublic", "", "", "", {}},
        ListCase{"ReaderAndWriter", "r#alice, r#bob", "w#bob", "", {{"alice", 0}, {"bob", 1}}},
        ListCase{"InvalidReaderLeavesPublic", "r#alice", "", "i#alice", {}},
        ListCase{"OnlyNobodyIsPublic", "r#nobody", "", "", {}},
        ListCase{"GroupExpandsToMembers", "r#@staff", "", "", {{"carol", 0}, {"dave", 0}}},
        ListCase{"EntryWithoutHashAddsNobody", "alice", "", "", {}},
        ListCase{"NothingAfterHashAddsNobody", "alice#", "", "", {}},
        ListCase{"InvalidWriterDropped", "r#carol", "w#bob", "i#bob", {{"carol", 0}}},
        ListCase{"InvalidGroupDropsMembers", "r#carol,r#erin", "", "i#@staff", {{"erin", 0}}},
        ListCase{"DuplicateNameCountsOnce", "a#zed,b#zed", "", "", {{"zed", 0}}},
        ListCase{"NamesInByteOrder", "x#bob,x#alice,x#Alice", "", "", {{"Alice", 0}, {"alice", 0}, {"bob", 0}}},
        ListCase{"ThirdPieceIgnored", "a#b#c", "", "", {{"b", 0}}},
        ListCase{"BlanksAroundPiecesTrimmed", "  a # ann  ,  ", "", "", {{"ann", 0}}},
        ListCase{"WriterListedAsReaderIsWriterOnly", "r#ann,r#bob", "w#ann", "", {{"bob", 0}, {"ann", 1}}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.label; });

TEST_F(DeviceLoader, GroupMemberNamedNobodyIsKept)
{
    // A group member called nobody is kept, unlike a "nobody" written directly in a list.
    groupScript("nobody");
    config(deviceItem("S", "/s", "r#@staff"));
    ASSERT_TRUE(loader.load());
    EXPECT_EQ(UserList({{"nobody", 0}}), loader.shares[0].users);
}

// A group name with a blank and a semicolon reaches the script as one argument. No file named
// after the text following the semicolon is created.
TEST_F(DeviceLoader, GroupScriptGetsNameAsOneArgument)
{
    groupScript();
    config(deviceItem("S", "/s", "r#@staff", "w#@a b;touch pwned"));
    ASSERT_TRUE(loader.load());
    // Lists are read invalid, write, read: the writer group runs first.
    EXPECT_EQ("-groupName|a b;touch pwned\n-groupName|staff\n", groupCalls());
    EXPECT_FALSE(Poco::File(temp / "pwned").exists());
    // Both the command for the staff group and the script's output are logged.
    EXPECT_TRUE(log.has("getGroupUsers: ./getGroupUsers.sh staff"));
    EXPECT_TRUE(log.has("Finished: carol, dave"));
}

TEST_F(DeviceLoader, MissingGroupScriptGivesNoMembers)
{
    // Without the script, a group adds no members and the load still succeeds.
    config(deviceItem("S", "/s", "r#@staff"));
    ASSERT_TRUE(loader.load());
    ASSERT_EQ(1u, loader.shares.size());
    EXPECT_TRUE(loader.shares[0].users.empty());
}

// Each name in the trace log is followed by a comma, the last one included.
TEST_F(DeviceLoader, LogsReadAndWriteLinesWithTrailingCommas)
{
    config(deviceItem("S", "/srv/s", "r#alice,r#bob", "w#carol"));
    ASSERT_TRUE(loader.load());
    EXPECT_TRUE(log.has("load", Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.has("-- Start Loading: /srv/s", Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.has(" Read: alice,bob,", Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.has(" Write: carol,", Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.has("-- End Loading: /srv/s", Poco::Message::PRIO_TRACE));
}

TEST_F(DeviceLoader, SkipsItemWithoutNameOrPath)
{
    // Only item elements with a non-empty name and a path become shares. Every other element is
    // skipped.
    config("<item><path>/nameless</path></item><item><name>Pathless</name></item>"
           "<item><name></name><path>/empty</path></item><other><name>O</name><path>/o</path></other>"
           "<item><name>Kept</name><path>/kept</path></item>");
    ASSERT_TRUE(loader.load());
    ASSERT_EQ(1u, loader.shares.size());
    EXPECT_EQ("Kept", loader.shares[0].share->sharename);
    EXPECT_EQ(1, loader.shares[0].share->allowpublicaccess);
}

TEST_F(DeviceLoader, EscapedTextsOfTheFileAreReadDecoded)
{
    // XML entities are decoded and UTF-8 bytes are kept. A lookup by the decoded name returns the
    // same record.
    config(deviceItem("R&amp;D &lt;it&apos;s&gt; 100%", "/mnt/&quot;q&quot;/\xc3\xa9", "r#o&apos;brien"));
    ASSERT_TRUE(loader.load());
    ASSERT_EQ(1u, loader.shares.size());
    const std::string name = "R&D <it's> 100%";
    EXPECT_EQ(name, loader.shares[0].share->sharename);
    EXPECT_EQ("/mnt/\"q\"/\xc3\xa9", loader.shares[0].share->sharelocation);
    EXPECT_EQ(UserList({{"o'brien", 0}}), loader.shares[0].users);
    EXPECT_EQ(loader.shares[0].share, loader.getShareByName(name));
}

TEST_F(DeviceLoader, FileWithoutSharesGivesEmptyList)
{
    // A file whose items sit under another element, or a file with no items at all, loads true
    // with no shares.
    StoreTest::writeDeviceConfig(temp.path(), "<config><other><item><name>A</name><path>/a</path></item></other></config>");
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(loader.shares.empty());
    config("");
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(loader.shares.empty());
}

TEST_F(DeviceLoader, UnparsableFileIsFalseAndEmptiesList)
{
    config(deviceItem("A", "/a"));
    ASSERT_TRUE(loader.load());
    // A file that cannot be parsed makes load false and clears the list loaded before.
    StoreTest::writeDeviceConfig(temp.path(), "<config><nuvelle><item>");
    EXPECT_FALSE(loader.load());
    EXPECT_TRUE(loader.shares.empty());
}

TEST_F(DeviceLoader, ScriptsThatCannotRunStartNoProcess)
{
    // Not there, then there but not executable: neither is started.
    EXPECT_FALSE(loader.load());
    EXPECT_TRUE(log.has("No ./recreateShares.sh to run", Poco::Message::PRIO_TRACE));
    EXPECT_EQ(0, log.count("RecreateShares Command Finished command successfully->72"));
    StoreTest::writeFile(temp / "getGroupUsers.sh", "#!/bin/sh\necho carol\n", false);
    config(deviceItem("S", "/s", "r#@staff"));
    ASSERT_TRUE(loader.load());
    EXPECT_TRUE(log.has("No ./getGroupUsers.sh to run", Poco::Message::PRIO_TRACE));
    EXPECT_EQ(0, log.count("Finished: carol"));
}

TEST_F(DeviceLoader, UnchangedFileIsReadOnce)
{
    groupScript();
    config(deviceItem("S", "/s", "r#@staff"));
    // The second load finds the file unchanged: it logs so, keeps the share and runs the group
    // script no more.
    ASSERT_TRUE(loader.load());
    log.clear();
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(log.has("load XML File Not Changed ", Poco::Message::PRIO_TRACE));
    EXPECT_EQ(0, log.count("getGroupUsers: ./getGroupUsers.sh staff"));
    EXPECT_EQ("-groupName|staff\n", groupCalls());
    EXPECT_EQ(1u, loader.shares.size());
}

TEST_F(DeviceLoader, ChangedFileReplacesListButKeepsHandedOutRecords)
{
    // Each lookup reloads the file when it has changed. A record taken earlier keeps its old
    // values through its shared pointer.
    config(deviceItem("Old", "/old"));
    boost::shared_ptr<Mavrin::Quorvale::Quorvale> old = loader.getShareByName("Old");
    ASSERT_TRUE(old);
    config(deviceItem("New", "/new"));
    EXPECT_FALSE(loader.getShareByName("Old"));
    EXPECT_TRUE(loader.getShareByName("New"));
    EXPECT_EQ("/old", old->sharelocation);
}

TEST_F(DeviceLoader, MissingFileThatScriptDoesNotCreateKeepsPreviousList)
{
    // The script records its argument, which arrives as a single blank. Because it creates no
    // file, load fails but the previous share stays.
    StoreTest::writeFile(temp / "recreateShares.sh", "#!/bin/sh\nprintf '[%s]' \"$1\" > recreate-arg.txt\n", true);
    config(deviceItem("A", "/a"));
    ASSERT_TRUE(loader.load());
    Poco::File(temp / "Nuvelle.xml").remove();
    log.clear();
    EXPECT_FALSE(loader.load());
    ASSERT_EQ(1u, loader.shares.size());
    EXPECT_EQ("A", loader.shares[0].share->sharename);
    EXPECT_EQ("[ ]", StoreTest::readFile(temp / "recreate-arg.txt"));
    EXPECT_TRUE(log.has("loadNuvelle.xml doesn't exist, recreating..."));
    EXPECT_TRUE(log.has("RecreateShares Command Finished command successfully->0"));
    EXPECT_TRUE(log.has("loadNuvelle.xml doesn't exist. Load Failed"));
}

TEST_F(DeviceLoader, MissingFileCreatedByScriptIsLoaded)
{
    // The script writes a valid file, so the first load succeeds with the share it made.
    StoreTest::writeFile(temp / "recreateShares.sh",
                         "#!/bin/sh\necho '" + deviceConfig(deviceItem("Made", "/made")) + "' > Nuvelle.xml\n", true);
    EXPECT_TRUE(loader.load());
    ASSERT_EQ(1u, loader.shares.size());
    EXPECT_EQ("Made", loader.shares[0].share->sharename);
}

TEST_F(DeviceLoader, RecreateLogsExitCodeWhateverItIs)
{
    // The exit code is logged whatever its value, here 3.
    StoreTest::writeFile(temp / "recreateShares.sh", "#!/bin/sh\necho noise\nexit 3\n", true);
    loader.recreateShares();
    EXPECT_TRUE(log.has("RecreateShares Command Finished command successfully->3"));
}

TEST_F(DeviceLoader, LookupsAreExact)
{
    // Name and location must match exactly, so a different case, a trailing blank or a trailing
    // slash finds no share.
    config(deviceItem("Photos", "/mnt/Photos") + deviceItem("Music", "/mnt/Music"));
    EXPECT_EQ("Music", loader.getShareByName("Music")->sharename);
    EXPECT_FALSE(loader.getShareByName("photos"));
    EXPECT_FALSE(loader.getShareByName("Photos "));
    EXPECT_EQ("Photos", loader.getShareByLocation("/mnt/Photos")->sharename);
    EXPECT_FALSE(loader.getShareByLocation("/mnt/Photos/"));
    const int id = loader.shares[1].share->shareid;
    EXPECT_EQ(loader.shares[1].share, loader.getShareByID(id));
    EXPECT_FALSE(loader.getShareByID(id + 1));
}

// Team lists one guest as reader, one unknown name as reader and another guest as writer. Open has
// no lists, and Bobs has only the writer.
class DeviceGuests : public DeviceLoader
{
protected:
    // The guest store lives in the same folder as the config file.
    DeviceGuests() : guests(temp.path()) {}

    void SetUp() override
    {
        DeviceLoader::SetUp();
        // add returns the new guest's id, which must be positive.
        alice = guests.add("alice");
        bob = guests.add("bob");
        ASSERT_GT(alice, 0);
        ASSERT_GT(bob, 0);
        config(deviceItem("Team", "/team", "r#alice,r#ghost", "w#bob") + deviceItem("Open", "/open") +
               deviceItem("Bobs", "/bobs", "", "w#bob"));
        ASSERT_TRUE(loader.load());
        team = loader.shares[0].share->shareid;
        bobs = loader.shares[2].share->shareid;
    }

    StoreTest::GuestUsers guests;
    int alice = 0;
    int bob = 0;
    int team = 0;
    int bobs = 0;
};

TEST_F(DeviceGuests, WriteRightFollowsTheList)
{
    // "1" is returned only for a writer of that share. A reader, an unknown user or an unknown
    // share gives "0".
    EXPECT_EQ("0", loader.getUserAccessForShare(alice, team));
    EXPECT_EQ("1", loader.getUserAccessForShare(bob, team));
    EXPECT_EQ("0", loader.getUserAccessForShare(alice, bobs));
    EXPECT_EQ("0", loader.getUserAccessForShare(-1, team));
    EXPECT_EQ("0", loader.getUserAccessForShare(bob, 12345));
}

TEST_F(DeviceGuests, CredentialsNeedAListedGuest)
{
    // True only when the guest is listed on that share. An unknown guest or share gives false.
    EXPECT_TRUE(loader.checkCredentials(team, alice));
    EXPECT_FALSE(loader.checkCredentials(bobs, alice));
    EXPECT_FALSE(loader.checkCredentials(team, 9999));
    EXPECT_FALSE(loader.checkCredentials(12345, alice));
}

TEST_F(DeviceGuests, SharesForUserAppendsListedSharesOnce)
{
    // The ids of the shares that list the user are appended after the existing 77, in list order.
    std::vector<int> ids(1, 77);
    loader.getSharesForUser(bob, ids);
    EXPECT_EQ(std::vector<int>({77, team, bobs}), ids);
    std::vector<int> none;
    loader.getSharesForUser(9999, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(DeviceGuests, UsersOfShareAreKnownGuestsOnly)
{
    std::set<int> ids;
    // Only names known as guests count, so the unknown reader drops out. The XML answer is each
    // guest's own XML joined, and it is empty for an unknown share.
    loader.getUserPermissions(ids, team);
    EXPECT_EQ(std::set<int>({alice, bob}), ids);
    const std::string expected = Mavrin::Data::GuestUser(alice, "alice", "").toXML() +
                                 Mavrin::Data::GuestUser(bob, "bob", "").toXML();
    EXPECT_EQ(expected, loader.getUsersForShareXML(team));
    EXPECT_EQ("", loader.getUsersForShareXML(12345));
    std::set<int> unknown;
    loader.getUserPermissions(unknown, 12345);
    EXPECT_TRUE(unknown.empty());
}
