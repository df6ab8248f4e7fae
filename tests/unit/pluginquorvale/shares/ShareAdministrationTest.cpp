// The owner's share operations through the loaded plug-in: add, update,
// delete, quick share, public access and the silent folder-size operation.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include "Mavrin/Util/HTTP.h"
#include "LogCapture.h"
#include "../fixtures/ServiceTestSupport.h"

namespace QuorvaleServiceTest {
namespace {

// Drives the plug-in's share administration requests (addshare, updateshare, deleteshare,
// quickshare, setallowpublicaccess, getsharedfoldersize) through the shared runtime and checks the
// XML answer together with the stored share list read back afterwards. The fixture makes per-test
// folders under the storage root and builds addshare form bodies. Most tests compare the answered
// share element with the one found by name in the stored list. Refusals must answer an empty
// shares list, leave the share count unchanged and leave their reason in one warning on the
// plug-in's logger. Parameterised suites cover the refusal reasons, the reading of numeric fields
// and the public-access values.
class ShareAdministration : public PluginRuntimeSuite
{
protected:
    // A fresh folder in the storage root for this test.
    std::string folder(const std::string& name)
    {
        // The path is derived from the running test's name, so folders of different tests never
        // meet, while two calls with the same name in one test give the same folder (the refusal
        // test relies on this for $FOLDER and $MISSING).
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string unique = std::string(test->name()) + "-" + name;
        // Parameterised test names carry a '/' before the row name, so
        // "AnswerAnEmptyListAndStoreNothing/NoLocation" with "taken" becomes the single path
        // component "AnswerAnEmptyListAndStoreNothing_NoLocation-taken".
        for (char& c : unique)
            if (c == '/')
                c = '_';
        return makeFolder(runtime->storage(), unique);
    }

    // Sends the form unchanged as the addshare body and returns the answer body, so callers can
    // pass forms that leave out or blank any field.
    static std::string addShare(const std::string& form) { return runtime->sendForBody(Request("addshare").body(form)); }

    static std::string addShare(const std::string& name, const std::string& location)
    {
        // Name and location are form-encoded here, and the view mode is always LIST.
        return addShare("sharename=" + formValue(name) + "&sharelocation=" + formValue(location) + "&viewmode=LIST");
    }

