// File sends from the share pages: the reply's type and disposition, the
// download table between the send and its end, and the history rows.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/UUID.h>

#include "../fixtures/SharePageFixture.h"
#include "downloads/Downloads.h"

namespace SharePageTest {
namespace {

// Tests how the plug-in answers a file request on a public share page and what it records. Each
// test opens a request through the share fixture and reads the single reply's fields. It then
// looks at the downloads table, which is keyed by the request's sync token, or at the history XML.
// A send stays in the table until a SEND_FILE_COMPLETE message with the same token passes through
// onSendFileComplete. That message drops the entry and deletes the file only when the send was
// marked temporary. Before each test the fixture adds one share named "Files", and its helpers
// build requests, completions and history reads for the tests.
class Downloads : public SharePages
{
protected:
    void SetUp() override
    {
        // The base SetUp must run first, because addShare and folder depend on what it prepares.
        SharePages::SetUp();
        // The last argument is 1 here, while GuestDownloadRecordsTheGuest passes 0 for its private
        // share and must log a guest in; the anonymous downloads below rely on this share.
        shareId = addShare("Files", "files", 1);
        // Absolute folder the tests write files into; replies and history rows are compared
        // against paths under it.
        location = folder + "/files";
    }

    MessagePtr fileRequest(const std::string& name, const std::string& query, bool withAgent = true)
    {
        // The request path is relative to the share's name, so "a.txt" resolves to location +
        // "/a.txt".
        MessagePtr message = request("share/Files/" + name, query);
        // The disposition table shows the effect of the User-Agent: without one,
        // Content-Disposition carries only the quoted filename and no filename* parameter.
        if (withAgent)
            (*message)[Mavrin::Constants::HTTP_REQUEST_ROW][Mavrin::Constants::HTTP_USER_AGENT] =
                Mavrin::Data::VariantField("Mozilla/5.0");
        return message;
    }

    MessagePtr sendOne(const MessagePtr& message)
    {
        // Expects exactly one answer; on any other count the test is marked failed but goes on.
        std::vector<MessagePtr> answers = open(message);
        EXPECT_EQ(1u, answers.size());
        // When nothing was answered, an empty Message is returned so later field reads fail as
        // mismatches instead of indexing an empty vector.
        return answers.empty() ? MessagePtr(new Mavrin::Data::Message) : answers[0];
    }

    // The history as the owner's page shows it.
    std::string history() { return plugin->shareStore().getHistoryXML(0, 100, -1, ""); }

    MessagePtr complete(const std::string& token, int source = 100, int role = 100)
    {
        // Stands for the message that reports the end of a send to the service named in
        // SEND_FILE_COMPLETE_SERVICE.
        MessagePtr message(new Mavrin::Data::Message("quorvalepro", "SEND_FILE_COMPLETE"));
        // Source and role default to 100 each, which passes the owner check;
        // EndThatFailsTheOwnerCheckChangesNothing passes 70 and 0 and gets "Bad Role".
        message->setAuthKey(Mavrin::Data::AuthKey(source, role, 0, ""));
        (*message)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] = Mavrin::Data::VariantField(token);
        return message;
    }

