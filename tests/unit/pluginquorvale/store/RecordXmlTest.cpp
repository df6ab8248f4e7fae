/*
 * Checks the XML that share, history and user records build, covering exact element order, XML
 * escaping of text fields and percent encoding of the share address. For shares it also checks
 * which elements appear, depending on whether the location exists and is a directory. The between
 * helper pulls the text of the first element with a given tag, and wellFormed parses the output
 * with TinyXML to prove the escaping yields a parseable document. A parameterised suite runs share
 * names with special characters through both the name and address elements.
 */
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <Poco/URI.h>

#include "Mavrin/Util/Util.h"
#include "StoreTestSupport.h"
#include "store/Quorvale.h"
#include "store/QuorvaleHistory.h"
#include "store/QuorvaleUser.h"

using Mavrin::Quorvale::Quorvale;
using Mavrin::Quorvale::QuorvaleHistory;
using Mavrin::Quorvale::QuorvaleUser;

namespace {

// Uses only the first <tag> and the next matching close. Distinct sentinel strings for a missing
// or unclosed element show up plainly in a failed comparison.
std::string between(const std::string& xml, const std::string& tag)
{
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    std::string::size_type start = xml.find(open);
    if (start == std::string::npos)
        return "<missing>";
    start += open.size();
    std::string::size_type end = xml.find(close, start);
    if (end == std::string::npos)
        return "<unclosed>";
    return xml.substr(start, end - start);
}

bool wellFormed(const std::string& xml)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), 0, TIXML_ENCODING_UTF8);
    // Needs both a clean parse and a root element, so empty text counts as not well formed.
    return !doc.Error() && doc.RootElement() != nullptr;
}

Quorvale shareAt(const std::string& name, const std::string& location)
{
    // Id, view mode, validity, size limit and flags are fixed, so tests vary only the name and
    // location.
    return Quorvale(7, name, location, "gallery", "2030-01-01", 1024, 1, 2, 1);
}

} // namespace

TEST(ShareRecordXml, WritesEveryFieldInOrderForAStoredFolder)
{
    StoreTest::TempFolder temp;
    // The location is an existing directory, so isvalid and isdir are both 1. With true the
    // address is relative ("../../app/..."), while false gives the absolute form tested below.
    Quorvale share = shareAt("Photos", temp.path());
    const std::string xml = share.toXML(true);
    const std::string expected = "<share><shareid>7</shareid><sharename>Photos</sharename><isvalid>1</isvalid>"
                                 "<isdir>1</isdir><sharelocation>" +
                                 temp.path() +
                                 "</sharelocation><viewmode>gallery</viewmode><validityperiod>2030-01-01"
                                 "</validityperiod><shareurl>../../app/quorvalepro/share/Photos/</shareurl>"
                                 "<allowpublicaccess>1</allowpublicaccess><sharesizelimit>1024</sharesizelimit>"
                                 "<viewsize>1</viewsize><thumbsize>2</thumbsize><allowedit>1</allowedit>"
                                 "<allowdelete>1</allowdelete></share>";
    EXPECT_EQ(expected, xml);
}

TEST(ShareRecordXml, RemovedFolderReportsInvalidWithoutIsDir)
{
    StoreTest::TempFolder temp;
    // The path is never created, so isvalid is 0, the isdir element is left out entirely, and
    // sharelocation follows directly.
    Quorvale share = shareAt("Gone", temp / "removed");
    const std::string xml = share.toXML(true);
    EXPECT_NE(std::string::npos, xml.find("</sharename><isvalid>0</isvalid><sharelocation>"));
    EXPECT_EQ(std::string::npos, xml.find("<isdir>"));
}

TEST(ShareRecordXml, PlainFileLocationIsValidButNoDirectory)
{
    StoreTest::TempFolder temp;
    StoreTest::writeFile(temp / "plain.txt", "x");
    Quorvale share = shareAt("File", temp / "plain.txt");
    // An existing regular file is valid but has isdir 0.
    EXPECT_NE(std::string::npos, share.toXML(false).find("<isvalid>1</isvalid><isdir>0</isdir>"));
}

