// Every operation passes the gate: source, then guest forwarding or the owner's role and profile.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ExplorerTestFixture.h"
#include "LogCapture.h"
#include "Mavrin/API/ProfileManager.h"

namespace Mavrin {
namespace Test {
namespace {

// The operations every refusal row is crossed with: eight names, so the five rows below give forty
// cases. Unlike GUEST_ANSWERED, it also holds "copyfilestatus" and "START_UPLOAD", which answer a
// refused guest in other ways.
const std::vector<std::string> ALL_OPERATIONS = {"createfolder", "renamefile",     "fileexists",  "renameormove",
                                                 "deletefile",   "copyfile",       "copyfilestatus", "START_UPLOAD"};
// The operations whose refused guest gets an XML answer under the operation's name.
const std::vector<std::string> GUEST_ANSWERED = {"createfolder", "renamefile", "fileexists",
                                                 "renameormove", "deletefile", "copyfile"};

// One way the gate turns a caller away, with the answer expected for it. The caller's first two
// values are the source and role that the row names refer to, for example 69 in
// "OwnerWithSource69" and 99 in "Role99".
struct Refusal
{
    const char* name;
    Caller caller;
    // Passed to ProfileManager::setProfileLoggedIn before the call. Only the "OwnerWithoutProfile"
    // row sets it false.
    bool profileLoggedIn;
    // Expected in the answer's operation field. On a refusal this holds the failure heading, not
    // the name of the requested operation.
    const char* operation;
    const char* message;
};

// Listed by the row's name, the same in every build.
void PrintTo(const Refusal& row, std::ostream* out)
{
    *out << row.name;
}

// Source 69 gets "Bad Source" whether the role is 100 or 30, so the source is checked before the
// role. With source 70, roles 99 and 0 get "Bad Role". Source and role 100 pass both checks and
// fail only on the missing profile.
const Refusal REFUSALS[] = {
    {"OwnerWithSource69", {69, 100, "owner"}, true, "Authentication Failed", "Bad Source"},
    {"GuestWithSource69", {69, 30, "alice"}, true, "Authentication Failed", "Bad Source"},
    {"Role99", {70, 99, ""}, true, "Authentication Failed", "Bad Role"},
    {"AnonymousRole0", {70, 0, ""}, true, "Authentication Failed", "Bad Role"},
    {"OwnerWithoutProfile", {100, 100, "owner"}, false, "Profile Unavailable", "No Profile Available for Operation"},
};

// The parameter pairs one refusal row with one operation name.
class GateRefusalTest : public ExplorerTestFixture,
                        public ::testing::WithParamInterface<std::tuple<Refusal, std::string>>
{
protected:
    void TearDown() override
    {
        // The logged-in flag is set through a static call, so it outlives the fixture. Restoring
        // it here keeps the "OwnerWithoutProfile" row from refusing every later test.
        Mavrin::API::ProfileManager::setProfileLoggedIn(true);
        ExplorerTestFixture::TearDown();
    }
};

TEST_P(GateRefusalTest, IsAnsweredWithTheReasonAndNeitherWorksNorForwards)
{
    const Refusal& refusal = std::get<0>(GetParam());
    const std::string& operation = std::get<1>(GetParam());
    // Must happen before the call, because the gate reads the profile state while it handles the
    // request.
    Mavrin::API::ProfileManager::setProfileLoggedIn(refusal.profileLoggedIn);
    LogCapture log("Explorer");

    // The form carries the fields of every operation at once. Whichever operation runs, it has
    // what it needs to act, so the expected refusal can only come from the gate.
    const XmlResult result = call(operation,
                                  {{"path", work()}, {"name", "made"}, {"file", work()}, {"fromname", work()},
                                   {"toname", work() + "2"}, {"copyto", work()}},
                                  refusal.caller);

    EXPECT_EQ((XmlResult{refusal.operation, "false", refusal.message}), result);
    // The refusal heading followed by a period must appear in the Explorer log.
    EXPECT_TRUE(log.contains(std::string(refusal.operation) + "."));
    // Guest-role rows such as "GuestWithSource69" must not be forwarded either: the source check
    // refuses them first.
    EXPECT_TRUE(forwards->messages().empty());
    // "made" would show createfolder ran. A surviving work folder shows deletefile and
    // renameormove (work to work + "2") did not run.
    EXPECT_FALSE(exists(work() + "/made"));
    EXPECT_TRUE(exists(work()));
}

std::string refusalName(const ::testing::TestParamInfo<std::tuple<Refusal, std::string>>& info)
{
    // Gives case names such as "Role99_createfolder". Both parts use only letters, digits and
    // underscores, as test names require.
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

// Combine crosses all five rows with all eight operations.
INSTANTIATE_TEST_SUITE_P(EveryOperation, GateRefusalTest,
                         ::testing::Combine(::testing::ValuesIn(REFUSALS), ::testing::ValuesIn(ALL_OPERATIONS)),
                         refusalName);

// The passing counterpart: with no caller given, fileexists on a present file answers true with
// message "1".
TEST_F(ExplorerTestFixture, OwnerWithProfilePassesTheGate)
{
    writeFile(work() + "/present.txt", "x");
    EXPECT_EQ((XmlResult{"fileexists", "true", "1"}), call("fileexists", {{"file", work() + "/present.txt"}}));
}

// A guest's operation without a permission row goes to the share plug-in unchanged but for its address.
class GuestForwardTest : public ExplorerTestFixture, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(GuestForwardTest, IsForwardedToQuorvaleWhenNoSharePluginIsLoadedAndNotAnswered)
{
    const std::string operation = GetParam();
    // request only builds the message. It is delivered at 101 after the raw HTTPRequest field is
    // set, so that field can be checked for being carried over unchanged.
    Mavrin::Data::MessagePtr message = request(operation, {{"path", work()}, {"name", "made"}}, GUEST);
    (*message)["HTTPRequest"]["HTTPRequest"] = Mavrin::Data::VariantField("path=" + work());
    deliver(message);

    // The guest gets no answer yet; the share plug-in's reply triggers it later (see sendBack).
    EXPECT_TRUE(answersTo(message).empty());
    EXPECT_FALSE(exists(work() + "/made"));
    ASSERT_EQ(1u, forwards->messages().size());
    const Mavrin::Data::MessagePtr forwarded = forwards->messages()[0];
    EXPECT_EQ("quorvale", forwarded->destination);
    // Only the upload check changes name on the way out, becoming "START_GUEST_UPLOAD". Every
    // other operation keeps its name.
    EXPECT_EQ(operation == "START_UPLOAD" ? "START_GUEST_UPLOAD" : operation, forwarded->operation);
    // The forward's source is replaced, while its token, body and the guest's auth values (70, 30,
    // "alice") stay as they were.
    EXPECT_EQ("SyncProxyService", forwarded->source);
    EXPECT_EQ(tokenOf(message), tokenOf(forwarded));
    EXPECT_EQ(bodyOf(message), bodyOf(forwarded));
    EXPECT_EQ(70, forwarded->getAuthSource());
    EXPECT_EQ(30, forwarded->getAuthRole());
    EXPECT_EQ("alice", forwarded->getAuthUser());
    EXPECT_EQ("path=" + work(), (*forwarded)["HTTPRequest"]["HTTPRequest"].getString());
    // The forward carries no ALLOW field, so the decision is left to the share plug-in.
    EXPECT_FALSE((*forwarded)["GUESTACCESS"].hasField("ALLOW"));
}

// ALL_OPERATIONS without "copyfilestatus", which a guest is refused outright instead of forwarded
// (see the tests at 230 and 236).
const std::vector<std::string> FORWARDED = {"createfolder", "renamefile", "fileexists", "renameormove",
                                            "deletefile",   "copyfile",   "START_UPLOAD"};

INSTANTIATE_TEST_SUITE_P(GuestOperations, GuestForwardTest, ::testing::ValuesIn(FORWARDED),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

class SharePluginLoadedTest : public ExplorerTestFixture
{
protected:
    // The second argument true sets up the case these tests name, where the share plug-in is
    // loaded. Forwards then arrive in proForwards, not in forwards.
    SharePluginLoadedTest() : ExplorerTestFixture({}, true) {}
};

// When the share plug-in is loaded, the forward goes to "quorvalepro" and nothing goes to the
// default destination.
TEST_F(SharePluginLoadedTest, GuestOperationIsForwardedToQuorvaleproWhenThatPluginIsLoaded)
{
    Mavrin::Data::MessagePtr message = request("createfolder", {{"path", work()}, {"name", "made"}}, GUEST);
    deliver(message);
    EXPECT_TRUE(answersTo(message).empty());
    EXPECT_TRUE(forwards->messages().empty());
    ASSERT_EQ(1u, proForwards->messages().size());
    EXPECT_EQ("quorvalepro", proForwards->messages()[0]->destination);
}

// The upload check is renamed on this path too.
TEST_F(SharePluginLoadedTest, GuestUploadCheckIsForwardedRenamed)
{
    Mavrin::Data::MessagePtr message = request("START_UPLOAD", {}, GUEST);
    deliver(message);
    ASSERT_EQ(1u, proForwards->messages().size());
    EXPECT_EQ("START_GUEST_UPLOAD", proForwards->messages()[0]->operation);
}

// The share plug-in's answer: the same message back with "GUESTACCESS"/"ALLOW".
Mavrin::Data::MessagePtr sendBack(const Mavrin::Data::MessagePtr& forwarded, int allow)
{
    (*forwarded)["GUESTACCESS"]["ALLOW"] = Mavrin::Data::VariantField(allow);
    // Pointing the message back at "explorer", and undoing the upload rename, makes the explorer
    // handle it as the original operation, now carrying a permission row. The recorded forward is
    // the same object, so it is changed in place.
    forwarded->destination = "explorer";
    if (forwarded->operation == "START_GUEST_UPLOAD")
        forwarded->operation = "START_UPLOAD";
    return forwarded;
}

TEST_F(ExplorerTestFixture, GuestAllowedByTheSharePluginGetsTheWorkDoneUnderItsOwnToken)
{
    Mavrin::Data::MessagePtr message = request("createfolder", {{"path", work()}, {"name", "made"}}, GUEST);
    deliver(message);
    ASSERT_EQ(1u, forwards->messages().size());

    // The original token travels with the forward (checked at 110), so the answer to this reply is
    // found by answersTo(message) at 169.
    const XmlResult result = call(sendBack(forwards->messages()[0], 1));

    EXPECT_EQ((XmlResult{"createfolder", "true", ""}), result);
    EXPECT_TRUE(exists(work() + "/made"));
    ASSERT_EQ(1u, answersTo(message).size());
}

TEST_F(ExplorerTestFixture, GuestUploadCheckAllowedByTheSharePluginIsAnswered)
{
    Mavrin::Data::MessagePtr message = request("START_UPLOAD", {}, GUEST);
    (*message)["HTTPRequest"]["HTTPRequest"] = Mavrin::Data::VariantField(encodeForm({{"path", work()}}));
    deliver(message);
    ASSERT_EQ(1u, forwards->messages().size());

    // deliver, not call, because the upload check's answer is an HTTP response, not an XML result.
    deliver(sendBack(forwards->messages()[0], 1));

    const std::vector<Mavrin::Data::MessagePtr> found = answersTo(message);
    ASSERT_EQ(1u, found.size());
    // Allowed: the HTTP response carries ALLOW 1 and the body "Upload Succeeded".
    EXPECT_EQ(1, (*found[0])["HTTPResponse"]["ALLOW"].getInt());
    EXPECT_EQ("Upload Succeeded", bodyOf(found[0]));
}

class GuestRefusedTest : public ExplorerTestFixture, public ::testing::WithParamInterface<std::string>
{
};

// Unlike a gate refusal, a guest refused by its permission row gets an answer under its own
// operation's name, with an empty message.
TEST_P(GuestRefusedTest, RefusedGuestIsAnsweredFalseUnderTheOperationsNameWithAnEmptyMessage)
{
    // Every field points at "victim", so a step that ran would show as a changed, renamed, moved
    // or copied file at 202 to 205.
    writeFile(work() + "/victim", "keep");
    Mavrin::Data::MessagePtr message =
        request(GetParam(), {{"path", work()}, {"name", "victim"}, {"newname", "renamed"}, {"file", work()},
                             {"fromname", work() + "/victim"}, {"toname", work() + "/moved"}, {"copyto", storage()}},
                GUEST);
    (*message)["GUESTACCESS"]["ALLOW"] = Mavrin::Data::VariantField(0);

    // With ALLOW already 0, the gate answers directly and does not forward.
    EXPECT_EQ((XmlResult{GetParam(), "false", ""}), call(message));
    EXPECT_TRUE(forwards->messages().empty());
    EXPECT_EQ("keep", readFile(work() + "/victim"));
    EXPECT_FALSE(exists(work() + "/renamed"));
    EXPECT_FALSE(exists(work() + "/moved"));
    EXPECT_FALSE(exists(storage() + "/victim"));
}

// Only the six operations that answer with XML. The upload check and "copyfilestatus" are tested
// on their own below.
INSTANTIATE_TEST_SUITE_P(GuestOperations, GuestRefusedTest, ::testing::ValuesIn(GUEST_ANSWERED),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Silence would let the core end the upload with a success status.
TEST_F(ExplorerTestFixture, RefusedGuestUploadCheckIsAnsweredAllowZero)
{
    // The permission row is set before delivery, so the gate decides at once.
    Mavrin::Data::MessagePtr message = request("START_UPLOAD", {}, GUEST);
    (*message)["HTTPRequest"]["HTTPRequest"] = Mavrin::Data::VariantField(encodeForm({{"path", work()}}));
    (*message)["GUESTACCESS"]["ALLOW"] = Mavrin::Data::VariantField(0);
    deliver(message);

    const std::vector<Mavrin::Data::MessagePtr> found = answersTo(message);
    ASSERT_EQ(1u, found.size());
    Mavrin::Data::VariantRow& response = (*found[0])["HTTPResponse"];
    // ALLOW must be stored as an integer field, not as text.
    EXPECT_EQ(Mavrin::Data::VariantField::INT, response["ALLOW"].index());
    EXPECT_EQ(0, response["ALLOW"].getInt());
    EXPECT_EQ("", response["DIRNAME"].getString());
    // The status stays 200; the refusal is given by ALLOW 0 and the body.
    EXPECT_EQ(200, response["Status"].getInt());
    EXPECT_EQ("Upload into this directory not permitted", bodyOf(found[0]));
    EXPECT_TRUE(forwards->messages().empty());
}

TEST_F(ExplorerTestFixture, GuestCopyStatusIsRefusedWithBadRoleAndNeverForwarded)
{
    EXPECT_EQ((XmlResult{"Authentication Failed", "false", "Bad Role"}), call("copyfilestatus", {}, GUEST));
    EXPECT_TRUE(forwards->messages().empty());
}

// Even a permission row with ALLOW 1 does not let a guest read the copy status.
TEST_F(ExplorerTestFixture, GuestCopyStatusWithPermissionRowIsStillBadRole)
{
    Mavrin::Data::MessagePtr message = request("copyfilestatus", {}, GUEST);
    (*message)["GUESTACCESS"]["ALLOW"] = Mavrin::Data::VariantField(1);
    EXPECT_EQ((XmlResult{"Authentication Failed", "false", "Bad Role"}), call(message));
}

// Operation names match case-sensitively. Each of the five variants gets a 404 page and leaves no
// line in either log.
TEST_F(ExplorerTestFixture, NamesDifferingInCaseAreUnknownOperationsWithoutALogLine)
{
    LogCapture explorerLog("Explorer");
    LogCapture processorLog("Processor");
    std::vector<Mavrin::Data::MessagePtr> sent;
    for (const char* operation : {"CreateFolder", "CREATEFOLDER", "start_upload", "CopyFileStatus", "fileExists"})
    {
        sent.push_back(request(operation, {{"path", work()}, {"name", "made"}}));
        deliver(sent.back());
    }
    for (const Mavrin::Data::MessagePtr& message : sent)
    {
        const std::vector<Mavrin::Data::MessagePtr> answers = answersTo(message);
        // Streaming the operation name labels which variant failed.
        ASSERT_EQ(1u, answers.size()) << message->operation;
        EXPECT_EQ(404, (*answers[0])["HTTPResponse"]["Status"].getInt()) << message->operation;
        EXPECT_NE(std::string::npos, bodyOf(answers[0]).find("<p>Unknown operation</p>")) << message->operation;
    }
    EXPECT_TRUE(forwards->messages().empty());
    EXPECT_FALSE(exists(work() + "/made"));
    EXPECT_TRUE(explorerLog.lines().empty());
    EXPECT_TRUE(processorLog.lines().empty());
}

TEST_F(ExplorerTestFixture, UnknownOperationFromInsideTheSystemIsDropped)
{
    Mavrin::Data::MessagePtr message = request("nosuchoperation", {});
    // Erasing this row leaves a message that, as the test name says, comes from inside the system.
    // An unknown operation there gets neither an answer nor a forward.
    message->rows().erase("SyncProxyService");
    deliver(message);
    EXPECT_TRUE(forwards->messages().empty());
    EXPECT_TRUE(answers->messages().empty());
}

TEST_F(ExplorerTestFixture, MalformedFormEndsWithoutAnswerAfterTheProcessorsLine)
{
    LogCapture processorLog("Processor");
    Mavrin::Data::MessagePtr message = request("createfolder", {});
    // "%zz" is not a valid percent escape, so the form cannot be decoded.
    const std::string body = "path=%zz&name=x";
    // Replaces the body that request built, so the malformed form is the one parsed.
    message->setRawData(body.data(), body.size());
    deliver(message);
    EXPECT_TRUE(answersTo(message).empty());
    // Exactly one Processor line is written, and the request gets no answer.
    EXPECT_EQ(1u, processorLog.lines().size());
}

} // namespace
} // namespace Test
} // namespace Mavrin