    // Stays 0 until SetUp stores the id of the "Files" share; history rows are matched against it.
    int shareId = 0;
    std::string location;
};

// One row of the disposition table; name doubles as the test's name, and "<absent>" in an expected
// header means the reply carries no such field.
struct DispositionCase
{
    const char* name;
    const char* file;
    const char* query;
    bool withAgent;
    const char* contentType;
    const char* disposition;
};

// gtest calls this to print a parameter in failure messages, so only the row's name is shown
// instead of its raw bytes.
void PrintTo(const DispositionCase& entry, std::ostream* out)
{
    *out << entry.name;
}

class DispositionTable : public Downloads, public ::testing::WithParamInterface<DispositionCase>
{
};

TEST_P(DispositionTable, ReplyNamesTheFileItsTypeAndDisposition)
{
    const DispositionCase& entry = GetParam();
    // The body is irrelevant here; only the headers and the file path in the reply are checked.
    writeText(location + "/" + entry.file, "content");
    const MessagePtr reply = sendOne(fileRequest(entry.file, entry.query, entry.withAgent));
    EXPECT_EQ(location + "/" + entry.file, response(reply, "SEND_FILE"));
    // Names the service that must later receive SEND_FILE_COMPLETE for this send.
    EXPECT_EQ("quorvalepro", response(reply, "SEND_FILE_COMPLETE_SERVICE"));
    EXPECT_EQ(entry.contentType, response(reply, "Content-Type"));
    EXPECT_EQ(entry.disposition, response(reply, "Content-Disposition"));
    // A file send carries no Status field of its own.
    EXPECT_EQ("<absent>", response(reply, "Status"));
    EXPECT_EQ("mavrin", reply->source) << "file-send replies keep the factory's sender";
}

// In the quoting row the plain form escapes each quote with a backslash and turns the two-byte
// UTF-8 character \xc3\xa4 into one underscore. The filename* form percent-encodes space, quote
// and semicolon (%20, %22, %3B) and keeps both bytes as %C3%A4. The .mp3 rows come back as
// attachment whether the query is empty or action=view, while a .jpg with action=view gets no
// disposition.
const DispositionCase kDispositions[] = {
    {"PictureWithoutQueryIsInline", "beach.jpg", "", true, "image/jpeg",
     "inline; filename=\"beach.jpg\"; filename*=UTF-8''beach.jpg"},
    {"ActionDownloadIsAttachment", "beach.jpg", "action=download", true, "image/jpeg",
     "attachment; filename=\"beach.jpg\"; filename*=UTF-8''beach.jpg"},
    {"OtherActionHasNoDisposition", "beach.jpg", "action=view", true, "image/jpeg", "<absent>"},
    {"Mp3IsAlwaysAttachment", "song.mp3", "", true, "audio/mpeg",
     "attachment; filename=\"song.mp3\"; filename*=UTF-8''song.mp3"},
    {"Mp3WithOtherActionIsAttachment", "song.mp3", "action=view", true, "audio/mpeg",
     "attachment; filename=\"song.mp3\"; filename*=UTF-8''song.mp3"},
    {"WithoutAgentThePlainQuotedForm", "beach.jpg", "action=download", false, "image/jpeg",
     "attachment; filename=\"beach.jpg\""},
    {"QuotesSemicolonsAndNonAsciiStayOneParameter", "a \"b\"; c\xc3\xa4.txt", "", true, "text/plain",
     "inline; filename=\"a \\\"b\\\"; c_.txt\"; filename*=UTF-8''a%20%22b%22%3B%20c%C3%A4.txt"},
    {"PlainFormEscapesQuotes", "a\"b.txt", "", false, "text/plain", "inline; filename=\"a\\\"b.txt\""},
};

// The last argument names each instance after its row, so every row's name must be unique and a
// valid test name.
INSTANTIATE_TEST_SUITE_P(Sends, DispositionTable, ::testing::ValuesIn(kDispositions),
                         [](const ::testing::TestParamInfo<DispositionCase>& info) { return std::string(info.param.name); });

TEST_F(Downloads, ControlCharactersNeverReachTheHeader)
{
    // The newline is part of the file name on disk.
    writeText(location + "/line\nbreak.txt", "x");
    const MessagePtr reply = sendOne(fileRequest("line\nbreak.txt", "", false));
    // Without an agent the newline is simply dropped from the quoted name.
    EXPECT_EQ("inline; filename=\"linebreak.txt\"", response(reply, "Content-Disposition"));
    const MessagePtr extended = sendOne(fileRequest("line\nbreak.txt", "", true));
    // With an agent the quoted name shows the newline as "_", and the filename* form keeps it
    // encoded as %0A.
    EXPECT_EQ("inline; filename=\"line_break.txt\"; filename*=UTF-8''line%0Abreak.txt",
              response(extended, "Content-Disposition"));
}

TEST_F(Downloads, SendIsKeptUnderItsTokenUntilItEnds)
{
    writeText(location + "/a.txt", "alpha");
    const MessagePtr first = fileRequest("a.txt", "");
    // Two requests for the same file get different tokens, so the table ends up with two entries.
    const MessagePtr second = fileRequest("a.txt", "");
    sendOne(first);
    sendOne(second);
    ASSERT_EQ(2u, plugin->downloads()->table().size());
    const Poco::UUID key(tokenOf(first));
    ASSERT_EQ(1u, plugin->downloads()->table().count(key));
    EXPECT_EQ(location + "/a.txt", plugin->downloads()->table().at(key).path);
    EXPECT_FALSE(plugin->downloads()->table().at(key).temporary);
    // A request without credentials is recorded under the user "Anonymous".
    EXPECT_EQ("Anonymous", plugin->downloads()->table().at(key).user);

    MessagePtr done = complete(tokenOf(first));
    // Cleared so that any post caused by the completion can be seen.
    dispatcher.posted.clear();
    plugin->downloads()->onSendFileComplete(&dispatcher, done);
    EXPECT_EQ(1u, plugin->downloads()->table().size());
    EXPECT_EQ(0u, plugin->downloads()->table().count(key));
    EXPECT_TRUE(Poco::File(location + "/a.txt").exists()) << "a plain file is never removed";
    EXPECT_TRUE(dispatcher.posted.empty()) << "the end of a send is not answered";
}

TEST_F(Downloads, SecondSendUnderAKnownTokenKeepsTheFirstEntry)
{
    writeText(location + "/a.txt", "alpha");
    writeText(location + "/b.txt", "beta");
    const MessagePtr first = fileRequest("a.txt", "");
    sendOne(first);
    MessagePtr again = fileRequest("b.txt", "");
    (*again)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] =
        Mavrin::Data::VariantField(tokenOf(first));
    sendOne(again);
    ASSERT_EQ(1u, plugin->downloads()->table().size());
    // The first entry is kept: the table still points at a.txt, not at b.txt.
    EXPECT_EQ(location + "/a.txt", plugin->downloads()->table().begin()->second.path);
}

