// The share entry as a table over the operation name, the query and the
// guest's credentials: which answer each request gets, with which status,
// and how many bad logins it counts.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DateTimeParser.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/File.h>

#include "../fixtures/SharePageFixture.h"
#include "shares/ShareLogin.h"

namespace SharePageTest {
namespace {

// The kind of answer a request should get. Each value selects its own checks in the switch of
// AnswersAsTheShareAndTheGuestAllow.
enum class Answer
{
    DEFAULT_PAGE,
    MISSING_ITEM,
    LIST_PAGE,
    GALLERY_PAGE,
    MUSIC_PAGE,
    // The login challenge page, carrying the authentication realm.
    CHALLENGE,
    EXPIRED,
    // A 301 answer whose Location adds the missing slash and keeps the query.
    MISSING_SLASH,
    // Expected with no Status field. The answer names the file in SEND_FILE for the core to send.
    FILE_SEND,
    // An XML answer holding "Bad Source".
    SOURCE_REFUSED
};

// How build() fills in the request's credentials.
enum class Login
{
    NONE,
    WRONG_PASSWORD,
    RIGHT_PASSWORD,
    // A core auth key whose user is the guest added to "Closed".
    CORE_GUEST_ON_SHARE,
    CORE_GUEST_NOT_ON_SHARE,
    // The outsider's name paired with the same password as the guest, so the password check passes
    // but the share does not belong to them.
    RIGHT_PASSWORD_NOT_ON_SHARE,
    // An auth key with source 69 and no user. The table expects it to be refused while keys with
    // source 70 pass.
    SOURCE_69
};

// One row of the table: the request, the credentials, and everything the answer must show.
struct EntryCase
{
    const char* name;
    const char* operation;
    const char* query;
    Login login;
    Answer answer;
    // 0 means the answer must carry no Status field at all.
    int status;
    int attempts;        // bad logins the request counts
    bool uploadBox;      // only for pages
    const char* fragment; // a text the answer must hold, or ""
};

// Makes gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const EntryCase& entry, std::ostream* out)
{
    *out << entry.name;
}

// The frozen clock time set in SetUp. The validity limits of "Soon" and "Now" are chosen relative
// to it.
const char* const NOW = "2030-06-01 12:00:00";

class ShareEntryTable : public SharePages, public ::testing::WithParamInterface<EntryCase>
{
protected:
    void SetUp() override
    {
        // The base SetUp must run first, because the folder and plugin used below come from it.
        SharePages::SetUp();
        int zone = 0;
        // The time is parsed in the sortable format. The zone output is not used.
        const Poco::Timestamp now = Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, NOW, zone).timestamp();
        // Every validity check now sees the fixed time. A limit one second earlier counts as
        // expired, while a limit equal to it stays open.
        Mavrin::Quorvale::ShareValidity::setClock([now] { return now; });

        addShare("Open", "open", 1);
        writeText(folder + "/open/a.txt", "alpha");
        // ".." inside a single name. The table still expects this path to be refused before any
        // lookup.
        writeText(folder + "/open/a..b.txt", "dots");
        writeText(folder + "/open/.env", "hidden");
        writeText(folder + "/open/sub/.env", "hidden");
        Poco::File(folder + "/open/sub").createDirectories();
        addShare("Old", "old", 1, "2000-01-01 00:00:00");
        addShare("Soon", "soon", 1, "2030-06-01 11:59:59");
        addShare("Now", "now", 1, NOW);
        addShare("Pics", "pics", 1, "", "GALLERY");
        // The only share created with 0. The table expects a challenge for it without credentials.
        const int closed = addShare("Closed", "closed", 0);
        guestId = addGuest(guestName);
        // Only the guest is put on the closed share. The outsider, added next, exists as a guest
        // but not on this share.
        ASSERT_TRUE(plugin->shareStore().addUserToShare(closed, guestId, 1));
        addGuest(outsiderName);
    }

    // Builds the request and applies the credentials named by the row. Login::NONE leaves the
    // request without any.
    MessagePtr build(const EntryCase& entry)
    {
        MessagePtr message = request(entry.operation, entry.query);
        switch (entry.login)
        {
        case Login::NONE:
            break;
        case Login::WRONG_PASSWORD:
            QuorvalePluginTest::frontCredentials(message, guestName + ":not-the-password");
            break;
        case Login::RIGHT_PASSWORD:
            QuorvalePluginTest::frontCredentials(message, guestName + ":guest-pass-1");
            break;
        case Login::CORE_GUEST_ON_SHARE:
            message->setAuthKey(Mavrin::Data::AuthKey(70, 30, 0, guestName));
            break;
        case Login::CORE_GUEST_NOT_ON_SHARE:
            message->setAuthKey(Mavrin::Data::AuthKey(70, 30, 0, outsiderName));
            break;
        case Login::RIGHT_PASSWORD_NOT_ON_SHARE:
            QuorvalePluginTest::frontCredentials(message, outsiderName + ":guest-pass-1");
            break;
        case Login::SOURCE_69:
            message->setAuthKey(Mavrin::Data::AuthKey(69, 0, 0, ""));
            break;
        }
        return message;
    }