    // std::stoi throws std::invalid_argument when the element is empty, so calling this on a
    // refused add fails the test at once instead of yielding an id.
    static int idOf(const std::string& shareXml) { return std::stoi(element(shareXml, "shareid")); }
};

TEST_F(ShareAdministration, AddShareStoresTheFolderWithItsDefaults)
{
    const std::string location = folder("holiday");
    // The name is sent with a blank on each side and is expected back trimmed to "Holiday"; only
    // the view mode and validity are given, so the remaining fields show the stored defaults.
    const std::string answer = addShare("sharename=%20Holiday%20&sharelocation=" + formValue(location) +
                                        "&viewmode=GALLERY&validityperiod=2099-01-01%2000:00:00");
    const std::vector<std::string> added = elements(answer, "share");
    ASSERT_EQ(1u, added.size()) << answer;
    // Position 0 means the answer opens directly with the share, with no meta element before it,
    // unlike a repeated quickshare.
    EXPECT_EQ(0u, answer.find("<shares><share>"));
    EXPECT_GT(idOf(added[0]), 0);
    EXPECT_EQ("Holiday", element(added[0], "sharename"));
    EXPECT_EQ(location, element(added[0], "sharelocation"));
    EXPECT_EQ("GALLERY", element(added[0], "viewmode"));
    EXPECT_EQ("2099-01-01 00:00:00", element(added[0], "validityperiod"));
    EXPECT_EQ("0", element(added[0], "sharesizelimit"));
    EXPECT_EQ("0", element(added[0], "viewsize"));
    EXPECT_EQ("1", element(added[0], "thumbsize"));
    EXPECT_EQ("0", element(added[0], "allowpublicaccess"));
    EXPECT_EQ("1", element(added[0], "isdir"));

    // The stored entry must match the answered one exactly, so the answer reflects what was saved
    // and not merely what the form held.
    EXPECT_EQ(added[0], shareNamed(shares(), "Holiday"));
}

TEST_F(ShareAdministration, AddShareAcceptsARegularFile)
{
    // The location is a plain file inside a fresh folder, which must be accepted and marked as not
    // a directory.
    const std::string file = folder("single") + "/notes.txt";
    writeFile(file, "notes");
    const std::string share = element(addShare("SingleFile", file), "share");
    EXPECT_EQ(file, element(share, "sharelocation"));
    EXPECT_EQ("0", element(share, "isdir"));
}

struct Refusal
{
    // The row name is the gtest parameter name and also a suffix for the taken share's name and
    // the outside folder, keeping every row's shares and folders apart.
    const char* name;
    const char* form;   // $FOLDER, $TAKEN and $OUTSIDE stand for folders of the test
    const char* reason; // what the warning on the plug-in's logger says
};

// Listed by the row's name, the same in every build.
void PrintTo(const Refusal& row, std::ostream* out)
{
    *out << row.name;
}

class AddShareRefusals : public ShareAdministration, public ::testing::WithParamInterface<Refusal>
{
};

// Every row first adds a share "Taken<row>" on its own folder, so the TakenName and TakenFolder
// rows have something to collide with, and the other rows prove that an unrelated share does not
// block them.
TEST_P(AddShareRefusals, AnswerAnEmptyListAndStoreNothing)
{
    const std::string taken = folder("taken");
    ASSERT_FALSE(element(addShare("Taken" + std::string(GetParam().name), taken), "share").empty());
    // Made under the application root instead of the storage root, so it exists but lies outside
    // the storage roots.
    const std::string outside = makeFolder(runtime->appRoot(), std::string("outside-") + GetParam().name);
    std::string form = GetParam().form;
    // Only the first occurrence is replaced; each placeholder appears at most once in any row.
    auto replace = [&form](const std::string& from, const std::string& to) {
        std::string::size_type at = form.find(from);
        if (at != std::string::npos)
            form.replace(at, from.size(), to);
    };
    replace("$FOLDER", formValue(folder("fresh")));
    replace("$MISSING", formValue(folder("fresh") + "/missing"));
    // $TAKENNAME must be replaced before $TAKEN, because "$TAKEN" is a prefix of it: the other
    // order would turn "$TAKENNAME" into the encoded folder followed by "NAME". The name is left
    // unencoded since it is built from letters only.
    replace("$TAKENNAME", std::string("Taken") + GetParam().name);
    replace("$TAKEN", formValue(taken));
    replace("$OUTSIDE", formValue(outside));

    const std::size_t before = shareCount();
    // Capture starts after the setup add, so only warnings raised by the refused request are
    // counted.
    Mavrin::Test::LogCapture log("Quorvalepro", Poco::Message::PRIO_WARNING);
    EXPECT_EQ("<shares></shares>", addShare(form));
    EXPECT_EQ(before, shareCount());
    // The answer stays the empty list; the log tells the owner why.
    std::size_t said = 0;
    // Counts warnings whose text begins with "addshare refused: " and the row's reason; exactly
    // one is required, so a missing reason or a repeated warning both fail.
    for (const Mavrin::Test::LogCapture::Line& line : log.lines())
        if (line.priority == Poco::Message::PRIO_WARNING &&
            line.text.find(std::string("addshare refused: ") + GetParam().reason) == 0)
            ++said;
    // On failure, every captured log text is printed to show what was said instead.
    EXPECT_EQ(1u, said) << ::testing::PrintToString(log.texts());
}

// A location of one blank counts as no location, and a name of two blanks counts as no name; the
// lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Cases, AddShareRefusals,
                         ::testing::Values(Refusal{"NoLocation", "sharename=Nowhere", "no folder was given"},
                                           Refusal{"EmptyLocation", "sharename=Nowhere&sharelocation=%20",
                                                   "no folder was given"},
                                           Refusal{"MissingFolder", "sharename=Ghost&sharelocation=$MISSING",
                                                   "the folder does not exist"},
                                           Refusal{"OutsideTheStorage", "sharename=Outside&sharelocation=$OUTSIDE",
                                                   "the folder lies outside the storage roots"},
                                           Refusal{"TakenName", "sharename=$TAKENNAME&sharelocation=$FOLDER",
                                                   "another share has this name or folder"},
                                           Refusal{"TakenFolder", "sharename=Another&sharelocation=$TAKEN",
                                                   "another share has this name or folder"},
                                           Refusal{"NoName", "sharelocation=$FOLDER", "no usable share name"},
                                           Refusal{"BlankName", "sharename=%20%20&sharelocation=$FOLDER",
                                                   "no usable share name"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

struct Number
{
    const char* name;
    const char* text;
    const char* stored;
};

// Listed by the row's name, the same in every build.
void PrintTo(const Number& row, std::ostream* out)
{
    *out << row.name;
}

class AddShareNumbers : public ShareAdministration, public ::testing::WithParamInterface<Number>
{
};

TEST_P(AddShareNumbers, AreReadLikeStrtol)
{
    // The same text goes into all three numeric fields; the share name and folder carry the row
    // name so rows never collide.
    const std::string form = "sharename=Numbers" + std::string(GetParam().name) +
                             "&sharelocation=" + formValue(folder("numbers")) + "&sharesizelimit=" +
                             formValue(GetParam().text) + "&viewsize=" + formValue(GetParam().text) +
                             "&thumbsize=" + formValue(GetParam().text);
    const std::string share = element(addShare(form), "share");
    ASSERT_FALSE(share.empty());
    EXPECT_EQ(GetParam().stored, element(share, "sharesizelimit"));
    EXPECT_EQ(GetParam().stored, element(share, "viewsize"));
    EXPECT_EQ(GetParam().stored, element(share, "thumbsize"));
}

// The rows show strtol-style reading clamped to 32-bit int: leading blanks skipped, trailing text
// ignored, a sign kept, no digits giving 0, and 99999999999 stored as 2147483647 and -99999999999
// as -2147483648.
INSTANTIATE_TEST_SUITE_P(Texts, AddShareNumbers,
                         ::testing::Values(Number{"Plain", "2", "2"}, Number{"LeadingBlanks", "  7", "7"},
                                           Number{"TrailingText", "12kb", "12"}, Number{"Signed", "-3", "-3"},
                                           Number{"NoDigits", "abc", "0"},
                                           Number{"TooLarge", "99999999999", "2147483647"},
                                           Number{"TooSmall", "-99999999999", "-2147483648"}),
                         [](const ::testing::TestParamInfo<Number>& info) { return std::string(info.param.name); });

TEST_F(ShareAdministration, UpdateShareRewritesTheStoredShare)
{
    const int id = idOf(element(addShare("Before", folder("update")), "share"));
    const std::string moved = folder("update-moved");
    const std::string answer = runtime->sendForBody(
        Request("updateshare")
            .body("shareid=%20" + std::to_string(id) + "&sharename=After&sharelocation=" + formValue(moved) +
                  "&viewmode=MUSIC&sharesizelimit=500&viewsize=1&thumbsize=2&allowpublicaccess=1"));
    const std::string share = element(answer, "share");
    EXPECT_EQ(std::to_string(id), element(share, "shareid"));
    const std::string stored = shareNamed(shares(), "After");
    // The answered share must equal the stored one found under its new name.
    EXPECT_EQ(share, stored);
    EXPECT_EQ(moved, element(stored, "sharelocation"));
    EXPECT_EQ("MUSIC", element(stored, "viewmode"));
    EXPECT_EQ("500", element(stored, "sharesizelimit"));
    EXPECT_EQ("1", element(stored, "allowpublicaccess"));
    // Nothing remains under the old name, so the update renamed the share instead of adding a
    // second one.
    EXPECT_TRUE(shareNamed(shares(), "Before").empty());
}

TEST_F(ShareAdministration, UpdateShareOfAnUnknownIdAnswersTheFormsShareAndChangesNothing)
{
    const std::string location = formValue(folder("unknown"));
    const std::string before = shares();
    // An unknown id answers the form's own share, echoing id 987654, without storing anything.
    const std::string answer =
        runtime->sendForBody(Request("updateshare").body("shareid=987654&sharename=Phantom&sharelocation=" + location));
    EXPECT_EQ("987654", element(element(answer, "share"), "shareid"));
    // With no shareid at all, the echoed id is 0.
    const std::string withoutId =
        runtime->sendForBody(Request("updateshare").body("sharename=Phantom&sharelocation=" + location));
    EXPECT_EQ("0", element(element(withoutId, "share"), "shareid"));
    // The stored list is compared as a whole, so neither request may have added or altered any
    // share.
    EXPECT_EQ(before, shares());
}

TEST_F(ShareAdministration, UpdateShareWithARefusedLocationChangesNothing)
{
    const int id = idOf(element(addShare("Steady", folder("steady")), "share"));
    const std::string before = shares();
    const std::string outside = makeFolder(runtime->appRoot(), "outside-update");
    // A location outside the storage roots is refused with the empty list.
    EXPECT_EQ("<shares></shares>",
              runtime->sendForBody(Request("updateshare")
                                       .body("shareid=" + std::to_string(id) +
                                             "&sharename=Moved&sharelocation=" + formValue(outside))));
    // A blank name is refused even though the location is the share's own folder.
    EXPECT_EQ("<shares></shares>",
              runtime->sendForBody(Request("updateshare")
                                       .body("shareid=" + std::to_string(id) +
                                             "&sharename=&sharelocation=" + formValue(folder("steady")))));
    EXPECT_EQ(before, shares());
}

TEST_F(ShareAdministration, DeleteShareRemovesTheShareAndAnswersTrueForUnknownIds)
{
    const int id = idOf(element(addShare("Doomed", folder("doomed")), "share"));
    // The expected answers are built with the same getXMLResult helper; a delete without shareid
    // answers false.
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("deleteshare", false, ""),
              runtime->sendForBody(Request("deleteshare").query("")));
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("deleteshare", true, ""),
              runtime->sendForBody(Request("deleteshare").query("shareid=" + std::to_string(id))));
    EXPECT_TRUE(shareNamed(shares(), "Doomed").empty());
    // Deleting the id again, when it no longer exists, still answers true.
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("deleteshare", true, ""),
              runtime->sendForBody(Request("deleteshare").query("shareid=" + std::to_string(id))));
}

TEST_F(ShareAdministration, DeviceSharesSurviveDeleteAndPublicAccessChanges)
{
    const std::string device = folder("device");
    const std::string config = folder("config");
    // The share list then holds a "DeviceMedia" share taken from this file while the working
    // directory is the config folder, and that share reports allowedit 0.
    writeFile(config + "/Nuvelle.xml", "<config><nuvelle><item><name>DeviceMedia</name><path>" + device +
                                           "</path></item></nuvelle></config>");
    WorkingDirectory cwd(config);
    ASSERT_TRUE(cwd.ok()) << config;
    const std::string share = shareNamed(shares(), "DeviceMedia");
    ASSERT_FALSE(share.empty());
    EXPECT_EQ("0", element(share, "allowedit"));
    const std::string id = element(share, "shareid");

    // Deleting the device share answers true, yet the share is still listed right after.
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("deleteshare", true, ""),
              runtime->sendForBody(Request("deleteshare").query("shareid=" + id)));
    EXPECT_FALSE(shareNamed(shares(), "DeviceMedia").empty());
    // Setting its public access also answers true.
    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("setallowpublicaccess", true, ""),
              runtime->sendForBody(Request("setallowpublicaccess").query("shareid=" + id + "&allowpublicaccess=0")));
}

