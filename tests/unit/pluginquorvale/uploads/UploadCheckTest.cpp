// The upload check ("START_UPLOAD") and the upload report ("FINISH_UPLOAD")
// on the plug-in object: every refusal of the check as a table, then the
// accepted upload's folder and page, then what the report records.

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <new>

#include <unistd.h>

#include <Poco/Exception.h>

#include "../fixtures/GuestWriteFixture.h"
#include "LogCapture.h"
#include "Mavrin/Misc/wxSQLite3.h"
#include "Mavrin/Util/AttemptsTracker.h"
#include "Mavrin/Util/Util.h"
#include "shares/SharedFolderSize.h"
#include "shares/ShareLogin.h"

namespace GuestWriteTest {
namespace {

// Filled in by a row's arrange step and read afterwards by the table test. guestId stays -1 and
// shareFolder stays empty when a row sets up no guest or share.
struct UploadScene
{
    std::string guest;
    int guestId = -1;
    std::string shareFolder;
};

// What the check is asked and what it must answer.
struct UploadCase
{
    // Also used as the generated test's name, so it must be unique and a valid identifier.
    std::string name;
    // Prepares shares and users; returns the request's query and sets up its credentials.
    std::function<MessagePtr(PluginTable&, UploadScene&)> arrange;
    // "" for an accepted upload; "CHALLENGE" for the credential check's answer.
    std::string refusal;
};

// Lets gtest print a failing row by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const UploadCase& row)
{
    return out << row.name;
}

// Both the table fixture and the base of the detail fixtures. The arrange lambdas receive it as
// PluginTable& and cast it back, which is valid because the table test always passes *this.
class UploadCheck : public PluginTable, public ::testing::WithParamInterface<UploadCase>
{
public:
    // A private share "docs" in which a fresh guest may write (or only read).
    MessagePtr guestRequest(UploadScene& scene, bool write, const std::string& dirname, int publicAccess = 0,
                            long long limitKB = 0, const std::string& validity = "")
    {
        scene.shareFolder = folder + "/docs";
        // limitKB counts units of 1024 bytes: 0, the default here, sets no limit, and a negative
        // value refuses every upload.
        const int share = addShare("docs", scene.shareFolder, publicAccess, limitKB, validity);
        scene.guestId = addGuest(scene.guest);
        // 1 grants the write right on the share and 0 gives read access only.
        plugin->shareStore().addUserToShare(share, scene.guestId, write ? 1 : 0);
        // dirname begins with the share name, so "docs" is the share's own folder and "docs/2012/"
        // a folder below it.
        MessagePtr message = request("START_UPLOAD", "sharename=docs&dirname=" + dirname);
        credentials(message, scene.guest + ":guest-pass-1");
        return message;
    }