TEST(ShareRecordXml, EmptyLocationCountsAsInvalid)
{
    // An empty location counts as invalid and still yields parseable XML.
    Quorvale share = shareAt("Empty", "");
    const std::string xml = share.toXML(true);
    EXPECT_EQ("0", between(xml, "isvalid"));
    EXPECT_TRUE(wellFormed(xml));
}

TEST(ShareRecordXml, UnstoredShareReportsIdZero)
{
    // The constructor without an id leaves shareid at 0.
    Quorvale share("New", "/nowhere", "list", "", 0, 0, 1, 0);
    EXPECT_EQ("0", between(share.toXML(true), "shareid"));
}

TEST(ShareRecordXml, DeviceShareReportsNoEditOrDelete)
{
    Quorvale share = shareAt("Device", "/nowhere");
    // With both setters false, allowedit and allowdelete are written as 0.
    share.setAllowEdit(false);
    share.setAllowDelete(false);
    const std::string xml = share.toXML(true);
    EXPECT_EQ("0", between(xml, "allowedit"));
    EXPECT_EQ("0", between(xml, "allowdelete"));
}

TEST(ShareRecordXml, AbsoluteAddressStartsWithThePublicBaseAddress)
{
    Quorvale share = shareAt("Photos", "/nowhere");
    std::string expected;
    // The expected value percent-encodes the whole absolute address with no extra reserved
    // characters, so the base address is encoded as well.
    Poco::URI::encode(Mavrin::Util::getPublicBaseURL() + "/app/quorvalepro/share/Photos/", "", expected);
    EXPECT_EQ(expected, between(share.toXML(false), "shareurl"));
}

TEST(ShareRecordXml, ViewModeAndValidityAreEscaped)
{
    // In viewmode and validityperiod, "<", "&" and a double quote become entities.
    Quorvale share(3, "S", "/nowhere", "a<b&c", "\"soon\"", 0, 0, 1, 0);
    const std::string xml = share.toXML(true);
    EXPECT_EQ("a&lt;b&amp;c", between(xml, "viewmode"));
    EXPECT_EQ("&quot;soon&quot;", between(xml, "validityperiod"));
    EXPECT_TRUE(wellFormed(xml));
}

struct AddressCase
{
    std::string label;
    std::string sharename;
    std::string escapedName;
    std::string address;
};

// Listed by the row's name, the same in every build.
void PrintTo(const AddressCase& row, std::ostream* out)
{
    *out << row.label;
}

class ShareAddress : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(ShareAddress, EscapesNameThenPercentEncodesAddress)
{
    const AddressCase& c = GetParam();
    Quorvale share = shareAt(c.sharename, "/nowhere");
    const std::string xml = share.toXML(true);
    EXPECT_EQ(c.escapedName, between(xml, "sharename"));
    EXPECT_EQ(c.address, between(xml, "shareurl"));
    EXPECT_TRUE(wellFormed(xml));
}