TEST_F(Downloads, EndOfATemporarySendRemovesTheFile)
{
    writeText(location + "/archive.zip", "PK");
    MessagePtr message = fileRequest("archive.zip", "");
    // Called directly because only this path marks the send as temporary (true); the -1 is passed
    // as it stands.
    plugin->downloads()->sendChunkedFile(message, location + "/archive.zip", "archive.zip", -1, true);
    ASSERT_EQ(1u, plugin->downloads()->table().size());
    MessagePtr done = complete(tokenOf(message));
    plugin->downloads()->onSendFileComplete(&dispatcher, done);
    EXPECT_TRUE(plugin->downloads()->table().empty());
    EXPECT_FALSE(Poco::File(location + "/archive.zip").exists());
}

TEST_F(Downloads, EndThatFailsTheOwnerCheckChangesNothing)
{
    writeText(location + "/archive.zip", "PK");
    MessagePtr message = fileRequest("archive.zip", "");
    plugin->downloads()->sendChunkedFile(message, location + "/archive.zip", "archive.zip", -1, true);
    dispatcher.posted.clear();
    // Source 70 and role 0 fail the owner check, so neither the entry nor the file may change.
    MessagePtr forged = complete(tokenOf(message), 70, 0);
    plugin->downloads()->onSendFileComplete(&dispatcher, forged);
    EXPECT_EQ(1u, plugin->downloads()->table().size());
    EXPECT_TRUE(Poco::File(location + "/archive.zip").exists());
    ASSERT_EQ(1u, dispatcher.posted.size());
    EXPECT_NE(std::string::npos, bodyOf(dispatcher.posted[0]).find("Bad Role"));
}

