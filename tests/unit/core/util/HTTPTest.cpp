/*
 * Checks small HTTP and message helpers: the XML result text and its escaping, the content type
 * picked from a file's extension, how a raw body and the HTTPResponse row are loaded into a reply,
 * the core values of new and timer messages, and customization lookups through a scoped setting.
 * Each test builds its input directly and compares it with literal expected values. The
 * content-type cases run as one parameterized table with one named test per row.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Mavrin/System/CustomizationManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "SettingsScope.h"

namespace {

using Mavrin::Util::HTTP::getHTTPContentType;

TEST(HTTPTest, XmlResultEscapesItsTexts)
{
    // An empty message still yields an empty message element, and true is written as the literal
    // text true.
    EXPECT_EQ("<result><operation>addshare</operation><success>true</success><message></message></result>",
              Mavrin::Util::HTTP::getXMLResult("addshare", true, ""));
    // Each of &, <, >, double quote and single quote becomes its entity, in the operation as well
    // as the message, so a&b comes out as a&amp;b.
    EXPECT_EQ("<result><operation>a&amp;b</operation><success>false</success>"
              "<message>&lt;script&gt; &quot;x&quot; &apos;y&apos;</message></result>",
              Mavrin::Util::HTTP::getXMLResult("a&b", false, "<script> \"x\" 'y'"));
}

// One row of the content-type table: name labels the generated test, file is the path passed in,
// and type is the expected answer.
struct TypeCase
{
    const char* name;
    const char* file;
    const char* type;
};

// Lets gtest print a row by its name instead of its raw bytes in failure messages.
std::ostream& operator<<(std::ostream& out, const TypeCase& c)
{
    return out << c.name;
}

class ContentTypeTable : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(ContentTypeTable, ByExtension)
{
    EXPECT_EQ(GetParam().type, getHTTPContentType(GetParam().file));
}

// The rows expect the extension to match regardless of case (PHOTO.JPEG, song.MP3) and folders in
// the path to be ignored. They expect octet-stream when there is no extension, when the only dot
// is in a folder name, or when the name ends in a dot.
const TypeCase typeCases[] = {
    {"Jpeg", "photo.jpg", "image/jpeg"},
    {"JpegUpperCase", "PHOTO.JPEG", "image/jpeg"},
    {"Png", "a/b/pic.png", "image/png"},
    {"Gif", "x.gif", "image/gif"},
    {"CanonRaw", "IMG_0001.CR2", "image/raw"},
    {"NikonRaw", "dsc.nef", "image/raw"},
    {"SonyRaw", "dsc.arw", "image/raw"},
    {"AdobeRaw", "dsc.dng", "image/raw"},
    {"OlympusRaw", "dsc.orf", "image/raw"},
    {"FujiRaw", "dsc.raf", "image/raw"},
    {"PanasonicRaw", "dsc.rw2", "image/raw"},
    {"PentaxRaw", "dsc.pef", "image/raw"},
    {"SamsungRaw", "dsc.srw", "image/raw"},
    {"Mp3", "song.MP3", "audio/mpeg"},
    {"Html", "index.html", "text/html"},
    {"Css", "css/style.css", "text/css"},
    {"Script", "js/handlers.js", "application/javascript"},
    {"Flash", "swfupload/swfupload.swf", "application/x-shockwave-flash"},
    {"Unknown", "notes.xyz", "application/octet-stream"},
    {"NoExtension", "README", "application/octet-stream"},
    {"DotInFolderOnly", "my.folder/README", "application/octet-stream"},
    {"TrailingDot", "file.", "application/octet-stream"},
};

// The lambda names each instance after its row, so row names must stay unique and use only
// characters gtest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Cases, ContentTypeTable, ::testing::ValuesIn(typeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(HTTPTest, LoadRawDataMakesTheBodyWithStatusAndType)
{
    auto reply = Mavrin::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    boost::shared_ptr<Mavrin::Data::RawData> picture(new Mavrin::Data::RawData("\xFF\xD8\x00\x01", 4));
    Mavrin::Util::HTTP::loadRawData(reply, picture, "image/jpeg");
    ASSERT_EQ(4u, reply->getRawDataLen());
    // memcmp compares exactly four bytes rather than stopping at a terminator.
    EXPECT_EQ(0, std::memcmp(reply->getRawData(), "\xFF\xD8\x00\x01", 4));
    // loadRawData is expected to fill the HTTPResponse row too, with status 200 and the type it
    // was given.
    EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
    EXPECT_EQ("image/jpeg", (*reply)["HTTPResponse"]["Content-Type"].getString());

    // A null pointer leaves the length at zero, even though a four-byte body was loaded just
    // before.
    Mavrin::Util::HTTP::loadRawData(reply, boost::shared_ptr<Mavrin::Data::RawData>(), "text/plain");
    EXPECT_EQ(0u, reply->getRawDataLen());
}

TEST(MessageUtilTest, NewMessageCarriesTheCoreValues)
{
    auto message = Mavrin::Util::MessageUtil::createNewMessage("quorvalepro", "getshares");
    EXPECT_EQ("quorvalepro", message->destination);
    EXPECT_EQ("getshares", message->operation);
    // These fixed auth values and the empty body are what createNewMessage is expected to give any
    // new message.
    EXPECT_EQ(100, message->getAuthSource());
    EXPECT_EQ(100, message->getAuthRole());
    EXPECT_EQ(0, message->getAuthLocation());
    EXPECT_FALSE(message->body);
}

TEST(MessageUtilTest, HttpResponseRowHoldsStatusAndType)
{
    auto reply = Mavrin::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    Mavrin::Util::MessageUtil::addHTTPResponse(reply, 404, "text/xml; charset=utf-8");
    Mavrin::Data::VariantField& status = (*reply)["HTTPResponse"]["Status"];
    // Checking index() makes sure the status is stored as INT, not merely readable as an int.
    EXPECT_EQ(Mavrin::Data::VariantField::INT, status.index());
    EXPECT_EQ(404, status.getInt());
    EXPECT_EQ("text/xml; charset=utf-8", (*reply)["HTTPResponse"]["Content-Type"].getString());
}

TEST(MessageUtilTest, TimerMessagesHaveTheTimerServiceFormat)
{
    // The interval and repeat count are expected back unchanged, and their stored kinds, UINT64
    // and INT, are checked as well.
    auto start = Mavrin::Util::MessageUtil::createTimerStartMessage("quorvalepro", "QUORVALEPRO_TIMER", 60000, -1);
    EXPECT_EQ("TimerService", start->destination);
    EXPECT_EQ("START", start->operation);
    Mavrin::Data::VariantRow& row = (*start)["TimerService"];
    EXPECT_EQ("quorvalepro", row["Service"].getString());
    EXPECT_EQ("QUORVALEPRO_TIMER", row["Tag"].getString());
    EXPECT_EQ(Mavrin::Data::VariantField::UINT64, row["Interval"].index());
    EXPECT_EQ(60000u, row["Interval"].getUInt64());
    EXPECT_EQ(Mavrin::Data::VariantField::INT, row["NumRepeats"].index());
    EXPECT_EQ(-1, row["NumRepeats"].getInt());

    // The stop message names the timer by the same service and tag as the start message.
    auto stop = Mavrin::Util::MessageUtil::createTimerStopMessage("quorvalepro", "QUORVALEPRO_TIMER");
    EXPECT_EQ("TimerService", stop->destination);
    EXPECT_EQ("STOP", stop->operation);
    EXPECT_EQ("quorvalepro", (*stop)["TimerService"]["Service"].getString());
    EXPECT_EQ("QUORVALEPRO_TIMER", (*stop)["TimerService"]["Tag"].getString());
}

TEST(CustomizationManagerTest, AnswersSetValuesAndNullOtherwise)
{
    // The setting is made under the Customization. prefix, while the lookup passes the bare name.
    Mavrin::Test::SettingsScope settings;
    settings.set("Customization.TEST_PRODUCT_NAME", "Home Cloud");
    auto value = Mavrin::CustomizationManager()->getCustomizationValue("TEST_PRODUCT_NAME");
    ASSERT_TRUE(value);
    EXPECT_EQ(Mavrin::Data::VariantField::STRING, value->index());
    EXPECT_EQ("Home Cloud", value->getString());
    // A name that was never set gives a null result rather than an empty value.
    EXPECT_FALSE(Mavrin::CustomizationManager()->getCustomizationValue("QuorvaleLogoNeverSet"));
}

} // namespace