    // Stays -1 until SetUp adds the guest.
    int guestId = -1;
    std::string guestName;
    std::string outsiderName;
};

TEST_P(ShareEntryTable, AnswersAsTheShareAndTheGuestAllow)
{
    const EntryCase& entry = GetParam();
    // Three bad logins already: a fourth does not lock, a fifth does.
    for (int i = 0; i < 3; ++i)
        plugin->shareLogin()->attempts().addAttempt("");

    // Exactly one answer is expected for every request in the table.
    std::vector<MessagePtr> answers = open(build(entry));
    ASSERT_EQ(1u, answers.size());
    const MessagePtr& answer = answers[0];
    const std::string body = bodyOf(answer);
    // A file send carries no status of its own: the core's sender decides it.
    EXPECT_EQ(entry.status ? std::to_string(entry.status) : std::string("<absent>"), response(answer, "Status"));

    switch (entry.answer)
    {
    case Answer::DEFAULT_PAGE:
        EXPECT_EQ(plugin->getErrorHTML(""), body);
        break;
    case Answer::MISSING_ITEM:
        EXPECT_NE(std::string::npos, body.find("<!-- MESSAGE: Missing File or Folder -->")) << body;
        // Back to the top of the share ("share/" and a four-letter name).
        EXPECT_NE(std::string::npos,
                  body.find("<a href=\"/app/quorvalepro/share/" + std::string(entry.operation).substr(6, 4) + "/\">"))
            << body;
        break;
    case Answer::LIST_PAGE:
        EXPECT_NE(std::string::npos, body.find("<th colspan=\"2\">Name</th>")) << body;
        break;
    case Answer::GALLERY_PAGE:
        EXPECT_NE(std::string::npos, body.find("quorvale_photo_box")) << body;
        break;
    case Answer::MUSIC_PAGE:
        EXPECT_NE(std::string::npos, body.find("jquery_jplayer")) << body;
        break;
    case Answer::CHALLENGE:
        EXPECT_EQ("myzorvik Cloud Quorvale", response(answer, "AUTHENTICATION_REALM"));
        // A guest whose password was right learns that the share is not theirs.
        EXPECT_EQ(Mavrin::Quorvale::ShareLogin::challengePage(entry.login == Login::CORE_GUEST_NOT_ON_SHARE ||
                                                                      entry.login == Login::RIGHT_PASSWORD_NOT_ON_SHARE
                                                                  ? outsiderName
                                                                  : ""),
                  body);
        break;
    case Answer::EXPIRED:
        EXPECT_EQ(plugin->getErrorHTML("Folder Share Time Period Expired!"), body);
        break;
    case Answer::MISSING_SLASH:
        EXPECT_NE(std::string::npos, body.find("It appears your URL is missing a '/' at the end.<br />")) << body;
        // For example, "share/Open/sub" with the query "vm=gallery&am=owner" gives
        // "/app/quorvalepro/share/Open/sub/?vm=gallery&am=owner". With no query, the "?" is left
        // out.
        EXPECT_EQ("/app/quorvalepro/" + std::string(entry.operation) + "/" +
                      (*entry.query ? "?" + std::string(entry.query) : std::string()),
                  response(answer, "Location"));
        break;
    case Answer::FILE_SEND:
        // The sent file is named by its path on disk. Only "a.txt" is sent in the table.
        EXPECT_EQ(folder + "/open/a.txt", response(answer, "SEND_FILE"));
        break;
    case Answer::SOURCE_REFUSED:
        EXPECT_EQ("text/xml; charset=utf-8", response(answer, "Content-Type"));
        EXPECT_NE(std::string::npos, body.find("Bad Source"));
        break;
    }
    // All answers except a file send and the XML refusal are HTML pages.
    if (entry.answer != Answer::FILE_SEND && entry.answer != Answer::SOURCE_REFUSED)
    {
        EXPECT_EQ("text/html; charset=utf-8", response(answer, "Content-Type"));
    }
    // The upload box is checked only on folder pages, where a logged-in guest of the closed share
    // gets it.
    if (entry.answer == Answer::LIST_PAGE || entry.answer == Answer::GALLERY_PAGE ||
        entry.answer == Answer::MUSIC_PAGE)
    {
        EXPECT_EQ(entry.uploadBox, body.find("id=\"swf_content\"") != std::string::npos);
    }
    if (*entry.fragment)
    {
        EXPECT_NE(std::string::npos, body.find(entry.fragment)) << body;
    }

    // Three were added before the request. If the request had counted two or more, the total would
    // reach five and the key would already be locked.
    EXPECT_FALSE(plugin->shareLogin()->attempts().isLocked("")) << "more than one bad login counted";
    plugin->shareLogin()->attempts().addAttempt("");
    // Adding one more after the request: with attempts 1 that makes 3+1+1 = 5 and locks, while
    // with 0 it makes 3+0+1 = 4 and does not.
    EXPECT_EQ(entry.attempts == 1, plugin->shareLogin()->attempts().isLocked(""));
}

// Each row is run as its own test. The rows cover refused paths, expiry, missing items, missing
// slashes, file sending, private-share logins, source checks, and view and access-mode choices.
const EntryCase kEntryCases[] = {
    {"OperationShare", "share", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"OperationShareSlash", "share/", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"DotDotBeforeLookup", "share/Open/../Open/", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"DotDotInsideAFileName", "share/Open/a..b.txt", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"MisplacedFirstSlash", "shares/x", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"EmptyShareName", "share//Open/", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"UnknownShare", "share/Nobody/", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"ShareNameMatchesExactly", "share/open/", "", Login::NONE, Answer::DEFAULT_PAGE, 404, 0, false, ""},
    {"ExpiredLongAgo", "share/Old/", "", Login::NONE, Answer::EXPIRED, 200, 0, false, ""},
    {"ExpiredOneSecondAgo", "share/Soon/", "", Login::NONE, Answer::EXPIRED, 200, 0, false, ""},
    {"ValidityExactlyNowStillOpen", "share/Now/", "", Login::NONE, Answer::LIST_PAGE, 200, 0, false, ""},
    {"PublicShareNoChallengeNoUploadBox", "share/Open/", "", Login::NONE, Answer::LIST_PAGE, 200, 0, false,
     "<h1 id=\"location\">Open/</h1>"},
    {"MissingPathIs404", "share/Open/missing.txt", "", Login::NONE, Answer::MISSING_ITEM, 404, 0, false,
     "<b class=\"missing_name\">missing.txt</b>"},
    {"MissingSubFolderIs404", "share/Open/nothing/", "", Login::NONE, Answer::MISSING_ITEM, 404, 0, false,
     "<b class=\"missing_name\">nothing/</b>"},
    {"HiddenFileIs404", "share/Open/.env", "", Login::NONE, Answer::MISSING_ITEM, 404, 0, false, ""},
    {"HiddenFileBelowIs404", "share/Open/sub/.env", "", Login::NONE, Answer::MISSING_ITEM, 404, 0, false, ""},
    {"HiddenFileAsDownloadIs404", "share/Open/.env", "action=download", Login::NONE, Answer::MISSING_ITEM, 404, 0,
     false, ""},
    {"HiddenNameOfAPrivateShareNeedsTheLogin", "share/Closed/.env", "", Login::NONE, Answer::CHALLENGE, 200, 0, false,
     ""},
    {"ShareTopWithoutSlash", "share/Open", "", Login::NONE, Answer::MISSING_SLASH, 301, 0, false,
     "<a href=\"/app/quorvalepro/share/Open/\" >Click here to Continue</a>"},
    {"SubFolderWithoutSlash", "share/Open/sub", "", Login::NONE, Answer::MISSING_SLASH, 301, 0, false,
     "<a href=\"/app/quorvalepro/share/Open/sub/\" >"},
    {"SubFolderWithoutSlashKeepsTheQuery", "share/Open/sub", "vm=gallery&am=owner", Login::NONE,
     Answer::MISSING_SLASH, 301, 0, false, "<a href=\"/app/quorvalepro/share/Open/sub/\" >"},
    {"FileIsSent", "share/Open/a.txt", "", Login::NONE, Answer::FILE_SEND, 0, 0, false, ""},
    {"PrivateWithoutCredentials", "share/Closed/", "", Login::NONE, Answer::CHALLENGE, 200, 0, false,
     "This share is private."},
    {"PrivateWrongCredentials", "share/Closed/", "", Login::WRONG_PASSWORD, Answer::CHALLENGE, 200, 1, false, ""},
    {"PrivateRightCredentials", "share/Closed/", "", Login::RIGHT_PASSWORD, Answer::LIST_PAGE, 200, 0, true, ""},
    {"CoreGuestOnTheShare", "share/Closed/", "", Login::CORE_GUEST_ON_SHARE, Answer::LIST_PAGE, 200, 0, true, ""},
    {"CoreGuestNotOnTheShare", "share/Closed/", "", Login::CORE_GUEST_NOT_ON_SHARE, Answer::CHALLENGE, 200, 0, false,
     "not shared with the guest"},
    {"RightPasswordNotOnTheShareIsNoBadLogin", "share/Closed/", "", Login::RIGHT_PASSWORD_NOT_ON_SHARE,
     Answer::CHALLENGE, 200, 0, false, "not shared with the guest"},
    {"SourceBelow70", "share/Open/", "", Login::SOURCE_69, Answer::SOURCE_REFUSED, 200, 0, false, ""},
    {"ViewGallery", "share/Open/", "vm=gallery", Login::NONE, Answer::GALLERY_PAGE, 200, 0, false, ""},
    {"ViewList", "share/Open/", "vm=list", Login::NONE, Answer::LIST_PAGE, 200, 0, false, ""},
    {"ViewMusic", "share/Open/", "vm=music", Login::NONE, Answer::MUSIC_PAGE, 200, 0, false, ""},
    {"ViewSlidesIsNoView", "share/Open/", "vm=slides", Login::NONE, Answer::LIST_PAGE, 200, 0, false, ""},
    {"GalleryShareWithoutView", "share/Pics/", "", Login::NONE, Answer::GALLERY_PAGE, 200, 0, false, ""},
    {"GalleryShareAskedForList", "share/Pics/", "vm=list", Login::NONE, Answer::LIST_PAGE, 200, 0, false, ""},
    {"GalleryShareSlidesKeepsGallery", "share/Pics/", "vm=slides", Login::NONE, Answer::GALLERY_PAGE, 200, 0, false,
     ""},
    {"AccessModeInTabs", "share/Open/", "am=owner", Login::NONE, Answer::LIST_PAGE, 200, 0, false,
     "href='/app/quorvalepro/share/Open/?vm=gallery&am=owner'"},
    {"AccessModeDefaultsToShare", "share/Open/sub/", "", Login::NONE, Answer::LIST_PAGE, 200, 0, false,
     "href='/app/quorvalepro/share/Open/sub/?vm=list&am=share'"},
};

// Tests are named after each row's name, so names must be unique and may contain no characters
// that gtest rejects in test names.
INSTANTIATE_TEST_SUITE_P(Requests, ShareEntryTable, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST_F(SharePages, FolderWithoutFullURLGetsTheDefaultPage)
{
    addShare("Open", "open", 1);
    MessagePtr message = request("share/Open/");
    (*message)[Mavrin::Constants::HTTP_REQUEST_ROW].fields().erase(Mavrin::Constants::HTTP_FULL_URL);
    std::vector<MessagePtr> answers = open(message);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("200", response(answers[0], "Status"));
    EXPECT_EQ(plugin->getErrorHTML(""), bodyOf(answers[0]));
}

TEST_F(SharePages, MissingSlashPageEscapesTheAddress)
{
    addShare("Open", "open", 1);
    Poco::File(folder + "/open/x").createDirectories();
    MessagePtr message = request("share/Open/x");
    (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_FULL_URL] =
        Mavrin::Data::VariantField("/app/quorvalepro/share/Open/x\"><script>alert('x')</script>");
    // The path the front decoded and the address it saw differ only in such attacks; the page escapes it.
    std::vector<MessagePtr> answers = open(message);
    ASSERT_EQ(1u, answers.size());
    const std::string body = bodyOf(answers[0]);
    EXPECT_EQ(std::string::npos, body.find("<script>")) << body;
    // The link is the address plus "/", with quotes, angle brackets and apostrophes replaced by
    // entities.
    EXPECT_NE(std::string::npos,
              body.find("href=\"/app/quorvalepro/share/Open/x&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;/\""))
        << body;
}

TEST_F(SharePages, AnswerCarriesTheRequestTokenAndThePluginAsSender)
{
    addShare("Open", "open", 1);
    MessagePtr message = request("share/Open/");
    std::vector<MessagePtr> answers = open(message);
    ASSERT_EQ(1u, answers.size());
    // The answer carries the request's token and is addressed to the proxy service as a SYNC.
    EXPECT_EQ(tokenOf(message), tokenOf(answers[0]));
    EXPECT_EQ("quorvalepro", answers[0]->source);
    EXPECT_EQ("SyncProxyService", answers[0]->destination);
    EXPECT_EQ("SYNC", answers[0]->operation);
}

} // namespace
} // namespace SharePageTest