TEST_F(Downloads, EndWithAnUnknownTokenDoesNothing)
{
    writeText(location + "/a.txt", "alpha");
    sendOne(fileRequest("a.txt", ""));
    // A well-formed token under which nothing was sent.
    MessagePtr done = complete("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    plugin->downloads()->onSendFileComplete(&dispatcher, done);
    EXPECT_EQ(1u, plugin->downloads()->table().size());
}

TEST_F(Downloads, PublicDownloadWritesAnAnonymousHistoryRow)
{
    // "alpha" is five bytes, which the history row shows as "5 bytes".
    writeText(location + "/a.txt", "alpha");
    sendOne(fileRequest("a.txt", ""));
    const std::string rows = history();
    EXPECT_NE(std::string::npos, rows.find("<totalrecords>1</totalrecords>")) << rows;
    EXPECT_NE(std::string::npos, rows.find("<shareid>" + std::to_string(shareId) + "</shareid><sharelocation>" +
                                           location + "/a.txt</sharelocation><filesize>5 bytes</filesize>"))
        << rows;
    // An anonymous sender is stored with user id -1.
    EXPECT_NE(std::string::npos, rows.find("<userid>-1</userid><username>Anonymous</username>")) << rows;
}

TEST_F(Downloads, GuestDownloadRecordsTheGuest)
{
    // The last argument 0 makes a share that is reached here only through a guest that is added to
    // it.
    const int privateShare = addShare("Mine", "mine", 0);
    std::string name;
    // addGuest fills in the guest's name, and the credentials below are built from it.
    const int guest = addGuest(name);
    ASSERT_TRUE(plugin->shareStore().addUserToShare(privateShare, guest, 0));
    writeText(folder + "/mine/b.txt", "beta");
    MessagePtr message = request("share/Mine/b.txt");
    // The credentials are name:password in the form frontCredentials expects.
    QuorvalePluginTest::frontCredentials(message, name + ":guest-pass-1");
    sendOne(message);
    // The table entry records the guest's name instead of "Anonymous".
    EXPECT_EQ(name, plugin->downloads()->table().begin()->second.user);
    EXPECT_NE(std::string::npos, history().find("<userid>" + std::to_string(guest) + "</userid><username>" + name +
                                                "</username>"));
}

TEST_F(Downloads, RefusedFileIsAMissingFileButKeepsItsHistoryRow)
{
    // Inside the share, but no file the core's rules hand out.
    ASSERT_EQ(0, ::mkfifo((location + "/escape.txt").c_str(), 0600));
    const std::vector<MessagePtr> answers = open(fileRequest("escape.txt", ""));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("404", response(answers[0], "Status"));
    EXPECT_EQ("<absent>", response(answers[0], "SEND_FILE"));
    EXPECT_TRUE(plugin->downloads()->table().empty());
    // The history row is written even though the send was refused.
    EXPECT_NE(std::string::npos, history().find("<sharelocation>" + location + "/escape.txt</sharelocation>"));
}

TEST_F(Downloads, ALinkOutOfTheShareIsAMissingFileWithoutHistory)
{
    // The link sits inside the share but points outside it.
    ASSERT_EQ(0, ::symlink("/etc/hostname", (location + "/escape.txt").c_str()));
    const std::vector<MessagePtr> answers = open(fileRequest("escape.txt", ""));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("404", response(answers[0], "Status"));
    EXPECT_EQ("<absent>", response(answers[0], "SEND_FILE"));
    EXPECT_TRUE(plugin->downloads()->table().empty());
    // Unlike the FIFO case, no history row is written, so this refusal happens before anything is
    // recorded.
    EXPECT_EQ(std::string::npos, history().find("escape.txt"));
}

TEST_F(Downloads, TokenThatIsNoUuidEndsInTheDefaultPageAfterTheReply)
{
    writeText(location + "/a.txt", "alpha");
    MessagePtr message = fileRequest("a.txt", "");
    (*message)[Mavrin::Constants::SYNC_PROXY_ROW][Mavrin::Constants::SYNC_TOKEN] = Mavrin::Data::VariantField("x");
    const std::vector<MessagePtr> answers = open(message);
    // The file reply still goes out first, followed by the default error page.
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(location + "/a.txt", response(answers[0], "SEND_FILE"));
    EXPECT_EQ(plugin->getErrorHTML(""), bodyOf(answers[1]));
    EXPECT_TRUE(plugin->downloads()->table().empty());
}

} // namespace
} // namespace SharePageTest
