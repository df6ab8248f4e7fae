// Status, the two plug-in settings, the share links for e-mail and the mail
// itself, sent to an SMTP sink of the test.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"
#include "LogCapture.h"
#include "../fixtures/ServiceTestSupport.h"
#include "SmtpSink.h"

namespace QuorvaleServiceTest {
namespace {

using Mavrin::Util::HTTP::getXMLResult;

// A suite sharing one runtime and one SMTP sink across its tests. The runtime is configured to
// send mail through the sink.
class StatusAndCustomisation : public ::testing::Test
{
protected:
    // The sink is created before the runtime so its chosen port can be put into SMTPPort.
    static void SetUpTestSuite()
    {
        smtp = new SmtpSink;
        runtime = new PluginRuntime(Settings{{"SMTPHost", "127.0.0.1"},
                                             {"SMTPPort", std::to_string(smtp->port())},
                                             {"SMTPSender", "device@example.org"},
                                             {"PublicBaseURL", "https://files.example.org/"}});
        runtime->start();
    }
    static void TearDownTestSuite()
    {
        // The runtime is deleted before the sink, so the sink outlives everything that sends to
        // it.
        delete runtime;
        runtime = nullptr;
        delete smtp;
        smtp = nullptr;
    }

    // The sink is shared, so each test starts with no stored mail and with recipients accepted,
    // whatever a previous test set.
    void SetUp() override
    {
        smtp->clear();
        smtp->refuseRecipients(false);
    }

    // Sends an operation with a query string and returns the answer body.
    static std::string ask(const std::string& operation, const std::string& query)
    {
        return runtime->sendForBody(Request(operation).query(query));
    }

    // sendsharetoemail takes its fields as a form body, not as a query.
    static std::string mail(const std::string& form)
    {
        return runtime->sendForBody(Request("sendsharetoemail").body(form));
    }