TEST_F(ShareAdministration, QuickShareMakesAPublicShareNamedAfterTheFolder)
{
    // The last path component "Snapshots" is expected to become the share name.
    const std::string location = folder("Quick") + "/Snapshots";
    Poco::File(location).createDirectories();
    const std::string answer =
        runtime->sendForBody(Request("quickshare").body("sharelocation=" + formValue(location) + "&viewmode=LIST"));
    const std::string share = element(answer, "share");
    EXPECT_EQ(0u, answer.find("<shares><share>"));
    EXPECT_EQ("Snapshots", element(share, "sharename"));
    EXPECT_EQ("1", element(share, "allowpublicaccess"));
    EXPECT_EQ("0", element(share, "viewsize"));
    EXPECT_EQ("1", element(share, "thumbsize"));
    // Unlike addshare defaults, quickshare turns public access on and leaves the validity period
    // empty.
    EXPECT_EQ("", element(share, "validityperiod"));

    // The repeat request omits viewmode and must answer a duplicate marker plus the first share
    // unchanged, without creating a second share.
    const std::string again = runtime->sendForBody(Request("quickshare").body("sharelocation=" + formValue(location)));
    EXPECT_EQ("<shares><meta><duplicate>1</duplicate></meta><share>" + share + "</share></shares>", again);
}