    // The one answer of the check, which must be an upload answer.
    MessagePtr onlyAnswer()
    {
        // Exactly one answer is expected. An empty MessagePtr is returned when nothing was posted,
        // so the caller's ASSERT_TRUE stops the test instead of reading front() of an empty list.
        EXPECT_EQ(1u, dispatcher.posted.size());
        return dispatcher.posted.empty() ? MessagePtr() : dispatcher.posted.front();
    }
};

// A marker in the refusal column, never a body text: it sends the table test down the
// credential-challenge branch.
const std::string kChallenge = "CHALLENGE";
// The whole body of the lock refusal; one detail test compares it exactly, so any change to the
// wording must be made here too.
const std::string kLocked = "Too many failed logins from your address; try again in 10 minutes";

const UploadCase kCases[] = {
    {"RefusesEveryUploadWhileTheTrackerIsLocked",
     [](PluginTable& t, UploadScene& s) {
         // The request is built first and five attempts are then recorded, which reaches the lock;
         // every row checked while the tracker is locked gets this refusal, whatever its share or
         // credentials.
         MessagePtr m = static_cast<UploadCheck&>(t).guestRequest(s, true, "docs");
         for (int i = 0; i < 5; ++i)
             t.addAttempt();
         return m;
     },
     kLocked},
    {"RefusesAnUnknownShare",
     [](PluginTable&, UploadScene&) { return PluginTable::request("START_UPLOAD", "sharename=nosuch&dirname=nosuch"); },
     "Invalid Share Name"},
    {"RefusesAnExpiredShare",
     [](PluginTable& t, UploadScene& s) {
         // A validity in the past expires the share. The two rows that follow show that a public
         // share refuses uploads even to a guest holding the write right, and that a guest without
         // that right is refused.
         return static_cast<UploadCheck&>(t).guestRequest(s, true, "docs", 0, 0, "2000-01-01 00:00:00");
     },
     "Folder Share Time Period Expired!"},
    {"RefusesAPublicShareEvenToAGuestWithTheWriteRight",
     [](PluginTable& t, UploadScene& s) { return static_cast<UploadCheck&>(t).guestRequest(s, true, "docs", 1); },
     "No upload access for the user"},
    {"RefusesAGuestWithoutTheWriteRight",
     [](PluginTable& t, UploadScene& s) { return static_cast<UploadCheck&>(t).guestRequest(s, false, "docs"); },
     "No upload access for the user"},
    {"AcceptsAShareHoldingExactlyItsLimit",
     [](PluginTable& t, UploadScene& s) {
         // One KB of data in a 1 KB share is accepted, because only a size above the limit
         // refuses: 1024 is not greater than 1024.
         MessagePtr m = static_cast<UploadCheck&>(t).guestRequest(s, true, "docs", 0, 1);
         writeBytes(s.shareFolder + "/full.bin", 1024);
         return m;
     },
     ""},
    {"RefusesAShareOneByteOverItsLimit",
     [](PluginTable& t, UploadScene& s) {
         MessagePtr m = static_cast<UploadCheck&>(t).guestRequest(s, true, "docs", 0, 1);
         writeBytes(s.shareFolder + "/full.bin", 1024);
         // One extra byte brings the walk to 1025 bytes, which is more than 1024, so the upload is
         // refused.
         writeBytes(s.shareFolder + "/one.bin", 1);
         return m;
     },
     "Unable to upload file(s). Size Limit Exceeded"},
    {"RefusesEveryUploadUnderANegativeLimit",
     [](PluginTable& t, UploadScene& s) { return static_cast<UploadCheck&>(t).guestRequest(s, true, "docs", 0, -1); },
     "Unable to upload file(s). Size Limit Exceeded"},
    {"RefusesDotDotAsAFolder",
     [](PluginTable& t, UploadScene& s) { return static_cast<UploadCheck&>(t).guestRequest(s, true, "docs/../x"); },
     "Bad Params"},
    {"RefusesDotDotInsideAFolderName",
     [](PluginTable& t, UploadScene& s) { return static_cast<UploadCheck&>(t).guestRequest(s, true, "docs/a..b"); },
     "Bad Params"},
    {"AsksForCredentialsWhenNoneCame",
     [](PluginTable& t, UploadScene& s) {
         // With CRED_INFO removed and a key whose last argument is empty, no credentials reach the
         // check, so it answers with a challenge instead of a refusal page.
         MessagePtr m = static_cast<UploadCheck&>(t).guestRequest(s, true, "docs");
         (*m)["HTTPRequest"].fields().erase("CRED_INFO");
         m->setAuthKey(Mavrin::Data::AuthKey(70, 0, 0, ""));
         return m;
     },
     kChallenge},
    {"AsksAgainForRefusedCredentials",
     [](PluginTable& t, UploadScene& s) {
         MessagePtr m = static_cast<UploadCheck&>(t).guestRequest(s, true, "docs");
         // The wrong password replaces the good one. This also draws a challenge, and a detail
         // test below shows that it counts as one failed attempt.
         PluginTable::credentials(m, s.guest + ":wrong");
         return m;
     },
     kChallenge},
    {"AcceptsAGuestLoggedInThroughTheCore",
     [](PluginTable& t, UploadScene& s) {
         MessagePtr m = static_cast<UploadCheck&>(t).guestRequest(s, true, "docs");
         (*m)["HTTPRequest"].fields().erase("CRED_INFO");
         // Without CRED_INFO, a key built with the guest's name is enough for the check to accept
         // the upload.
         m->setAuthKey(Mavrin::Data::AuthKey(70, 30, 0, s.guest));
         return m;
     },
     ""},
};

TEST_P(UploadCheck, AnswersAsTheTableSays)
{
    UploadScene scene;
    MessagePtr message = GetParam().arrange(*this, scene);
    deliver(message);

    MessagePtr answer = onlyAnswer();
    ASSERT_TRUE(answer);
    // The answer carries the request's Token, so the core can match the two.
    EXPECT_EQ(field(message, "SyncProxyService", "Token"), field(answer, "SyncProxyService", "Token"));
    EXPECT_EQ("quorvalepro", answer->source);
    if (GetParam().refusal == kChallenge)
    {
        // A challenge carries an authentication realm and no ALLOW field at all; field() reports a
        // missing field as "<absent>".
        EXPECT_NE("<absent>", field(answer, "HTTPResponse", "AUTHENTICATION_REALM"));
        EXPECT_EQ("<absent>", field(answer, "HTTPResponse", "ALLOW"));
        return;
    }
    const Mavrin::Data::VariantField& allow = (*answer)["HTTPResponse"]["ALLOW"];
    // ALLOW must be stored as an int, not as text, on both the accept path and the refusal path.
    EXPECT_EQ(typeid(int), allow.value().type());
    // The lock's reason is shown by the upload panel as it is.
    EXPECT_EQ(GetParam().refusal == kLocked ? "text/plain; charset=utf-8" : "text/html; charset=utf-8",
              field(answer, "HTTPResponse", "Content-Type"));
    if (GetParam().refusal.empty())
    {
        EXPECT_EQ(1, allow.getInt());
        // A dirname naming only the share maps to the share folder with a trailing slash, in the
        // platform's native form.
        EXPECT_EQ(Mavrin::Util::convertPathToNative(scene.shareFolder + "/"), field(answer, "HTTPResponse", "DIRNAME"));
        EXPECT_NE(std::string::npos, bodyOf(answer).find("<!-- MESSAGE: FILE UPLOAD: OK -->"));
    }
    else
    {
        // On refusal, ALLOW is 0, DIRNAME is empty and the body holds the row's refusal text.
        EXPECT_EQ(0, allow.getInt());
        EXPECT_EQ("", field(answer, "HTTPResponse", "DIRNAME"));
        EXPECT_NE(std::string::npos, bodyOf(answer).find(GetParam().refusal)) << bodyOf(answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UploadCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return info.param.name; });

// A separate fixture class for the plain tests, so that they can use guestRequest and onlyAnswer
// without a table parameter.
class UploadCheckDetail : public UploadCheck
{
};

TEST_F(UploadCheckDetail, LockedTrackerRefusesBeforeTheRequestIsReadAndLogsTheLock)
{
    // Captures the messages of the "Quorvalepro" logger so the lock notice can be checked.
    Mavrin::Test::LogCapture log("Quorvalepro");
    for (int i = 0; i < 5; ++i)
        addAttempt();
    // A query that the form reader would reject is never read.
    MessagePtr message = request("START_UPLOAD", "sharename=%zz&dirname=%");
    deliver(message);
    MessagePtr answer = onlyAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ("0", field(answer, "HTTPResponse", "ALLOW"));
    // Under a lock the body is exactly the lock text, sent as plain text.
    EXPECT_EQ(kLocked, bodyOf(answer));
    EXPECT_TRUE(log.contains("Too many Bad Login Attempts, Quorvale Locked!"));
}

TEST_F(UploadCheckDetail, RefusedCredentialsCountExactlyOneAttemptAndMissingOnesNone)
{
    UploadScene scene;
    MessagePtr wrong = guestRequest(scene, true, "docs");
    credentials(wrong, scene.guest + ":wrong");
    deliver(wrong);
    // Same share and folder but with no credentials at all: this draws a challenge and adds
    // nothing to the count.
    MessagePtr bare = request("START_UPLOAD", "sharename=docs&dirname=docs");
    deliver(bare);
    // One counted attempt and three more stay below the lock of five; the fifth locks.
    for (int i = 0; i < 3; ++i)
        addAttempt();
    EXPECT_FALSE(plugin->shareLogin()->attempts().isLocked(""));
    addAttempt();
    EXPECT_TRUE(plugin->shareLogin()->attempts().isLocked(""));
}

TEST_F(UploadCheckDetail, UploadsGoOnOnceTheLockHasEnded)
{
    // The plug-in's bad-login count runs on the test's clock.
    Poco::Timestamp now;
    // The plug-in is restarted with a clock that reads now by reference, so every later change to
    // now moves the plug-in's time as well.
    plugin->shutdown();
    startPlugin([&now]() { return now; });

    UploadScene scene;
    MessagePtr first = guestRequest(scene, true, "docs");
    for (int i = 0; i < 5; ++i)
        addAttempt();
    deliver(first);
    ASSERT_EQ(1u, dispatcher.posted.size());
    EXPECT_EQ("0", field(dispatcher.posted[0], "HTTPResponse", "ALLOW"));

    // After 599 seconds the lock still holds, even with valid credentials.
    now += 599 * Poco::Timespan::SECONDS;
    MessagePtr second = request("START_UPLOAD", "sharename=docs&dirname=docs");
    credentials(second, scene.guest + ":guest-pass-1");
    deliver(second);
    ASSERT_EQ(2u, dispatcher.posted.size());
    EXPECT_EQ("0", field(dispatcher.posted[1], "HTTPResponse", "ALLOW"));

    // At 600 seconds, the ten minutes of the lock message, the same request is accepted.
    now += 1 * Poco::Timespan::SECONDS;
    MessagePtr third = request("START_UPLOAD", "sharename=docs&dirname=docs");
    credentials(third, scene.guest + ":guest-pass-1");
    deliver(third);
    ASSERT_EQ(3u, dispatcher.posted.size());
    EXPECT_EQ("1", field(dispatcher.posted[2], "HTTPResponse", "ALLOW"));
}

TEST_F(UploadCheckDetail, ZeroLimitNeverWalksTheShare)
{
    // A share whose location is a file: walking it would throw and leave
    // the check without any answer; unwalked, the folder step refuses.
    UploadScene scene;
    // The default limit of 0 means the share is never walked for its size.
    MessagePtr message = guestRequest(scene, true, "docs/sub");
    Poco::File(scene.shareFolder).remove(true);
    // The share's location becomes a 10-byte file, so creating docs/sub below it fails and the
    // refusal comes from the folder step.
    writeBytes(scene.shareFolder, 10);
    deliver(message);
    MessagePtr answer = onlyAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ("0", field(answer, "HTTPResponse", "ALLOW"));
    EXPECT_NE(std::string::npos, bodyOf(answer).find("Unable to upload file(s) : "));
}

TEST_F(UploadCheckDetail, CreatesAMissingTargetFolderWithItsParents)
{
    UploadScene scene;
    // The trailing slash is kept in DIRNAME, and both missing levels are created.
    MessagePtr message = guestRequest(scene, true, "docs/2012/05/");
    deliver(message);
    MessagePtr answer = onlyAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ("1", field(answer, "HTTPResponse", "ALLOW"));
    EXPECT_EQ(scene.shareFolder + "/2012/05/", field(answer, "HTTPResponse", "DIRNAME"));
    EXPECT_TRUE(Poco::File(scene.shareFolder + "/2012/05").isDirectory());
}

TEST_F(UploadCheckDetail, AcceptPageSendsTheBrowserBackToTheFolderPage)
{
    UploadScene scene;
    MessagePtr message = guestRequest(scene, true, "docs/2012/");
    deliver(message);
    MessagePtr answer = onlyAnswer();
    ASSERT_TRUE(answer);
    // The script goes up three levels to reach the site root and then opens the share page for the
    // same folder; the OK marker follows the script.
    EXPECT_EQ("<HEAD><SCRIPT language='JavaScript'>\n"
              "<!--\n"
              "window.location='../../../app/quorvalepro/share/docs/2012/';\n"
              "//-->\n"
              "</SCRIPT>\n"
              "<!-- MESSAGE: FILE UPLOAD: OK --></HEAD>\n",
              bodyOf(answer));
}

TEST_F(UploadCheckDetail, AcceptPageEscapesTheDirnameForItsScriptString)
{
    UploadScene scene;
    // The form reader decodes the escapes, so the folders created are "it's<" and "script>#". The
    // expected location is encodePath of that path, which keeps the apostrophe and the slash,
    // followed by escapeScript, which puts a backslash before the apostrophe.
    MessagePtr message = guestRequest(scene, true, "docs/it's%3C%2Fscript%3E%23");
    deliver(message);
    MessagePtr answer = onlyAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ("1", field(answer, "HTTPResponse", "ALLOW"));
    EXPECT_NE(std::string::npos,
              bodyOf(answer).find("window.location='../../../app/quorvalepro/share/docs/it\\'s%3C/script%3E%23';"))
        << bodyOf(answer);
}

TEST_F(UploadCheckDetail, BadSourceGetsTheXmlRefusal)
{
    // No share is set up here, yet the answer is an authentication refusal rather than "Invalid
    // Share Name", so this source is refused before any share lookup.
    MessagePtr message = request("START_UPLOAD", "sharename=docs&dirname=docs", 0, "", 69);
    deliver(message);
    MessagePtr answer = onlyAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ("text/xml; charset=utf-8", field(answer, "HTTPResponse", "Content-Type"));
    EXPECT_NE(std::string::npos, bodyOf(answer).find("Authentication Failed"));
    EXPECT_EQ("<absent>", field(answer, "HTTPResponse", "ALLOW"));
}

// The upload report: one history row for a guest's file, none for an
// anonymous one, never an answer.
class UploadReport : public UploadCheck
{
protected:
    // Builds the report the way the core sends it: the form's query, the guest's credentials, and
    // the stored file's path and size, the size as a long long.
    MessagePtr report(const UploadScene& scene, const std::string& query)
    {
        MessagePtr message = request("FINISH_UPLOAD", query);
        credentials(message, scene.guest + ":guest-pass-1");
        (*message)["HTTPRequest"]["UPLOADFILEPATH"] = Mavrin::Data::VariantField(scene.shareFolder + "/a.txt");
        (*message)["HTTPRequest"]["UPLOADFILESIZE"] = Mavrin::Data::VariantField(12345LL);
        return message;
    }

    std::vector<std::string> historyRows()
    {
        wxSQLite3Database db;
        // The plug-in's own database under the application root, read directly so the test sees
        // exactly what was stored.
        db.Open(runtime()->appRoot() + "/profile/plugindata/quorvalepro/quorvalepro.db");
        wxSQLite3ResultSet rows = db.ExecuteQuery(
            "SELECT SHAREID, SHARELOCATION, FILESIZE, USERID, USERNAME, ISUPLOAD, DATE FROM HISTORY ORDER BY HISTORYID;");
        std::vector<std::string> found;
        while (rows.NextRow())
        {
            std::string row;
            for (int i = 0; i < 6; ++i)
                row += rows.GetStdString(i, "<null>") + "|";
            found.push_back(row);
            // DATE is kept apart because it changes with each run; after the loop it holds the
            // last row's date.
            lastDate = rows.GetStdString(6, "");
        }
        return found;
    }

    std::string lastDate;
};

TEST_F(UploadReport, RecordsAGuestUploadWithTheShareNameOfTheForm)
{
    UploadScene scene;
    // Only sets up the share and the guest; this upload-check request is never delivered.
    guestRequest(scene, true, "docs");
    const int shareId = plugin->shareStore().getShareByName("docs")->shareid;
    MessagePtr message = report(scene, "sharename=docs");
    const Poco::Timestamp before;
    deliver(message);

    EXPECT_TRUE(dispatcher.posted.empty());
    const std::vector<std::string> rows = historyRows();
    ASSERT_EQ(1u, rows.size());
    // ISUPLOAD is 1 and SHARELOCATION holds the uploaded file's full path, not the share folder.
    EXPECT_EQ(std::to_string(shareId) + "|" + scene.shareFolder + "/a.txt|12345|" + std::to_string(scene.guestId) +
                  "|" + scene.guest + "|1|",
              rows[0]);
    int zone = 0;
    // SORTABLE_FORMAT reads "YYYY-MM-DD hh:mm:ss". The timestamp difference is in microseconds,
    // and dividing by Timespan::SECONDS turns it into whole seconds for the 5-second tolerance.
    const Poco::DateTime stamp = Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, lastDate, zone);
    EXPECT_LE(std::abs((stamp.timestamp() - before) / Poco::Timespan::SECONDS), 5) << lastDate;
}

TEST_F(UploadReport, TakesTheShareNameFromTheRequestRowWhenTheFormHasNone)
{
    UploadScene scene;
    guestRequest(scene, true, "docs");
    // The form's sharename is empty, so the share must be found through the SHARENAME field on the
    // request row.
    MessagePtr message = report(scene, "sharename=");
    (*message)["HTTPRequest"]["SHARENAME"] = Mavrin::Data::VariantField("docs");
    deliver(message);
    EXPECT_TRUE(dispatcher.posted.empty());
    EXPECT_EQ(1u, historyRows().size());
}

TEST_F(UploadReport, AnonymousUploadIntoAPublicShareLeavesNoRowAndNoAnswer)
{
    UploadScene scene;
    scene.shareFolder = folder + "/open";
    addShare("open", scene.shareFolder, 1);
    MessagePtr message = request("FINISH_UPLOAD", "sharename=open");
    (*message)["HTTPRequest"]["UPLOADFILEPATH"] = Mavrin::Data::VariantField(scene.shareFolder + "/a.txt");
    (*message)["HTTPRequest"]["UPLOADFILESIZE"] = Mavrin::Data::VariantField(1LL);
    // A public share with no credentials: nothing is recorded, and the report is never answered.
    deliver(message);
    EXPECT_TRUE(dispatcher.posted.empty());
    EXPECT_TRUE(historyRows().empty());
}

TEST_F(UploadReport, UnknownShareLeavesNoRowAndNoAnswer)
{
    UploadScene scene;
    guestRequest(scene, true, "docs");
    // A share name with no match leaves nothing to record, and there is still no answer.
    MessagePtr message = report(scene, "sharename=nosuch");
    deliver(message);
    EXPECT_TRUE(dispatcher.posted.empty());
    EXPECT_TRUE(historyRows().empty());
}

// The size behind the limit: files once each, hidden entries and links to
// folders never.
class SharedFolderSize : public PluginTable
{
};

TEST_F(SharedFolderSize, CountsVisibleFilesAtEveryDepthAndSkipsHiddenOnes)
{
    Poco::File(folder + "/a/b").createDirectories();
    Poco::File(folder + "/.hidden/inner").createDirectories();
    Poco::File(folder + "/a/.cache").createDirectories();
    writeBytes(folder + "/one.bin", 100);
    writeBytes(folder + "/a/b/two.bin", 20);
    writeBytes(folder + "/a/.dot.bin", 1000);
    writeBytes(folder + "/a/.cache/big.bin", 1000);
    writeBytes(folder + "/.hidden/inner/big.bin", 1000);
    // Only one.bin and two.bin count, 100 + 20 = 120; the three 1000-byte files sit in hidden
    // entries, at the top level or deeper, and are skipped.
    EXPECT_EQ(120, Mavrin::Quorvale::getSharedFolderSize(folder));
}

TEST_F(SharedFolderSize, NeverFollowsALinkIntoAFolderSoALoopEnds)
{
    Poco::File(folder + "/a").createDirectories();
    writeBytes(folder + "/a/x.bin", 7);
    ASSERT_EQ(0, ::symlink(folder.c_str(), (folder + "/a/up").c_str()));
    ASSERT_EQ(0, ::symlink((folder + "/a").c_str(), (folder + "/again").c_str()));
    // Following "up" would loop forever and "again" would count x.bin twice; both are links to
    // folders and are skipped, which leaves only the 7 bytes.
    EXPECT_EQ(7, Mavrin::Quorvale::getSharedFolderSize(folder));
}

TEST_F(SharedFolderSize, CountsAFileReachedTwiceOnce)
{
    writeBytes(folder + "/x.bin", 50);
    ASSERT_EQ(0, ::link((folder + "/x.bin").c_str(), (folder + "/hard.bin").c_str()));
    ASSERT_EQ(0, ::symlink((folder + "/x.bin").c_str(), (folder + "/soft.bin").c_str()));
    writeBytes(runtime()->storage() + "/outside.bin", 9);
    ASSERT_EQ(0, ::symlink((runtime()->storage() + "/outside.bin").c_str(), (folder + "/out.bin").c_str()));
    // The hard link and the link to x.bin name the same file, which counts once as 50 bytes; the
    // link to a file outside the folder is followed and adds its 9 bytes, giving 59.
    EXPECT_EQ(59, Mavrin::Quorvale::getSharedFolderSize(folder));
}

TEST_F(SharedFolderSize, AFolderThatCannotBeOpenedThrows)
{
    // A missing folder throws instead of giving 0, which is why a zero limit must skip the walk.
    EXPECT_THROW(Mavrin::Quorvale::getSharedFolderSize(folder + "/missing"), Poco::Exception);
}

} // namespace
} // namespace GuestWriteTest