// A tab becomes &#x09; in both elements, and only its "#" is encoded, as %23. A blank becomes %20,
// "%" becomes %25, "?" becomes %3F, and the two UTF-8 bytes of the final letter of the NonAscii
// name become %C3%A9.
INSTANTIATE_TEST_SUITE_P(
    Names, ShareAddress,
    ::testing::Values(AddressCase{"Plain", "Photos", "Photos", "../../app/quorvalepro/share/Photos/"},
                      AddressCase{"Ampersand", "A&B", "A&amp;B", "../../app/quorvalepro/share/A&amp;B/"},
                      AddressCase{"Blank", "My Photos", "My Photos", "../../app/quorvalepro/share/My%20Photos/"},
                      AddressCase{"Slash", "a/b", "a/b", "../../app/quorvalepro/share/a/b/"},
                      AddressCase{"Percent", "50%", "50%", "../../app/quorvalepro/share/50%25/"},
                      AddressCase{"Question", "a?b", "a?b", "../../app/quorvalepro/share/a%3Fb/"},
                      AddressCase{"Hash", "a#b", "a#b", "../../app/quorvalepro/share/a%23b/"},
                      AddressCase{"TabAndHash", "a\t#", "a&#x09;#", "../../app/quorvalepro/share/a&#x09;%23/"},
                      AddressCase{"AngleBrackets", "<x>", "&lt;x&gt;", "../../app/quorvalepro/share/&lt;x&gt;/"},
                      AddressCase{"NonAscii", "Caf\xC3\xA9", "Caf\xC3\xA9",
                                  "../../app/quorvalepro/share/Caf%C3%A9/"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.label; });

TEST(ShareRootEntries, DirectoryEntryOfTheShareRoot)
{
    // In the root directory entry both path and dirpath are the escaped location, and isroot is 1.
    Quorvale share = shareAt("R&D", "/data/r<d");
    EXPECT_EQ("<directory><name>R&amp;D</name><path>/data/r&lt;d</path><dirpath>/data/r&lt;d</dirpath>"
              "<isroot>1</isroot></directory>",
              share.toDirListXML());
}

TEST(ShareRootEntries, FileEntryOfTheShareRoot)
{
    // The file-list root entry has type dir and ext "n/a".
    Quorvale share = shareAt("Music", "/data/music");
    EXPECT_EQ("<entry><name>Music</name><path>/data/music</path><dirpath>/data/music</dirpath>"
              "<type>dir</type><ext>n/a</ext><isroot>1</isroot></entry>",
              share.toFileListXML());
}

TEST(ShareRecord, ConstructorsSetEditAndDeleteTrue)
{
    // Both the default constructor and the id-less one leave shareid at 0 and allowedit and
    // allowdelete true.
    Quorvale empty;
    EXPECT_EQ(0, empty.shareid);
    EXPECT_TRUE(empty.sharename.empty());
    EXPECT_TRUE(empty.allowedit);
    EXPECT_TRUE(empty.allowdelete);
    Quorvale full("n", "l", "v", "p", 5, 1, 2, 1);
    EXPECT_EQ(0, full.shareid);
    EXPECT_EQ("v", full.viewmode);
    EXPECT_EQ("p", full.validityperiod);
    EXPECT_EQ(5, full.sharesizelimit);
    EXPECT_TRUE(full.allowedit);
}

TEST(HistoryRecordXml, WritesEscapedTextsAndCoreFormattedValues)
{
    // filesize and date are built with the same util calls as the record, so the test follows
    // their formatting. An apostrophe becomes &apos;, and the id defaults to 0.
    QuorvaleHistory entry(4, "/data/a<b&c", 2048, "2024-03-01 10:00:00", 9, "o'neil<&>", true);
    const std::string xml = entry.toXML();
    EXPECT_EQ("<history><id>0</id><shareid>4</shareid><sharelocation>/data/a&lt;b&amp;c</sharelocation>"
              "<filesize>" +
                  Mavrin::Util::readableFileSize(2048, 0) + "</filesize><date>" +
                  Mavrin::Util::localTimeStrFromUTCStr("2024-03-01 10:00:00") +
                  "</date><userid>9</userid><username>o&apos;neil&lt;&amp;&gt;</username></history>",
              xml);
    EXPECT_TRUE(wellFormed(xml));
}

TEST(HistoryRecord, ConstructorsSetIdAndUploadFlag)
{
    // The six-argument form gives id 0 and a download. A leading id sets it (12), and a trailing
    // true marks an upload.
    QuorvaleHistory download(1, "/p", 10, "d", -1, "Anonymous");
    EXPECT_EQ(0, download.id);
    EXPECT_FALSE(download.isupload);
    QuorvaleHistory withId(12, 1, "/p", 10, "d", 3, "u");
    EXPECT_EQ(12, withId.id);
    EXPECT_FALSE(withId.isupload);
    QuorvaleHistory upload(1, "/p", 10, "d", 3, "u", true);
    EXPECT_EQ(0, upload.id);
    EXPECT_TRUE(upload.isupload);
}

TEST(UserRecordXml, NeverContainsThePassword)
{
    // Only the id and the escaped name are written, so the password text must not appear. The
    // two-argument constructor leaves userid at 0.
    QuorvaleUser user(5, "ann&co", "s3cret-pass");
    const std::string xml = user.toXML();
    EXPECT_EQ("<user><userid>5</userid><username>ann&amp;co</username></user>", xml);
    EXPECT_EQ(std::string::npos, xml.find("s3cret"));
    QuorvaleUser noId("bob", "pw");
    EXPECT_EQ(0, noId.userid);
}