TEST_F(ShareAdministration, QuickShareOfAFolderWhoseNameIsTakenAppendsDigits)
{
    // Two different folders share the final component "Album", so the second quickshare cannot
    // take that name.
    const std::string first = folder("one") + "/Album";
    const std::string second = folder("two") + "/Album";
    Poco::File(first).createDirectories();
    Poco::File(second).createDirectories();
    ASSERT_EQ("Album", element(element(runtime->sendForBody(Request("quickshare").body("sharelocation=" + formValue(first))),
                                       "share"),
                               "sharename"));
    const std::string name = element(
        element(runtime->sendForBody(Request("quickshare").body("sharelocation=" + formValue(second))), "share"),
        "sharename");
    // More than five characters means at least one character follows "Album".
    ASSERT_GT(name.size(), 5u);
    EXPECT_EQ("Album", name.substr(0, 5));
    // npos means every character from index 5 on is a digit, e.g. "Album2".
    EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789", 5));
}

TEST_F(ShareAdministration, QuickShareEntryRules)
{
    const std::string location = folder("entry");
    // A guest of the core never shares.
    EXPECT_EQ("<shares></shares>", runtime->sendForBody(Request("quickshare")
                                                            .auth(70, 30, 0, "alice")
                                                            .body("sharelocation=" + formValue(location))));
    // The file manager's internal location passes without the owner check.
    const std::string answer = runtime->sendForBody(
        Request("quickshare").auth(0, 0, 100).body("sharelocation=" + formValue(location)));
    // The request must produce a share despite carrying no owner credentials.
    EXPECT_FALSE(element(answer, "share").empty()) << answer;
    // An empty location and a missing location both answer the empty list.
    EXPECT_EQ("<shares></shares>", runtime->sendForBody(Request("quickshare").body("sharelocation=")));
    EXPECT_EQ("<shares></shares>", runtime->sendForBody(Request("quickshare").body("viewmode=LIST")));
}

