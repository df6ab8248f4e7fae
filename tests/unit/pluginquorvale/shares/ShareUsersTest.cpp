// Guest users of a share, write rights, history pages and the download list.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/UUID.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "Mavrin/Util/HTTP.h"
#include "../fixtures/ServiceTestSupport.h"
#include "shares/Shares.h"
#include "store/QuorvaleDB.h"
#include "support/PluginConstants.h"

namespace QuorvaleServiceTest {
namespace {

using Mavrin::Util::HTTP::getXMLResult;

// Fixture for guest-to-share tests on top of PluginRuntimeSuite. Its helpers only create shares,
// build query strings and pick ids out of XML answers.
class GuestsOfShares : public PluginRuntimeSuite
{
protected:
    // A stored share of this test; its id.
    int share(const std::string& name) { return addShareOf(name, "users-" + name); }

    // Builds the query naming both ids that most operations here need, so share 7 and user 3 give
    // "shareid=7&userid=3".
    static std::string pair(int shareId, int userId)
    {
        return "shareid=" + std::to_string(shareId) + "&userid=" + std::to_string(userId);
    }

    // Collects every userid element in document order, so a guest stored twice yields its id
    // twice.
    static std::vector<std::string> userIds(const std::string& usersXml) { return elements(usersXml, "userid"); }
};

// A missing key answers false with an empty reason, while an unknown id answers false with a named
// reason. None of these failures stores a row.
TEST_F(GuestsOfShares, AddUserNeedsBothIdsOfAShareAndAGuest)
{
    const int id = share("NeedsIds");
    const int guest = addGuest("dora", "dora-secret-1");
    EXPECT_EQ(getXMLResult("addusertoshare", false, ""), ask("addusertoshare", "shareid=" + std::to_string(id)));
    EXPECT_EQ(getXMLResult("addusertoshare", false, ""), ask("addusertoshare", "userid=" + std::to_string(guest)));
    // 919191 is used as an id that no share or guest has in this store.
    EXPECT_EQ(getXMLResult("addusertoshare", false, "No share has this id."), ask("addusertoshare", pair(919191, guest)));
    EXPECT_EQ(getXMLResult("addusertoshare", false, "No guest has this id."), ask("addusertoshare", pair(id, 919191)));
    // After the failed attempts the share still has no guests.
    EXPECT_EQ("<users></users>", ask("getusersforshare", "shareid=" + std::to_string(id)));
    EXPECT_EQ(getXMLResult("addusertoshare", true, ""), ask("addusertoshare", pair(id, guest)));
}

// Adding a pair that already exists is accepted and stored again. One delete then removes every
// row of that pair.
TEST_F(GuestsOfShares, TheSameUserAddedTwiceIsListedTwiceAndRemovedAtOnce)
{
    const int id = share("Twice");
    const int guest = addGuest("emil", "emil-secret-1");
    ask("addusertoshare", pair(id, guest));
    ask("addusertoshare", pair(id, guest));
    EXPECT_EQ(std::vector<std::string>(2, std::to_string(guest)),
              userIds(ask("getusersforshare", "shareid=" + std::to_string(id))));

    // A single delete clears both rows of the pair, leaving an empty list.
    EXPECT_EQ(getXMLResult("deleteuserfromshare", true, ""), ask("deleteuserfromshare", pair(id, guest)));
    EXPECT_EQ("<users></users>", ask("getusersforshare", "shareid=" + std::to_string(id)));
    // Without a shareid the delete answers false.
    EXPECT_EQ(getXMLResult("deleteuserfromshare", false, ""), ask("deleteuserfromshare", "userid=1"));
}

// getaddusersforshare lists guests not yet on the share. Without a shareid, both it and
// getusersforshare answer an empty users element.
TEST_F(GuestsOfShares, AddableUsersLeaveOutTheShareUsers)
{
    const int id = share("Addable");
    const int fritz = addGuest("fritz", "fritz-secret-1");
    const int greta = addGuest("greta", "greta-secret-1");
    ask("addusertoshare", pair(id, fritz));
    // The test counts occurrences instead of comparing whole lists, so only the two guests created
    // here matter.
    const std::vector<std::string> addable = userIds(ask("getaddusersforshare", "shareid=" + std::to_string(id)));
    EXPECT_EQ(0, std::count(addable.begin(), addable.end(), std::to_string(fritz)));
    EXPECT_EQ(1, std::count(addable.begin(), addable.end(), std::to_string(greta)));
    EXPECT_EQ("<users></users>", ask("getaddusersforshare", ""));
    EXPECT_EQ("<users></users>", ask("getusersforshare", ""));
}

// One row of the write-right table: name labels the test, text is sent as the write value, and
// mode is the writemode expected back.
struct WriteValue
{
    const char* name;
    const char* text;
    const char* mode;
};

// Listed by the row's name, the same in every build.
void PrintTo(const WriteValue& row, std::ostream* out)
{
    *out << row.name;
}

// Parameterised form of the guest fixture, giving one test per WriteValue row.
class WriteRight : public GuestsOfShares, public ::testing::WithParamInterface<WriteValue>
{
};

// Every text is accepted with a true answer, but only exactly "1" stores writemode 1. Any other
// text stores 0.
TEST_P(WriteRight, OnlyTheTextOneGrantsWriting)
{
    const int id = share(std::string("Write") + GetParam().name);
    const int guest = addGuest(std::string("writer-") + GetParam().name, "writer-secret-1");
    ask("addusertoshare", pair(id, guest));
    // A guest that was just added starts without write access.
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", ask("getuseraccessforshare", pair(id, guest)));

    EXPECT_EQ(getXMLResult("setuseraccess", true, ""),
              ask("setuseraccessforshare", pair(id, guest) + "&write=" + GetParam().text));
    EXPECT_EQ(std::string("<user><access><writemode>") + GetParam().mode + "</writemode></access></user>",
              ask("getuseraccessforshare", pair(id, guest)));
}

// "1%20" decodes to "1" followed by a blank and still stores 0, which shows the comparison is
// exact. Each test is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Texts, WriteRight,
                         ::testing::Values(WriteValue{"One", "1", "1"}, WriteValue{"Zero", "0", "0"},
                                           WriteValue{"True", "true", "0"}, WriteValue{"Yes", "yes", "0"},
                                           WriteValue{"OneWithBlank", "1%20", "0"}),
                         [](const ::testing::TestParamInfo<WriteValue>& info) { return std::string(info.param.name); });

// A write right that would change nothing is refused with the reason.
TEST_F(GuestsOfShares, WriteRightNeedsAShareGivenToTheGuest)
{
    const int id = share("NotOnIt");
    const int guest = addGuest("hugo", "hugo-secret-1");
    // Each case pairs a query with its expected reason. The last case has no shareid and is
    // reported as an unknown share.
    const struct
    {
        std::string query;
        const char* reason;
    } cases[] = {
        {pair(id, guest), "This guest has not been given this share."},
        {pair(919191, guest), "No share has this id."},
        {pair(id, 919191), "No guest has this id."},
        {"userid=" + std::to_string(guest), "No share has this id."},
    };
    // The query is streamed into the failure message so a failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(getXMLResult("setuseraccess", false, c.reason), ask("setuseraccessforshare", c.query + "&write=1"))
            << c.query;
    // The refused calls neither added the guest to the share nor gave it write access.
    EXPECT_EQ("<users></users>", ask("getusersforshare", "shareid=" + std::to_string(id)));
    EXPECT_EQ("<user><access><writemode>0</writemode></access></user>", ask("getuseraccessforshare", pair(id, guest)));
}

// Without both ids the answer has no access element at all. A known but unlinked pair, by
// contrast, answers writemode 0.
TEST_F(GuestsOfShares, UserAccessWithoutBothIdsIsAnEmptyUserElement)
{
    EXPECT_EQ("<user></user>", ask("getuseraccessforshare", "shareid=3"));
    EXPECT_EQ("<user></user>", ask("getuseraccessforshare", "userid=3"));
}

// Fixture that replaces the HISTORY table with five known rows before each test.
class HistoryOperations : public GuestsOfShares
{
protected:
    void SetUp() override
    {
        wxSQLite3Database db;
        db.Open(runtime->databasePath());
        // The table is emptied first so the totals count only the rows written below.
        db.ExecuteUpdate("DELETE FROM HISTORY;");
        // Rows 0 to 2 belong to share 1 and rows 3 and 4 to share 2. ISUPLOAD is i % 2, so rows 1
        // and 3 are uploads and rows 0, 2 and 4 are downloads. Each row is dated one day after the
        // one before.
        for (int i = 0; i < 5; ++i)
        {
            wxSQLite3StatementBuffer sql;
            sql.Format("INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) "
                       "VALUES (%d, '/data/file%d.jpg', '2024-05-0%d 10:00:00', 1000, -1, 'Anonymous', %d);",
                       i < 3 ? 1 : 2, i, i + 1, i % 2);
            db.ExecuteUpdate(sql);
        }
    }
};

TEST_F(HistoryOperations, PagesNewestFirstWithTheTotalOfEveryMatchingRow)
{
    // Newest first is file4, file3, file2 and so on. Offset 1 skips file4 and max 2 takes file3
    // and file2, yet totalrecords still counts all five rows for shareid -1.
    const std::string page = ask("gethistory", "offset=1&max=2&shareid=-1");
    EXPECT_EQ("5", element(page, "totalrecords"));
    const std::vector<std::string> paths = elements(page, "sharelocation");
    EXPECT_EQ((std::vector<std::string>{"/data/file3.jpg", "/data/file2.jpg"}), paths);
    // Share 1 holds three rows, UL counts the two upload rows and DL counts the three download
    // rows.
    EXPECT_EQ("3", element(ask("gethistory", "offset=0&max=10&shareid=1"), "totalrecords"));
    EXPECT_EQ("2", element(ask("gethistory", "offset=0&max=10&shareid=-1&filter=UL"), "totalrecords"));
    EXPECT_EQ("3", element(ask("gethistory", "offset=0&max=10&shareid=-1&filter=DL"), "totalrecords"));
}

// When offset, max or shareid is missing, the answer is an empty meta element with no records.
TEST_F(HistoryOperations, AMissingPagingKeyAnswersAnEmptyMeta)
{
    EXPECT_EQ("<histories><meta></meta></histories>", ask("gethistory", "offset=0&shareid=-1"));
    EXPECT_EQ("<histories><meta></meta></histories>", ask("gethistory", "max=4&shareid=-1"));
    EXPECT_EQ("<histories><meta></meta></histories>", ask("gethistory", "offset=0&max=4"));
}

TEST_F(HistoryOperations, ClearHistoryEmptiesIt)
{
    // clearhistory takes no query. Afterwards even shareid -1 counts zero rows.
    EXPECT_EQ(getXMLResult("clearhistory", true, ""), runtime->sendForBody(Request("clearhistory")));
    EXPECT_EQ("0", element(ask("gethistory", "offset=0&max=10&shareid=-1"), "totalrecords"));
}

// With no transfer under way the list element is empty.
TEST_F(GuestsOfShares, DownloadListIsEmptyWhileNothingIsSent)
{
    EXPECT_EQ("<downloadlist></downloadlist>", runtime->sendForBody(Request("getdownloadlist")));
}

// The download table is filled by file sends; here it is filled directly and
// handed to a shares object of the test program.
TEST_F(GuestsOfShares, DownloadListNumbersItsEntriesAndEscapesPathsAndNames)
{
    // The table is a local object given to Shares, and entries written after construction are
    // expected in the answer.
    Mavrin::Quorvale::DownloadTable downloads;
    RecordingDispatcher dispatcher;
    const Mavrin::Quorvale::Responder responder(dispatcher, Mavrin::Quorvale::Names::PluginName);
    // Null database pointers and a null pointer argument are passed, so the download list answer
    // must come from the table alone.
    Mavrin::Quorvale::Shares shares(responder, boost::shared_ptr<Mavrin::Quorvale::QuorvaleDB>(),
                                    boost::shared_ptr<Mavrin::Quorvale::QuorvaleImageDB>(), nullptr, downloads);
    // The first entry's path and name contain &, < and >, which are used to check escaping in the
    // answer.
    downloads[Poco::UUID("00000000-0000-1000-8000-000000000001")] =
        Mavrin::Quorvale::DownloadItem("/data/Tom & Jerry <1>.avi", false, "Anonymous");
    downloads[Poco::UUID("00000000-0000-1000-8000-000000000002")] =
        Mavrin::Quorvale::DownloadItem("/data/plain.jpg", true, "ida");

    MessagePtr request = Request("getdownloadlist").build();
    // The method is called directly with 0, and its answer goes to the recording dispatcher
    // instead of through a runtime.
    shares.getCurrentlyDownloadedFiles(0, request);
    // One call yields exactly one answer message.
    ASSERT_EQ(1u, dispatcher.events.size());
    // Each filesize element holds "filesize" plus the entry's position in key order. The
    // DownloadItem flag does not appear in the answer.
    EXPECT_EQ("<downloadlist>"
              "<download><filename>/data/Tom &amp; Jerry &lt;1&gt;.avi</filename><user>Anonymous</user>"
              "<filesize>filesize0</filesize></download>"
              "<download><filename>/data/plain.jpg</filename><user>ida</user>"
              "<filesize>filesize1</filesize></download>"
              "</downloadlist>",
              bodyOf(dispatcher.events[0].message));
}

} // namespace
} // namespace QuorvaleServiceTest
