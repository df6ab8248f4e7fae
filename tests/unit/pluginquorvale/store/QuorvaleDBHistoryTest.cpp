/*
 * Tests the share store's history listing and writing, its share list, and its per-share guest
 * lists and access elements, each against a store the fixture opens on a temporary file.
 * HistoryStore opens the store before every test, and fill writes thirty rows whose locations name
 * their minute. readPage parses what getHistoryXML returns into a HistoryPage, so tests compare
 * the total and the order of locations rather than raw text. The PageCase table drives paging,
 * share and upload/download filters through one parameterized test. ShareUserLists adds three
 * guests, a device share with guest strings and a stored share, then checks how permission rows
 * and device guests combine.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "ShareStoreFixture.h"

using Mavrin::Quorvale::Quorvale;
using Mavrin::Quorvale::QuorvaleHistory;
using StoreTest::deviceItem;
using StoreTest::ShareStore;

namespace {

struct HistoryPage
{
    bool parsed = false;
    std::string total = "<none>";
    std::vector<std::string> locations;
    std::vector<std::string> ids;
};

// Returns an empty string when the child is absent or has no text, so callers never handle a null.
std::string childText(TiXmlElement* parent, const char* name)
{
    TiXmlElement* child = parent->FirstChildElement(name);
    return child && child->GetText() ? child->GetText() : "";
}

HistoryPage readPage(const std::string& xml)
{
    HistoryPage page;
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), 0, TIXML_ENCODING_UTF8);
    TiXmlElement* root = doc.RootElement();
    // A parse error, an empty document or another root name all leave parsed false and every list
    // empty.
    if (doc.Error() || !root || root->ValueStr() != "histories")
        return page;
    page.parsed = true;
    if (TiXmlElement* meta = root->FirstChildElement("meta"))
        page.total = childText(meta, "totalrecords");
    // Only history siblings are walked; any other element under the root is ignored.
    for (TiXmlElement* entry = root->FirstChildElement("history"); entry; entry = entry->NextSiblingElement("history"))
    {
        page.locations.push_back(childText(entry, "sharelocation"));
        page.ids.push_back(childText(entry, "id"));
    }
    return page;
}

// The minute is zero-padded, so text order matches time order: 5 gives "2024-05-01 10:05:00".
std::string dateOf(int minute)
{
    char text[32];
    std::snprintf(text, sizeof(text), "2024-05-01 10:%02d:00", minute);
    return text;
}

} // namespace

class HistoryStore : public ShareStore
{
protected:
    void SetUp() override
    {
        ShareStore::SetUp();
        // Opened after the base SetUp, so every test here starts with an open store.
        openOrFail();
    }

    // 30 transfers, one a minute: shares 1 and 2 alternate, every third one is an upload.
    // The location names the minute, so that the order of a page can be read from it.
    void fill()
    {
        for (int minute = 0; minute < 30; ++minute)
        {
            // Even minutes go to share 1 and odd ones to share 2, fifteen each. Minutes divisible
            // by three (0, 3, …, 27) are uploads, ten in all, leaving twenty downloads; sizes run
            // 100 to 129.
            QuorvaleHistory entry(minute % 2 + 1, "/m" + std::to_string(minute), 100 + minute, dateOf(minute), 5,
                                  "guest", minute % 3 == 0);
            ASSERT_TRUE(store->addHistory(entry));
        }
    }
};

TEST_F(HistoryStore, EmptyHistoryGivesMetaOnly)
{
    // An empty table still yields a meta element with a total of 0.
    EXPECT_EQ("<histories><meta><totalrecords>0</totalrecords></meta></histories>",
              store->getHistoryXML(0, 10, -1, ""));
    EXPECT_TRUE(store->clearHistory());
}

// start, count, shareid and filter are passed to getHistoryXML as they stand. total is the
// expected totalrecords text, and minutes are the expected locations in page order.
struct PageCase
{
    std::string label;
    int start;
    int count;
    int shareid;
    std::string filter;
    std::string total;
    std::vector<int> minutes;
};

// Listed by the row's name, the same in every build.
void PrintTo(const PageCase& row, std::ostream* out)
{
    *out << row.label;
}

class HistoryStorePages : public HistoryStore, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(HistoryStorePages, ListsNewestFirstWithTotalOfAllMatches)
{
    const PageCase& c = GetParam();
    fill();
    const HistoryPage page = readPage(store->getHistoryXML(c.start, c.count, c.shareid, c.filter));
    ASSERT_TRUE(page.parsed);
    EXPECT_EQ(c.total, page.total);
    std::vector<std::string> expected;
    for (int minute : c.minutes)
        expected.push_back("/m" + std::to_string(minute));
    EXPECT_EQ(expected, page.locations);
    // Every listed row is expected to carry an id of "0", whatever its HISTORYID.
    for (const std::string& id : page.ids)
        EXPECT_EQ("0", id);
}

// Worked cases: start 25 of 30 newest-first leaves minutes 4 to 0, five rows although count is 10.
// Share 2 holds the odd minutes 29, 27, 25, 23, 21…; skipping three gives 23, 21. Uploads of share
// 2 are the odd multiples of three: 27, 21, 15, 9, 3. A filter other than exactly DL or UL,
// including lower case or text with quotes, selects both kinds. The total counts every match, not
// just the page.
INSTANTIATE_TEST_SUITE_P(
    Pages, HistoryStorePages,
    ::testing::Values(
        PageCase{"FirstPageAllShares", 0, 10, -1, "", "30", {29, 28, 27, 26, 25, 24, 23, 22, 21, 20}},
        PageCase{"LastPartialPage", 25, 10, -1, "", "30", {4, 3, 2, 1, 0}},
        PageCase{"StartBeyondEnd", 40, 10, -1, "", "30", {}},
        PageCase{"NegativeCountListsRest", 26, -1, -1, "", "30", {3, 2, 1, 0}},
        PageCase{"OneShare", 0, 4, 1, "", "15", {28, 26, 24, 22}},
        PageCase{"OtherShare", 3, 2, 2, "", "15", {23, 21}},
        PageCase{"UnknownShare", 0, 10, 77, "", "0", {}},
        PageCase{"Downloads", 0, 4, -1, "DL", "20", {29, 28, 26, 25}},
        PageCase{"Uploads", 0, 4, -1, "UL", "10", {27, 24, 21, 18}},
        PageCase{"UploadsOfOneShare", 0, 10, 2, "UL", "5", {27, 21, 15, 9, 3}},
        PageCase{"LowerCaseFilterSelectsBoth", 0, 3, -1, "dl", "30", {29, 28, 27}},
        PageCase{"OtherFilterSelectsBoth", 0, 3, -1, "' OR 1=1 --", "30", {29, 28, 27}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.label; });

TEST_F(HistoryStore, OddTextsAreKeptAndEscaped)
{
    // A name with quotes, markup characters, a percent sign and control and high bytes; the folder
    // is over 10000 characters long.
    const std::string user = "o'brien <&> \"x\" 100% \x01\x7f\xfe";
    const std::string folder = "/data/it's <here> & there/" + std::string(10000, 'f');
    QuorvaleHistory entry(3, folder, 5, dateOf(1), -1, user, false);
    ASSERT_TRUE(store->addHistory(entry));
    // The columns keep the text byte for byte, while the XML must escape the five markup
    // characters as entities.
    EXPECT_EQ(std::vector<std::string>({user}), column("select USERNAME from HISTORY;"));
    EXPECT_EQ(std::vector<std::string>({folder}), column("select SHARELOCATION from HISTORY;"));
    const std::string xml = store->getHistoryXML(0, 10, -1, "");
    const HistoryPage page = readPage(xml);
    // On a parse failure, the first 300 characters of the XML are printed.
    ASSERT_TRUE(page.parsed) << xml.substr(0, 300);
    EXPECT_EQ(std::vector<std::string>({folder}), page.locations);
    EXPECT_NE(std::string::npos, xml.find("<username>o&apos;brien &lt;&amp;&gt; &quot;x&quot; 100% "));
}

TEST_F(HistoryStore, StoresEveryColumn)
{
    // 5000000000 is beyond the 32-bit range, so FILESIZE must be stored as a 64-bit integer.
    QuorvaleHistory upload(4, "/up", 5000000000LL, dateOf(2), 9, "ann", true);
    ASSERT_TRUE(store->addHistory(upload));
    EXPECT_EQ(std::vector<std::string>({"4|/up|2024-05-01 10:02:00|5000000000|9|ann|1"}),
              column("select SHAREID||'|'||SHARELOCATION||'|'||DATE||'|'||FILESIZE||'|'||USERID||'|'||USERNAME||'|'||"
                     "ISUPLOAD from HISTORY;"));
}

// Each value must land as the quoted text of a statement written out in full lands.
TEST_F(HistoryStore, RowsStoreWhatAWrittenOutStatementStores)
{
    // Every value is quoted here, so each column's affinity alone decides the stored type;
    // USERNAME "007" stays text under TEXT affinity.
    raw("insert into HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME,ISUPLOAD) values "
        "('4', '/up', '2024-05-01 10:02:00', '5000000000', '-1', '007', '1');");
    for (int round = 0; round < 2; ++round)
    {
        QuorvaleHistory upload(4, "/up", 5000000000LL, dateOf(2), -1, "007", true);
        ASSERT_TRUE(store->addHistory(upload));
    }
    // Each value is joined with its typeof, so equal strings mean equal values and equal storage
    // classes for all three rows.
    const std::string row = "SHAREID||typeof(SHAREID)||SHARELOCATION||typeof(SHARELOCATION)||DATE||typeof(DATE)||"
                            "FILESIZE||typeof(FILESIZE)||USERID||typeof(USERID)||USERNAME||typeof(USERNAME)||"
                            "ISUPLOAD||typeof(ISUPLOAD)";
    const std::vector<std::string> rows = column("select " + row + " from HISTORY ORDER BY HISTORYID;");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[0], rows[2]);
}

TEST_F(HistoryStore, TextWithNulIsRefusedAndStoresNothing)
{
    // Five bytes with a NUL inside; both this location and the next name must be refused.
    QuorvaleHistory cut(1, std::string("/a\0/b", 5), 1, dateOf(0), 1, "u");
    EXPECT_FALSE(store->addHistory(cut));
    QuorvaleHistory named(1, "/a", 1, dateOf(0), 1, std::string("u\0v", 3));
    EXPECT_FALSE(store->addHistory(named));
    // Neither refused call left a partial row behind.
    EXPECT_EQ(0, scalar("select count(*) from HISTORY;"));
    QuorvaleHistory plain(1, "/a", 1, dateOf(0), 1, "u");
    // A plain row still goes in after the refusals.
    EXPECT_TRUE(store->addHistory(plain));
    EXPECT_EQ(std::vector<std::string>({"u"}), column("select USERNAME from HISTORY;"));
}

// A store reopened on another file writes into the new one only.
TEST_F(HistoryStore, ReopenedStoreWritesIntoItsNewFile)
{
    QuorvaleHistory first(1, "/first", 1, dateOf(0), 1, "u");
    ASSERT_TRUE(store->addHistory(first));
    store->closeDB();
    // column reads the file named by dbPath, so switching it chooses which file the checks look
    // at.
    const std::string firstPath = dbPath;
    dbPath = temp / "second.db";
    ASSERT_TRUE(store->openDB(dbPath, ""));
    QuorvaleHistory second(1, "/second", 1, dateOf(1), 1, "u");
    ASSERT_TRUE(store->addHistory(second));
    EXPECT_EQ(std::vector<std::string>({"/second"}), column("select SHARELOCATION from HISTORY;"));
    dbPath = firstPath;
    EXPECT_EQ(std::vector<std::string>({"/first"}), column("select SHARELOCATION from HISTORY;"));
}

// Rows go into a table built anew under the open store.
TEST_F(HistoryStore, RowsGoIntoARebuiltTable)
{
    QuorvaleHistory entry(1, "/before", 1, dateOf(0), 1, "u");
    ASSERT_TRUE(store->addHistory(entry));
    raw("DROP TABLE HISTORY;");
    // With the table gone, the insert fails rather than writing elsewhere.
    EXPECT_FALSE(store->addHistory(entry));
    // Same columns as before, so the next row must land in the new table.
    raw("CREATE TABLE HISTORY (HISTORYID INTEGER primary key AUTOINCREMENT, SHAREID INTEGER, SHARELOCATION TEXT, "
        "DATE TEXT, FILESIZE INTEGER, USERID INTEGER, USERNAME TEXT, ISUPLOAD INTEGER);");
    QuorvaleHistory after(1, "/after", 1, dateOf(1), 1, "u");
    ASSERT_TRUE(store->addHistory(after));
    EXPECT_EQ(std::vector<std::string>({"/after"}), column("select SHARELOCATION from HISTORY;"));
}

TEST_F(HistoryStore, ClearRemovesEveryRow)
{
    fill();
    EXPECT_TRUE(store->clearHistory());
    EXPECT_EQ(0, scalar("select count(*) from HISTORY;"));
}

TEST_F(HistoryStore, ErrorsCloseTheList)
{
    raw("DROP TABLE HISTORY;");
    // After a failed query, the list comes back without a meta element.
    EXPECT_EQ("<histories></histories>", store->getHistoryXML(0, 10, -1, ""));
    QuorvaleHistory entry(1, "/a", 1, dateOf(0), 1, "u");
    EXPECT_FALSE(store->addHistory(entry));
    EXPECT_FALSE(store->clearHistory());
    // The failures are logged with the table's name.
    EXPECT_TRUE(log.contains("HISTORY"));
}

TEST_F(HistoryStore, EmptySharesListWithoutStoredOrDeviceShares)
{
    EXPECT_EQ("<shares></shares>", store->getSharesXML());
}

TEST_F(HistoryStore, SharesListIsStoredNewestFirstThenDevice)
{
    // Device shares are registered before the stored ones, yet they must be listed last.
    deviceShares(deviceItem("DevA", "/dev/a") + deviceItem("DevB", "/dev/b"));
    const int first = addShare("First", "/s/1");
    const int second = addShare("Second", "/s/2");
    Quorvale firstShare(first, "First", "/s/1", "list", "2099-12-31 00:00:00", 0, 0, 1, 0);
    Quorvale secondShare(second, "Second", "/s/2", "list", "2099-12-31 00:00:00", 0, 0, 1, 0);
    const std::string xml = store->getSharesXML();
    // Stored shares come newest first (second before first), then the device shares in their
    // list's order.
    EXPECT_EQ("<shares>" + secondShare.toXML(false) + firstShare.toXML(false) +
                  Mavrin::Quorvale::gosl.shares[0].share->toXML(false) +
                  Mavrin::Quorvale::gosl.shares[1].share->toXML(false) + "</shares>",
              xml);
}

TEST_F(HistoryStore, SharesListAfterErrorLeavesOutDeviceShares)
{
    deviceShares(deviceItem("DevA", "/dev/a"));
    raw("DROP TABLE SHARE;");
    // When the SHARE query fails, the device shares are left out as well.
    EXPECT_EQ("<shares></shares>", store->getSharesXML());
}

class ShareUserLists : public HistoryStore
{
protected:
    void SetUp() override
    {
        HistoryStore::SetUp();
        ann = guests.add("ann");
        bob = guests.add("bob");
        carol = guests.add("carol");
        deviceShares(deviceItem("Dev", "/dev", "r#ann", "w#carol,w#nobody2"));
        // The device share's id is looked up by name, since the store assigns it.
        dev = store->getShareByName("Dev")->shareid;
        stored = addShare("S", "/s");
    }

    std::string xmlOf(int id, const std::string& name) { return Mavrin::Data::GuestUser(id, name, "").toXML(); }

    int ann = 0, bob = 0, carol = 0, dev = 0, stored = 0;
};

TEST_F(ShareUserLists, StoredRowsListTheirGuests)
{
    store->addUserToShare(stored, bob, 0);
    store->addUserToShare(stored, ann, 1);
    // Guests come in the order their rows were added (bob before ann), not sorted by name.
    EXPECT_EQ("<users>" + xmlOf(bob, "bob") + xmlOf(ann, "ann") + "</users>", store->getUsersForShareXML(stored));
}

TEST_F(ShareUserLists, DeviceShareWithoutRowsListsDeviceGuests)
{
    // Without rows, the device share lists ann and carol from its guest strings; nobody2 is not a
    // known guest and is not listed.
    EXPECT_EQ("<users>" + xmlOf(ann, "ann") + xmlOf(carol, "carol") + "</users>", store->getUsersForShareXML(dev));
    EXPECT_EQ("<users></users>", store->getUsersForShareXML(stored));
}

TEST_F(ShareUserLists, RowsOfRemovedGuestsListNobodyAndSkipTheDevice)
{
    store->addUserToShare(dev, 9999, 0);
    // Any row on the device share, even one for a guest id that does not exist, replaces its
    // device guests.
    EXPECT_EQ("<users></users>", store->getUsersForShareXML(dev));
}

TEST_F(ShareUserLists, AddableUsersLeaveOutAdmittedOnes)
{
    const std::string all = "<users>" + xmlOf(ann, "ann") + xmlOf(bob, "bob") + xmlOf(carol, "carol") + "</users>";
    EXPECT_EQ(all, store->getAddUsersForShareXML(stored));
    // The device share admits ann and carol, so only bob can be added.
    EXPECT_EQ("<users>" + xmlOf(bob, "bob") + "</users>", store->getAddUsersForShareXML(dev));
    store->addUserToShare(stored, bob, 0);
    EXPECT_EQ("<users>" + xmlOf(ann, "ann") + xmlOf(carol, "carol") + "</users>",
              store->getAddUsersForShareXML(stored));
    store->addUserToShare(dev, bob, 0);
    // Bob's row replaces the device guests, so ann and carol become addable again.
    EXPECT_EQ("<users>" + xmlOf(ann, "ann") + xmlOf(carol, "carol") + "</users>", store->getAddUsersForShareXML(dev));
}

TEST_F(ShareUserLists, AccessElementFromRowThenDevice)
{
    // A zero guest or share id gives an empty user element; for other ids without a row, writemode
    // is 0.
    EXPECT_EQ("<user></user>", store->getUserAccessForShare(0, stored));
    EXPECT_EQ("<user></user>", store->getUserAccessForShare(ann, 0));
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", store->getUserAccessForShare(ann, stored));
    EXPECT_EQ("<user><access><writemode>1</writemode></access></user>", store->getUserAccessForShare(carol, dev));
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", store->getUserAccessForShare(ann, dev));
    store->addUserToShare(stored, ann, 1);
    EXPECT_EQ("<user><access><writemode>1</writemode></access></user>", store->getUserAccessForShare(ann, stored));
    store->addUserToShare(dev, carol, 0);
    // A row's writemode overrides the device string's w for carol.
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", store->getUserAccessForShare(carol, dev));
}

TEST_F(ShareUserLists, ListsAfterErrorsAreClosed)
{
    raw("DROP TABLE PERMISSION;");
    EXPECT_EQ("<users></users>", store->getUsersForShareXML(dev));
    EXPECT_EQ("<users></users>", store->getAddUsersForShareXML(stored));
    // With PERMISSION gone, carol falls back to writemode 0 instead of the device string's 1.
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", store->getUserAccessForShare(carol, dev));
}