class PublicAccess : public ShareAdministration, public ::testing::WithParamInterface<int>
{
};

// Each value 0, 1 and 2 gets its own share, folder and guest, so the rows stay independent.
TEST_P(PublicAccess, OneRemovesTheGuestsOtherValuesKeepThem)
{
    const int value = GetParam();
    const std::string name = "Public" + std::to_string(value);
    const int id = idOf(element(addShare(name, folder("public")), "share"));
    const int guest = addGuest("guest-public-" + std::to_string(value), "secret-public-1");
    // The answer is not checked here; the guest's presence is read back through getusersforshare
    // below.
    runtime->sendForBody(Request("addusertoshare").query("shareid=" + std::to_string(id) + "&userid=" + std::to_string(guest)));

    EXPECT_EQ(Mavrin::Util::HTTP::getXMLResult("setallowpublicaccess", true, ""),
              runtime->sendForBody(Request("setallowpublicaccess")
                                       .query("shareid=%20" + std::to_string(id) +
                                              "&allowpublicaccess=" + std::to_string(value))));
    // The stored flag equals the sent value, so 2 is kept as 2 rather than reduced to 1.
    EXPECT_EQ(std::to_string(value), element(shareNamed(shares(), name), "allowpublicaccess"));
    const std::string users = runtime->sendForBody(Request("getusersforshare").query("shareid=" + std::to_string(id)));
    // Only the value 1 empties the share's guest list; with 0 or 2 the one added guest remains.
    EXPECT_EQ(value == 1 ? 0u : 1u, elements(users, "user").size()) << users;
}

INSTANTIATE_TEST_SUITE_P(Values, PublicAccess, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "Value" + std::to_string(info.param); });

TEST_F(ShareAdministration, PublicAccessWithoutItsKeysOrForAnUnknownShareAnswersFalse)
{
    const std::string refused = Mavrin::Util::HTTP::getXMLResult("setallowpublicaccess", false, "");
    Mavrin::Test::LogCapture log("Quorvalepro");
    // A request with no shareid answers false.
    EXPECT_EQ(refused, runtime->sendForBody(Request("setallowpublicaccess").query("allowpublicaccess=1")));
    EXPECT_EQ(refused, runtime->sendForBody(Request("setallowpublicaccess").query("shareid=1")));
    // One of the two incomplete requests is expected to log a caught Poco exception from
    // onSetAllowPublicAccess, while still answering false.
    EXPECT_TRUE(log.waitFor("onSetAllowPublicAccess - Caught unhandled Poco exception ["));
    // An id with no share answers false as well, unlike deleteshare.
    EXPECT_EQ(refused, runtime->sendForBody(Request("setallowpublicaccess").query("shareid=424242&allowpublicaccess=1")));
}

TEST_F(ShareAdministration, SharedFolderSizeAnswersNoContent)
{
    // sendAndSettle collects every answer the request produces, so exactly one answer is required.
    const std::vector<MessagePtr> answers = runtime->sendAndSettle(Request("getsharedfoldersize").query("sharename=x"));
    ASSERT_EQ(1u, answers.size());
    // Status 204 with an empty body: the request yields no content.
    EXPECT_EQ(204, (*answers.front())["HTTPResponse"]["Status"].getInt());
    EXPECT_EQ("", bodyOf(answers.front()));
}

} // namespace
} // namespace QuorvaleServiceTest