    // Static so every test, including those of the parameterised subclass, reaches the same
    // runtime and sink.
    static PluginRuntime* runtime;
    static SmtpSink* smtp;
};

PluginRuntime* StatusAndCustomisation::runtime = nullptr;
SmtpSink* StatusAndCustomisation::smtp = nullptr;

// A complete public-share form shared by two tests: every key the mail needs is present and
// publicshare is true.
const char* const kPublicMail = "message=Enjoy%20the%20pictures&from=Christina&sharename=Holiday"
                                "&toemailid=friend@example.net&replyto=christina@example.org"
                                "&url=http://files.example.org/app/quorvalepro/share/Holiday/&publicshare=true";

TEST_F(StatusAndCustomisation, StatusNamesThePluginVersion)
{
    EXPECT_EQ("<systemstatus><status><version>2.38.0.19922</version></status></systemstatus>",
              runtime->sendForBody(Request("getstatus")));
}

// showgs starts true. show=0 turns it off, and any other number, here 2 or -1, turns it back on.
TEST_F(StatusAndCustomisation, ShowGSIsOnUntilSetToZero)
{
    EXPECT_EQ(getXMLResult("showgs", true, ""), runtime->sendForBody(Request("showgs")));
    EXPECT_EQ(getXMLResult("setshowgs", true, ""), ask("setshowgs", "show=0"));
    EXPECT_EQ(getXMLResult("showgs", false, ""), runtime->sendForBody(Request("showgs")));
    // Each value is tried after a reset to 0, so a true answer shows that this value switched it
    // on.
    for (const char* value : {"2", "-1"})
    {
        ask("setshowgs", "show=0");
        EXPECT_EQ(getXMLResult("setshowgs", true, ""), ask("setshowgs", std::string("show=") + value));
        EXPECT_EQ(getXMLResult("showgs", true, ""), runtime->sendForBody(Request("showgs"))) << value;
    }
}

// A query without the show key answers false and logs the caught Poco exception.
TEST_F(StatusAndCustomisation, SetShowGSWithoutShowAnswersFalseAndLogs)
{
    Mavrin::Test::LogCapture log("Quorvalepro");
    EXPECT_EQ(getXMLResult("setshowgs", false, ""), ask("setshowgs", "hide=1"));
    EXPECT_TRUE(log.waitFor("onSetShowGS - Caught unhandled Poco exception ["));
}

// The header starts as DEFAULT_IMAGE and holds whatever text was last set, including an empty
// text.
TEST_F(StatusAndCustomisation, CustomHeaderStartsAtTheDefaultImageAndKeepsWhatIsSet)
{
    const auto header = [](const std::string& text) {
        return "<configitems><configitem><customheader>" + text + "</customheader></configitem></configitems>";
    };
    EXPECT_EQ(header("DEFAULT_IMAGE"), runtime->sendForBody(Request("getcustomheader")));
    EXPECT_EQ(getXMLResult("setcustomheader", true, ""), ask("setcustomheader", "customheader=CUSTOM_TEXT"));
    EXPECT_EQ(header("CUSTOM_TEXT"), runtime->sendForBody(Request("getcustomheader")));
    // A query without the customheader key still answers true and leaves the stored text alone.
    EXPECT_EQ(getXMLResult("setcustomheader", true, ""), ask("setcustomheader", "other=1"));
    EXPECT_EQ(header("CUSTOM_TEXT"), runtime->sendForBody(Request("getcustomheader")));
    // %3Cb%3E%26 decodes to "<b>&", which is stored as it is and escaped in the XML answer.
    EXPECT_EQ(getXMLResult("setcustomheader", true, ""), ask("setcustomheader", "customheader=%3Cb%3E%26"));
    EXPECT_EQ(header("&lt;b&gt;&amp;"), runtime->sendForBody(Request("getcustomheader")));
    EXPECT_EQ(getXMLResult("setcustomheader", true, ""), ask("setcustomheader", "customheader="));
    EXPECT_EQ(header(""), runtime->sendForBody(Request("getcustomheader")));
}

TEST_F(StatusAndCustomisation, PrivateURLUsesTheLocalAddressOrLoopback)
{
    Mavrin::Test::LogCapture log("Quorvalepro");
    std::string address;
    // The host is the private address if one exists, otherwise loopback. Scheme and port come from
    // ProfileManager.
    const bool hasPrivate = Mavrin::Util::getPrivateIPAddress(address);
    const std::string host = hasPrivate ? address : std::string("127.0.0.1");
    const std::string expected = std::string(Mavrin::API::ProfileManager::isHTTPS() ? "https://" : "http://") + host +
                                 ":" + std::to_string(Mavrin::API::ProfileManager::getHTTPPort()) +
                                 "/app/quorvalepro/share/My%20Holiday/";
    // The blanks around the name are dropped and the inner blank becomes %20.
    EXPECT_EQ(expected, ask("getprivateurlforemail", "sharename=%20My%20Holiday%20"));
    if (!hasPrivate)
    {
        // The fallback to loopback is logged only when no private address was found.
        EXPECT_TRUE(log.waitFor("Unable to get Private IP Address of this peer"));
    }
    // Without sharename the answer is an empty string.
    EXPECT_EQ("", ask("getprivateurlforemail", "name=x"));
}

TEST_F(StatusAndCustomisation, PublicURLUsesThePublicBaseAddress)
{
    // The host comes from PublicBaseURL, and its trailing slash is not doubled. The trailing blank
    // of the name is dropped here too.
    EXPECT_EQ("https://files.example.org/app/quorvalepro/share/My%20Holiday/",
              ask("geturlforemail", "sharename=My%20Holiday%20"));
    EXPECT_EQ("", ask("geturlforemail", ""));
}

// '?', '#', '%', '<', '>' and the blank are percent-encoded so the name stays one path segment.
// Only the tail of the private URL is compared, because its host depends on the machine.
TEST_F(StatusAndCustomisation, URLsEncodeWhatWouldEndTheSharesPath)
{
    // a?b#c 50%<x>
    const std::string query = "sharename=a%3Fb%23c%2050%25%3Cx%3E";
    const std::string tail = "/app/quorvalepro/share/a%3Fb%23c%2050%25%3Cx%3E/";
    EXPECT_EQ("https://files.example.org" + tail, ask("geturlforemail", query));
    const std::string local = ask("getprivateurlforemail", query);
    // Guards the substr below against an answer shorter than the expected tail.
    ASSERT_GE(local.size(), tail.size());
    EXPECT_EQ(tail, local.substr(local.size() - tail.size()));
}

// A sender name longer than six letters is cut to its first six letters plus "..." in the subject.
// A public share's text carries no username line.
TEST_F(StatusAndCustomisation, MailOfAPublicShareCutsTheSubjectNameAndNamesNoUser)
{
    // Status 1 with an empty reason means the mail was accepted for sending.
    EXPECT_EQ("<emailstatus><status>1</status><reason></reason></emailstatus>", mail(kPublicMail));
    // waitForCount waits up to its default of 10 s, so the check does not depend on how fast the
    // mail arrives.
    ASSERT_TRUE(smtp->waitForCount(1));
    const SmtpSink::Mail sent = smtp->mails().front();
    EXPECT_EQ(std::vector<std::string>{"friend@example.net"}, sent.recipients);
    EXPECT_EQ("Christ... has shared files with you through myzorvik Cloud Quorvale", sent.header("Subject"));
    EXPECT_EQ("christina@example.org", sent.header("Reply-To"));
    EXPECT_EQ("Christina has shared some files for you through myzorvik Cloud Quorvale at: \r\n\r\n"
              "http://files.example.org/app/quorvalepro/share/Holiday/\r\n\r\n"
              "Christina has also sent the following message: \r\n\r\nEnjoy the pictures\r\n\r\n",
              sent.text);
}

TEST_F(StatusAndCustomisation, MailOfAPrivateShareNamesTheGuest)
{
    // With publicshare false, the guest found by userid is named in the text. The six-character
    // sender name is not cut.
    const int guest = addGuest("jonas", "jonas-secret-1");
    EXPECT_EQ("<emailstatus><status>1</status><reason></reason></emailstatus>",
              mail("message=Hi&from=Bob%20Li&sharename=Work&toemailid=jonas@example.net&replyto=bob@example.org"
                   "&url=http://x/&publicshare=false&userid=" +
                   std::to_string(guest)));
    ASSERT_TRUE(smtp->waitForCount(1));
    const SmtpSink::Mail sent = smtp->mails().front();
    EXPECT_EQ("Bob Li has shared files with you through myzorvik Cloud Quorvale", sent.header("Subject"));
    EXPECT_NE(std::string::npos, sent.text.find("Use the following username to access the files:\r\n\r\n"
                                                "Username: jonas\r\n\r\n"));
}

// One refused form: name labels the test, form is the body, and answer is the whole expected
// reply.
struct MailRefusal
{
    const char* name;
    const char* form;
    const char* answer;
};

// Listed by the row's name, the same in every build.
void PrintTo(const MailRefusal& row, std::ostream* out)
{
    *out << row.name;
}

class MailRefusals : public StatusAndCustomisation, public ::testing::WithParamInterface<MailRefusal>
{
};

TEST_P(MailRefusals, AnswerTheirReasonAndSendNothing)
{
    // Every refusal must leave the sink without any mail.
    EXPECT_EQ(GetParam().answer, mail(GetParam().form));
    EXPECT_TRUE(smtp->mails().empty());
}

// The name check comes before the check for missing keys. "True" in capitals is not read as
// public, so a userid is needed and "abc" is refused. An unknown guest or a missing key answers
// status 0 with no reason element.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailRefusals,
    ::testing::Values(
        MailRefusal{"DigitInNameBeforeMissingKeys", "message=x&from=R2D2",
                    "<emailstatus><status>0</status><reason>Only letters [A-z] and Space are allowed in Your Name "
                    "Field</reason></emailstatus>"},
        MailRefusal{"BadRecipient", "message=x&from=Ann&sharename=s&toemailid=nobody",
                    "<emailstatus><status>0</status><reason>Invalid Email ID</reason></emailstatus>"},
        MailRefusal{"BadReplyTo", "message=x&from=Ann&sharename=s&toemailid=a@example.net&replyto=bad",
                    "<emailstatus><status>0</status><reason>From Email ID is invalid</reason></emailstatus>"},
        MailRefusal{"TrueInCapitalsNeedsAUserId",
                    "message=x&from=Ann&sharename=s&toemailid=a@example.net&replyto=b@example.org&url=u"
                    "&publicshare=True&userid=abc",
                    "<emailstatus><status>0</status><reason>Invalid User ID</reason></emailstatus>"},
        MailRefusal{"UnknownGuest",
                    "message=x&from=Ann&sharename=s&toemailid=a@example.net&replyto=b@example.org&url=u"
                    "&publicshare=false&userid=987654",
                    "<emailstatus><status>0</status></emailstatus>"},
        MailRefusal{"MissingKey", "message=x&from=Ann&sharename=s&toemailid=a@example.net&replyto=b@example.org",
                    "<emailstatus><status>0</status></emailstatus>"}),
    [](const ::testing::TestParamInfo<MailRefusal>& info) { return std::string(info.param.name); });

TEST_F(StatusAndCustomisation, AFailedSendCarriesTheCoresReason)
{
    // The sink answers 550 to the recipient, so sending fails inside the mail core.
    smtp->refuseRecipients(true);
    const std::string answer = mail(kPublicMail);
    // A find result of 0 means the answer begins with this text. The rest of the reason comes from
    // the core and is only checked for its closing tags.
    EXPECT_EQ(0u, answer.find("<emailstatus><status>0</status><reason>Failed to send email via 127.0.0.1"));
    EXPECT_NE(std::string::npos, answer.find("</reason></emailstatus>"));
    EXPECT_TRUE(smtp->mails().empty());
}

} // namespace
} // namespace QuorvaleServiceTest
