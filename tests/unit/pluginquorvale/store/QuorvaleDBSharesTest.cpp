/*
 * Exercises the share side of the store on an opened file: adding, looking up, updating and
 * deleting shares, guest permissions and write rights, credential checks, unique names derived
 * from folders, name validity, and the storage of odd texts. StoredShares opens the file in SetUp,
 * so every test starts on the current schema. Device shares set through deviceShares sit next to
 * stored shares, and the tests check which side each lookup prefers and how the two add up. Guests
 * come from guests.add, and the last test also changes a guest through GuestUserManager, to check
 * that answers held in memory follow every write through the store.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Random.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/Util/Util.h"
#include "ShareStoreFixture.h"

using Mavrin::Quorvale::Quorvale;
using Mavrin::Quorvale::QuorvaleDB;
using StoreTest::deviceItem;
using StoreTest::ShareStore;

class StoredShares : public ShareStore
{
protected:
    // Opens after the base SetUp so that each test starts on a fresh file with the current schema.
    void SetUp() override
    {
        ShareStore::SetUp();
        openOrFail();
    }
};

// addShare writes the new SHAREID back into the record. The constructor takes name, folder, view
// mode, validity, size limit, view size, thumb size and public access in that order, as the
// read-back shows; allowedit and allowdelete are true for a stored share.
TEST_F(StoredShares, AddShareStoresRowAndSetsId)
{
    Quorvale record("Photos", "/data/photos", "gallery", "2030-01-01 00:00:00", 2048, 1, 2, 1);
    ASSERT_TRUE(store->addShare(record));
    EXPECT_GT(record.shareid, 0);
    boost::shared_ptr<Quorvale> stored = store->getShare(record.shareid);
    ASSERT_TRUE(stored);
    EXPECT_EQ("Photos", stored->sharename);
    EXPECT_EQ("/data/photos", stored->sharelocation);
    EXPECT_EQ("gallery", stored->viewmode);
    EXPECT_EQ("2030-01-01 00:00:00", stored->validityperiod);
    EXPECT_EQ(2048, stored->sharesizelimit);
    EXPECT_EQ(1, stored->viewsize);
    EXPECT_EQ(2, stored->thumbsize);
    EXPECT_EQ(1, stored->allowpublicaccess);
    EXPECT_TRUE(stored->allowedit);
    EXPECT_TRUE(stored->allowdelete);
}

// The name and the folder are each unique by exact text: a trailing slash or a change of case
// makes a different folder, so three of the five adds succeed.
TEST_F(StoredShares, RefusesTakenNameOrFolder)
{
    ASSERT_GT(addShare("Photos", "/data/photos"), 0);
    EXPECT_EQ(-1, addShare("Photos", "/data/other"));
    EXPECT_EQ(-1, addShare("Other", "/data/photos"));
    EXPECT_GT(addShare("Slash", "/data/photos/"), 0);
    EXPECT_GT(addShare("Case", "/data/Photos"), 0);
    EXPECT_EQ(3, scalar("select count(*) from SHARE;"));
}

// The table holds the name as sanitizeString(given, false) gives it, while the caller's record
// keeps the name as given. A second add with the same given name fails because it sanitizes to the
// taken name.
TEST_F(StoredShares, StoresSanitizedNameAndKeepsRecordName)
{
    const std::string given = " Holi/day\\s ";
    Quorvale record = share(given, "/data/holiday");
    ASSERT_TRUE(store->addShare(record));
    EXPECT_EQ(given, record.sharename);
    const std::string storedName = Mavrin::Util::sanitizeString(given, false);
    EXPECT_EQ(std::vector<std::string>({storedName}), column("select SHARENAME from SHARE;"));
    EXPECT_TRUE(store->getShareByName(storedName));
    // The raw form must miss only when sanitizing changed it; otherwise it is the stored name
    // itself.
    if (storedName != given)
    {
        EXPECT_FALSE(store->getShareByName(given));
    }
    Quorvale again = share(given, "/data/elsewhere");
    EXPECT_FALSE(store->addShare(again));
}

// A name found on both sides resolves to the stored share. A device-only share is found by name,
// by folder and by its id, with allowedit false, and getShare returns the very same object. Names
// match case exactly, so 'both' finds nothing.
TEST_F(StoredShares, LookupsPreferStoredThenDevice)
{
    deviceShares(deviceItem("Both", "/device/both") + deviceItem("DeviceOnly", "/device/only"));
    const int both = addShare("Both", "/stored/both");
    EXPECT_EQ(both, store->getShareByName("Both")->shareid);
    boost::shared_ptr<Quorvale> device = store->getShareByName("DeviceOnly");
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->allowedit);
    EXPECT_EQ("DeviceOnly", store->getShareByLocation("/device/only")->sharename);
    EXPECT_EQ("Both", store->getShareByLocation("/stored/both")->sharename);
    EXPECT_EQ(device, store->getShare(device->shareid));
    EXPECT_FALSE(store->getShareByName("Nowhere"));
    EXPECT_FALSE(store->getShareByLocation("/nowhere"));
    EXPECT_FALSE(store->getShare(99999));
    EXPECT_FALSE(store->getShareByName("both"));
}

// What the lookup by name finds follows every change of the table.
TEST_F(StoredShares, LookupByNameFollowsAddsRenamesAndRemovals)
{
    // A miss before the add must not hide the share once it exists.
    EXPECT_FALSE(store->getShareByName("Later"));
    const int id = addShare("Later", "/stored/later");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(store->getShareByName("Later"));
    EXPECT_EQ(id, store->getShareByName("Later")->shareid);
    boost::shared_ptr<Mavrin::Quorvale::Quorvale> renamed = store->getShare(id);
    ASSERT_TRUE(renamed);
    renamed->sharename = "Renamed";
    ASSERT_TRUE(store->updateShare(*renamed));
    EXPECT_FALSE(store->getShareByName("Later"));
    ASSERT_TRUE(store->getShareByName("Renamed"));
    EXPECT_TRUE(store->deleteShare(id));
    EXPECT_FALSE(store->getShareByName("Renamed"));
    // A name built like an SQL condition matches no share.
    EXPECT_FALSE(store->getShareByName("x' OR '1'='1"));
}

// Ids are appended after the prefilled -5: first the stored permission rows, in row order, then
// the device shares whose configuration names the guest. Each row gives one id, so two rows for
// the first share list it twice, and Dev appears twice, once from its stored row and once from its
// configuration.
TEST_F(StoredShares, SharesForUserListsStoredThenDevice)
{
    const int ann = guests.add("ann");
    deviceShares(deviceItem("Dev", "/dev/a", "r#ann") + deviceItem("Dev2", "/dev/b", "", "w#ann"));
    const int first = addShare("First", "/s/1");
    const int second = addShare("Second", "/s/2");
    ASSERT_TRUE(store->addUserToShare(second, ann, 0));
    ASSERT_TRUE(store->addUserToShare(first, ann, 1));
    ASSERT_TRUE(store->addUserToShare(first, ann, 1));
    boost::shared_ptr<Quorvale> dev = store->getShareByName("Dev");
    boost::shared_ptr<Quorvale> dev2 = store->getShareByName("Dev2");
    ASSERT_TRUE(store->addUserToShare(dev->shareid, ann, 0));
    std::vector<int> ids(1, -5);
    EXPECT_TRUE(store->getSharesForUser(ann, ids));
    EXPECT_EQ(std::vector<int>({-5, second, first, first, dev->shareid, dev->shareid, dev2->shareid}), ids);
}

// Without a stored row, the device configuration decides write access. Once a stored permission
// row exists, its WRITEMODE decides instead, so a WRITEMODE of 0 takes away the write right the
// configuration gave until setUserAccessForShare sets it again.
TEST_F(StoredShares, StoredWriteRightBeatsDeviceConfiguration)
{
    const int ann = guests.add("ann");
    deviceShares(deviceItem("Dev", "/dev/a", "", "w#ann") + deviceItem("Read", "/dev/r", "r#ann"));
    boost::shared_ptr<Quorvale> dev = store->getShareByName("Dev");
    boost::shared_ptr<Quorvale> readOnly = store->getShareByName("Read");
    EXPECT_TRUE(store->hasWriteAccessForShare(ann, dev->shareid));
    EXPECT_FALSE(store->hasWriteAccessForShare(ann, readOnly->shareid));
    ASSERT_TRUE(store->addUserToShare(dev->shareid, ann, 0));
    EXPECT_FALSE(store->hasWriteAccessForShare(ann, dev->shareid));
    ASSERT_TRUE(store->setUserAccessForShare(ann, dev->shareid, true));
    EXPECT_TRUE(store->hasWriteAccessForShare(ann, dev->shareid));
}

// Duplicate permission rows are accepted; setUserAccessForShare and deleteUserFromShare act on
// every row of the pair and leave other users' rows as they are.
TEST_F(StoredShares, TwoPermissionRowsForOnePair)
{
    const int id = addShare("S", "/s");
    ASSERT_TRUE(store->addUserToShare(id, 7, 0));
    ASSERT_TRUE(store->addUserToShare(id, 7, 0));
    ASSERT_TRUE(store->addUserToShare(id, 8, 0));
    EXPECT_EQ(2, scalar("select count(*) from PERMISSION where USERID=7;"));
    ASSERT_TRUE(store->setUserAccessForShare(7, id, true));
    EXPECT_EQ(2, scalar("select count(*) from PERMISSION where USERID=7 and WRITEMODE=1;"));
    ASSERT_TRUE(store->deleteUserFromShare(id, 7));
    EXPECT_EQ(0, scalar("select count(*) from PERMISSION where USERID=7;"));
    EXPECT_EQ(1, scalar("select count(*) from PERMISSION;"));
}

// updateShare and setUserAccessForShare report success even when no row matches, and they change
// nothing.
TEST_F(StoredShares, UpdatesOfMissingRowsAreTrueAndChangeNothing)
{
    const int id = addShare("S", "/s");
    Quorvale ghost(id + 100, "Ghost", "/ghost", "list", "", 0, 0, 1, 0);
    EXPECT_TRUE(store->updateShare(ghost));
    EXPECT_TRUE(store->setUserAccessForShare(3, id, true));
    EXPECT_EQ(std::vector<std::string>({"S"}), column("select SHARENAME from SHARE;"));
    EXPECT_EQ(0, scalar("select count(*) from PERMISSION;"));
}

// Every writable field changes; the size limit is read back through getShareSizeLimit under the
// new name.
TEST_F(StoredShares, UpdateShareWritesEveryField)
{
    const int id = addShare("S", "/s");
    Quorvale changed(id, "Renamed", "/moved", "music", "2040-01-01 00:00:00", 99, 1, 0, 1);
    ASSERT_TRUE(store->updateShare(changed));
    boost::shared_ptr<Quorvale> stored = store->getShare(id);
    EXPECT_EQ("Renamed", stored->sharename);
    EXPECT_EQ("/moved", stored->sharelocation);
    EXPECT_EQ("music", stored->viewmode);
    EXPECT_EQ("2040-01-01 00:00:00", stored->validityperiod);
    EXPECT_EQ(99, store->getShareSizeLimit("Renamed"));
    EXPECT_EQ(1, stored->viewsize);
    EXPECT_EQ(0, stored->thumbsize);
    EXPECT_EQ(1, stored->allowpublicaccess);
}

// getShareSizeLimit reads stored shares only, so a device share and an unknown name both give 0,
// while a limit above 32 bits comes back whole.
TEST_F(StoredShares, SizeLimitNeverAsksTheDevice)
{
    deviceShares(deviceItem("Dev", "/dev"));
    Quorvale limited("Lim", "/lim", "list", "", 5000000000LL, 0, 1, 0);
    ASSERT_TRUE(store->addShare(limited));
    EXPECT_EQ(5000000000LL, store->getShareSizeLimit("Lim"));
    EXPECT_EQ(0, store->getShareSizeLimit("Dev"));
    EXPECT_EQ(0, store->getShareSizeLimit("None"));
}

// Deleting a share removes its own permission rows but keeps the other share's row and the HISTORY
// rows that name it.
TEST_F(StoredShares, DeleteShareRemovesPermissionsKeepsHistory)
{
    const int id = addShare("S", "/s");
    const int other = addShare("T", "/t");
    store->addUserToShare(id, 3, 1);
    store->addUserToShare(other, 3, 1);
    Mavrin::Quorvale::QuorvaleHistory entry(id, "/s/a", 1, "2020-01-01 00:00:00", 3, "u");
    ASSERT_TRUE(store->addHistory(entry));
    ASSERT_TRUE(store->deleteShare(id));
    EXPECT_FALSE(store->getShare(id));
    EXPECT_EQ(std::vector<std::string>({std::to_string(other)}), column("select SHAREID from PERMISSION;"));
    EXPECT_EQ(1, scalar("select count(*) from HISTORY;"));
}

// checkCredentials by id accepts a positive guest id that has a stored permission row, or that the
// device configuration names; ids 0 and -1 are refused even on a share the guest may open.
TEST_F(StoredShares, CredentialsByIdNeedPositiveIdAndRow)
{
    const int ann = guests.add("ann");
    deviceShares(deviceItem("Dev", "/dev", "r#ann"));
    const int id = addShare("S", "/s");
    EXPECT_FALSE(store->checkCredentials(id, ann));
    store->addUserToShare(id, ann, 0);
    EXPECT_TRUE(store->checkCredentials(id, ann));
    EXPECT_FALSE(store->checkCredentials(id, 0));
    EXPECT_FALSE(store->checkCredentials(id, -1));
    EXPECT_TRUE(store->checkCredentials(store->getShareByName("Dev")->shareid, ann));
}

// One credential row: a label for the test name, the text as sent, and whether it must be
// accepted.
struct CredentialCase
{
    std::string label;
    std::string credentials;
    bool accepted;
};

// Listed by the row's name, the same in every build.
void PrintTo(const CredentialCase& row, std::ostream* out)
{
    *out << row.label;
}

// Three guests with permission rows on one stored share; their passwords hold a colon and a blank,
// and quotes, a percent sign, markup and high bytes.
class GuestCredentials : public StoredShares, public ::testing::WithParamInterface<CredentialCase>
{
protected:
    void SetUp() override
    {
        StoredShares::SetUp();
        ann = guests.add("ann", "secret");
        carol = guests.add("carol", "a:b c");
        dan = guests.add("dan", "it's 100% <&>\x7f\xfe");
        ASSERT_GT(ann, 0);
        ASSERT_GT(carol, 0);
        ASSERT_GT(dan, 0);
        shareid = addShare("S", "/s");
        store->addUserToShare(shareid, ann, 0);
        store->addUserToShare(shareid, carol, 0);
        store->addUserToShare(shareid, dan, 0);
    }
    int ann = 0;
    int carol = 0;
    int dan = 0;
    int shareid = 0;
};

TEST_P(GuestCredentials, ChecksNameColonPassword)
{
    const CredentialCase& c = GetParam();
    int userid = 12345;
    // A refused text must leave userid at its seed of 12345; an accepted one must set it to one of
    // the three guests.
    EXPECT_EQ(c.accepted, store->checkCredentials(shareid, c.credentials, userid));
    if (c.accepted)
    {
        EXPECT_TRUE(userid == ann || userid == carol || userid == dan);
    }
    else
    {
        EXPECT_EQ(12345, userid);
    }
}

// The text splits at its first colon, so 'carol:a:b c' keeps 'a:b c' as the password. Blanks
// around the password are removed, but a blank before the name is kept, so ' ann:secret' names no
// guest. An empty or blank-only password, an empty name or a missing colon is refused, and the
// 10000-byte name and password match nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, GuestCredentials,
    ::testing::Values(CredentialCase{"Right", "ann:secret", true},
                      CredentialCase{"BlanksAroundPasswordRemoved", "ann:  secret  ", true},
                      CredentialCase{"ColonInPassword", "carol:a:b c", true},
                      CredentialCase{"WrongPassword", "ann:Secret", false},
                      CredentialCase{"EndsInColon", "ann:", false},
                      CredentialCase{"BlankPassword", "ann:   ", false},
                      CredentialCase{"BeginsWithColon", ":secret", false},
                      CredentialCase{"NoColon", "annsecret", false},
                      CredentialCase{"Empty", "", false},
                      CredentialCase{"BlankBeforeNameKept", " ann:secret", false},
                      CredentialCase{"UnknownGuest", "zed:secret", false},
                      CredentialCase{"QuoteInName", "ann' OR '1'='1:secret", false},
                      CredentialCase{"OddBytesInPassword", "dan:it's 100% <&>\x7f\xfe", true},
                      CredentialCase{"PercentAndMarkupInName", "%s%n<&>:secret", false},
                      CredentialCase{"LongName", std::string(10000, 'n') + ":secret", false},
                      CredentialCase{"LongPassword", "ann:" + std::string(10000, 's'), false}),
    [](const ::testing::TestParamInfo<CredentialCase>& info) { return info.param.label; });

// A device share accepts a guest its configuration names and sets userid to that guest's id; a
// stored share without a permission row refuses and leaves userid at 0.
TEST_F(StoredShares, CredentialsOfDeviceShareGiveTheGuestId)
{
    const int ann = guests.add("ann", "secret");
    deviceShares(deviceItem("Dev", "/dev", "r#ann"));
    const int dev = store->getShareByName("Dev")->shareid;
    int userid = 0;
    EXPECT_TRUE(store->checkCredentials(dev, "ann:secret", userid));
    EXPECT_EQ(ann, userid);
    const int stored = addShare("S", "/s");
    userid = 0;
    EXPECT_FALSE(store->checkCredentials(stored, "ann:secret", userid));
    EXPECT_EQ(0, userid);
}

// One folder, and the shape the name derived from it must have.
struct NameCase
{
    std::string label;
    std::string folder;
    std::string prefix; // the name is this prefix, followed by digits when withDigits
    bool withDigits;
};

// Listed by the row's name, the same in every build.
void PrintTo(const NameCase& row, std::ostream* out)
{
    *out << row.label;
}

class UniqueName : public StoredShares, public ::testing::WithParamInterface<NameCase>
{
};

// The name is checked by its shape, since its digits are drawn at random: it must begin with the
// prefix and then either end or go on with digits only. The 'unchanged' seed shows that the output
// is overwritten.
TEST_P(UniqueName, DerivesNameFromFolder)
{
    const NameCase& c = GetParam();
    std::string name = "unchanged";
    ASSERT_TRUE(store->uniqueShareName(c.folder, name));
    ASSERT_EQ(c.prefix, name.substr(0, c.prefix.size()));
    const std::string rest = name.substr(c.prefix.size());
    if (c.withDigits)
    {
        EXPECT_FALSE(rest.empty()) << name;
        EXPECT_EQ(std::string::npos, rest.find_first_not_of("0123456789")) << name;
    }
    else
    {
        EXPECT_EQ("", rest);
    }
}

// The last part of the path, without its extension, is used when it is free and usable; a blank
// inside it is kept. A hyphen, a non-ASCII byte, a trailing separator or blanks alone each give a
// name of digits only.
INSTANTIATE_TEST_SUITE_P(
    Folders, UniqueName,
    ::testing::Values(NameCase{"FreeName", "/data/Photos", "Photos", false},
                      NameCase{"Hyphen", "/data/My-Photos", "", true},
                      NameCase{"Extension", "/data/trip.2019", "trip", false},
                      NameCase{"NonAscii", "/data/Caf\xC3\xA9", "", true},
                      NameCase{"TrailingSeparator", "/data/Photos/", "", true},
                      NameCase{"Blank", "/data/My Photos", "My Photos", false},
                      NameCase{"BlanksOnly", "/data/   ", "", true}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// A base already taken by a stored share or by a device share gets digits appended after it.
TEST_F(StoredShares, UniqueNameAvoidsStoredAndDeviceNames)
{
    deviceShares(deviceItem("Music", "/dev/music"));
    addShare("Photos", "/data/photos-stored");
    for (const std::string& base : {std::string("Photos"), std::string("Music")})
    {
        std::string name;
        ASSERT_TRUE(store->uniqueShareName("/data/" + base, name));
        EXPECT_EQ(base, name.substr(0, base.size()));
        EXPECT_GT(name.size(), base.size());
        EXPECT_EQ(std::string::npos, name.substr(base.size()).find_first_not_of("0123456789"));
    }
}

TEST_F(StoredShares, UniqueNameDrawsAFreshNumberWhenOneIsTaken)
{
    // Two generators of one seed draw the same numbers, so the second draw's
    // first number is the name the first one gave: it is taken.
    Poco::Random firstDraw;
    firstDraw.seed(7);
    std::string first;
    // The third argument supplies the generator, so a seeded generator makes the drawn numbers
    // repeatable.
    ASSERT_TRUE(store->uniqueShareName("/data/x-y", first, firstDraw));
    ASSERT_GT(addShare(first, "/data/x-y"), 0);
    Poco::Random secondDraw;
    secondDraw.seed(7);
    std::string second;
    ASSERT_TRUE(store->uniqueShareName("/data/x-y", second, secondDraw));
    EXPECT_NE(first, second);

    // The fresh number is the generator's next one, not one drawn anew
    // (a generator made again per try repeats its number until the clock's
    // second turns).
    Poco::Random expected;
    expected.seed(7);
    // With seed 7 the first name is the generator's first number alone, because 'x-y' holds a
    // hyphen and yields no prefix; the second name is the next number.
    EXPECT_EQ(std::to_string(expected.next()), first);
    EXPECT_EQ(std::to_string(expected.next()), second);
}

// One name and whether isValidShare must accept it.
struct ValidCase
{
    std::string label;
    std::string name;
    bool valid;
};

// Listed by the row's name, the same in every build.
void PrintTo(const ValidCase& row, std::ostream* out)
{
    *out << row.label;
}

// isValidShare is static and needs no file, so this suite uses TestWithParam instead of the store
// fixture.
class ValidShareName : public ::testing::TestWithParam<ValidCase>
{
};

TEST_P(ValidShareName, AcceptsLettersDigitsAndWhiteSpaceOnly)
{
    EXPECT_EQ(GetParam().valid, QuorvaleDB::isValidShare(GetParam().name));
}

// The empty name counts as valid and a tab counts as white space; an underscore, a hyphen, a dot,
// a quote and non-ASCII bytes are refused.
INSTANTIATE_TEST_SUITE_P(Names, ValidShareName,
                         ::testing::Values(ValidCase{"Empty", "", true}, ValidCase{"Letters", "Photos", true},
                                           ValidCase{"LettersDigitsBlanks", "My Photos 2019", true},
                                           ValidCase{"Tab", "a\tb", true}, ValidCase{"Underscore", "a_b", false},
                                           ValidCase{"Hyphen", "a-b", false}, ValidCase{"Dot", "a.b", false},
                                           ValidCase{"NonAscii", "Caf\xC3\xA9", false},
                                           ValidCase{"Quote", "it's", false}),
                         [](const ::testing::TestParamInfo<ValidCase>& info) { return info.param.label; });

struct TextCase
{
    std::string label;
    std::string text;
};

// Listed by the row's name, the same in every build.
void PrintTo(const TextCase& row, std::ostream* out)
{
    *out << row.label;
}

class OddShareTexts : public StoredShares, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(OddShareTexts, AreStoredAndFoundIntact)
{
    const std::string& text = GetParam().text;
    // The same text goes into the name, the end of the folder, the view mode and the validity. The
    // name is looked up in its sanitized form; the other fields must come back byte for byte, and
    // the folder lookup must find the same id.
    Quorvale record(text, "/data/" + text, text, text, 1, 0, 1, 0);
    ASSERT_TRUE(store->addShare(record));
    const std::string storedName = Mavrin::Util::sanitizeString(text, false);
    boost::shared_ptr<Quorvale> byName = store->getShareByName(storedName);
    ASSERT_TRUE(byName);
    EXPECT_EQ(record.shareid, byName->shareid);
    EXPECT_EQ("/data/" + text, byName->sharelocation);
    EXPECT_EQ(text, byName->viewmode);
    EXPECT_EQ(text, byName->validityperiod);
    EXPECT_EQ(record.shareid, store->getShareByLocation("/data/" + text)->shareid);
    EXPECT_EQ(1, scalar("select count(*) from SHARE;"));
}

// A single SHARE row after the SqlLike case shows that the fragment was stored as data and dropped
// nothing.
INSTANTIATE_TEST_SUITE_P(Texts, OddShareTexts,
                         ::testing::Values(TextCase{"Quotes", "it's \"quoted\" ''"},
                                           TextCase{"Percent", "100% %s %d %q %n"},
                                           TextCase{"Markup", "<b>&amp;</b>"},
                                           TextCase{"SqlLike", "x'); DROP TABLE SHARE; --"},
                                           TextCase{"HighBytes", "\x7f\x80\xfe\xff\xc3\xa9"},
                                           TextCase{"Long", std::string(10000, 'n')}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.label; });

// A NUL inside the folder refuses the whole add with an error log, leaves shareid at 0 and writes
// no row. Lookups holding a NUL find nothing, even where the text before the NUL names a stored
// share, so the text is never cut at the NUL.
TEST_F(StoredShares, TextsWithNulAreRefusedCleanly)
{
    const std::string withNul("Pho\0tos", 7);
    Quorvale record("Photos", "/data/" + withNul, "list", "", 0, 0, 1, 0);
    EXPECT_FALSE(store->addShare(record));
    EXPECT_EQ(0, record.shareid);
    EXPECT_EQ(0, scalar("select count(*) from SHARE;"));
    EXPECT_TRUE(log.has("Refused a text holding a NUL byte", Poco::Message::PRIO_ERROR));
    addShare("Pho", "/data/pho");
    EXPECT_FALSE(store->getShareByName(withNul));
    EXPECT_FALSE(store->getShareByLocation(std::string("/data/pho\0x", 11)));
    EXPECT_EQ(0, store->getShareSizeLimit(withNul));
}

TEST_F(StoredShares, ErrorsAreLoggedAndGiveFailureValues)
{
    const int id = addShare("S", "/s");
    // With PERMISSION gone, every call that reads or writes it returns its failure value, while
    // getShare still finds the share, since it needs only SHARE.
    raw("DROP TABLE PERMISSION;");
    // Cleared so that the search below sees only the errors of these calls, and at least one of
    // them must name the table.
    log.clear();
    EXPECT_FALSE(store->addUserToShare(id, 1, 0));
    EXPECT_FALSE(store->deleteShare(id));
    EXPECT_TRUE(store->getShare(id));
    std::vector<int> ids;
    EXPECT_FALSE(store->getSharesForUser(1, ids));
    EXPECT_FALSE(store->hasWriteAccessForShare(1, id));
    EXPECT_FALSE(store->checkCredentials(id, 1));
    bool sawError = false;
    for (const StoreTest::LogLine& line : log.lines())
        if (line.priority == Poco::Message::PRIO_ERROR && line.text.find("PERMISSION") != std::string::npos)
            sawError = true;
    EXPECT_TRUE(sawError);
}

// The lookups a request makes are answered from memory; every owner write
// through the store is seen by the very next lookup, never a stale answer.
TEST_F(StoredShares, NextLookupSeesEveryOwnerWrite)
{
    const int ann = guests.add("ann", "ann-pass-1");
    ASSERT_GT(ann, 0);
    // Changes the guest outside the store; the password case needs the store to see that change at
    // its next check.
    Mavrin::Data::GuestUserManager core;
    struct Case
    {
        const char* write;
        std::function<void(int)> change;   // on the share "Trip"
        std::function<bool(int)> seen;     // the next lookup shows the change
    };
    // Each case runs on a fresh 'Trip' share and then removes it, so no case depends on what an
    // earlier one left behind.
    const std::vector<Case> cases = {
        {"add share", [](int) {}, [this](int id) { return store->getShareByName("Trip") && store->getShare(id); }},
        {"rename share",
         [this](int id) {
             boost::shared_ptr<Quorvale> share = store->getShare(id);
             share->sharename = "Voyage";
             ASSERT_TRUE(store->updateShare(*share));
         },
         [this](int id) {
             return !store->getShareByName("Trip") && store->getShareByName("Voyage") &&
                    store->getShareByName("Voyage")->shareid == id;
         }},
        {"update share",
         [this](int id) {
             boost::shared_ptr<Quorvale> share = store->getShare(id);
             share->sharesizelimit = 4096;
             share->allowpublicaccess = 0;
             ASSERT_TRUE(store->updateShare(*share));
         },
         [this](int id) {
             return store->getShareSizeLimit("Trip") == 4096 && store->getShare(id)->allowpublicaccess == 0;
         }},
        {"expiry",
         [this](int id) {
             boost::shared_ptr<Quorvale> share = store->getShare(id);
             share->validityperiod = "2000-01-01 00:00:00";
             ASSERT_TRUE(store->updateShare(*share));
         },
         [this](int) { return store->getShareByName("Trip")->validityperiod == "2000-01-01 00:00:00"; }},
        {"delete share", [this](int id) { ASSERT_TRUE(store->deleteShare(id)); },
         [this, ann](int id) {
             std::vector<int> ids;
             store->getSharesForUser(ann, ids);
             return !store->getShare(id) && !store->getShareByName("Trip") && ids.empty();
         }},
        {"add guest", [this, ann](int id) { ASSERT_TRUE(store->addUserToShare(id, ann, 0)); },
         [this, ann](int id) {
             std::vector<int> ids;
             store->getSharesForUser(ann, ids);
             return store->checkCredentials(id, ann) && ids == std::vector<int>{id} &&
                    !store->hasWriteAccessForShare(ann, id);
         }},
        {"right given", [this, ann](int id) { ASSERT_TRUE(store->setUserAccessForShare(ann, id, true)); },
         [this, ann](int id) { return store->hasWriteAccessForShare(ann, id); }},
        {"right taken back", [this, ann](int id) { ASSERT_TRUE(store->setUserAccessForShare(ann, id, false)); },
         [this, ann](int id) { return !store->hasWriteAccessForShare(ann, id); }},
        {"remove guest", [this, ann](int id) { ASSERT_TRUE(store->deleteUserFromShare(id, ann)); },
         [this, ann](int id) {
             std::vector<int> ids;
             store->getSharesForUser(ann, ids);
             int userid = 0;
             return !store->checkCredentials(id, ann) && !store->checkCredentials(id, "ann:ann-pass-1", userid) &&
                    ids.empty();
         }},
        {"guest removed from every share", [this, ann](int) { ASSERT_TRUE(store->deleteUserFromAllShares(ann)); },
         [this, ann](int id) { return !store->checkCredentials(id, ann); }},
        {"password changed",
         [&core, ann](int) {
             Mavrin::Data::GuestUser changed(ann, "ann", "ann-pass-2");
             ASSERT_TRUE(core.guestUserUpdate(changed));
         },
         [this](int id) {
             int userid = 0;
             return store->checkCredentials(id, "ann:ann-pass-2", userid) &&
                    !store->checkCredentials(id, "ann:ann-pass-1", userid);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.write);
        // A separate folder per case keeps each add clear of any folder left by an earlier round.
        const int id = addShare("Trip", "/stored/trip/" + std::string(c.write));
        ASSERT_GT(id, 0);
        // Every case except the two that add starts with the guest already on the share; 'right
        // taken back' starts with write mode 1, so that taking the right back is a real change.
        const bool needsRight = std::string(c.write) != "add share" && std::string(c.write) != "add guest";
        if (needsRight)
        {
            ASSERT_TRUE(store->addUserToShare(id, ann, std::string(c.write) == "right taken back" ? 1 : 0));
        }
        // Read first, so that the lookups are answered from memory.
        ASSERT_TRUE(store->getShareByName("Trip"));
        ASSERT_TRUE(store->getShare(id));
        // The write right and a credential check with the first password are asked for once too,
        // so that these answers are already held before the change; the password case then
        // replaces that password.
        store->hasWriteAccessForShare(ann, id);
        int userid = 0;
        store->checkCredentials(id, "ann:ann-pass-1", userid);
        c.change(id);
        EXPECT_TRUE(c.seen(id));
        // Cleanup accepts a share that is already gone, as in the delete case, and then removes
        // any share still named 'Voyage'.
        store->deleteShare(id);
        if (store->getShareByName("Voyage"))
            store->deleteShare(store->getShareByName("Voyage")->shareid);
    }
}
