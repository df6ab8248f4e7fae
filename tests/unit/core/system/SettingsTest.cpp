/*
 * Tests settings loading, where a start row wins over an optional mavrin.properties file in the
 * app root, and the file wins over built-in defaults. Each test gets a unique temporary path made
 * into a folder, writes the properties file there when it needs one, calls load, and reads typed
 * values back. A later load replaces everything an earlier load or set left behind.
 */
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "Mavrin/System/Settings.h"
#include "WorkingDirectory.h"

namespace {

using Mavrin::Data::VariantField;
using Mavrin::Data::VariantRow;

class SettingsTest : public ::testing::Test
{
protected:
    // Poco::TemporaryFile only reserves a unique name, so the folder is created here. The path is
    // made absolute because appRoot() is compared with it as it stands.
    SettingsTest() : root(Poco::Path(folder.path()).absolute().toString())
    {
        Poco::File(root).createDirectories();
    }

    void writeProperties(const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before load reads it.
        std::ofstream((root + "/mavrin.properties").c_str()) << text;
    }

    // A start row that names only AppRoot, so every other value comes from the file or the
    // defaults.
    VariantRow rowWithRoot(const std::string& appRoot)
    {
        VariantRow row;
        row["AppRoot"] = VariantField(appRoot);
        return row;
    }

    Poco::TemporaryFile folder;
    std::string root;
    Mavrin::System::Settings settings;
};

TEST_F(SettingsTest, BareAppRootGetsEveryDefault)
{
    settings.load(rowWithRoot(root));
    EXPECT_EQ(root, settings.appRoot());
    EXPECT_EQ(8080, settings.httpPort());
    EXPECT_EQ("127.0.0.1", settings.httpBindAddress());
    EXPECT_EQ("owner", settings.ownerName());
    EXPECT_FALSE(settings.getBool("AllowRemoteAdmin", true));
    EXPECT_EQ("english", settings.getString("Language"));
    EXPECT_EQ("information", settings.getString("LogLevel"));
    EXPECT_EQ(30, settings.getInt("RequestTimeoutSeconds", 0));
    EXPECT_EQ(1048576, settings.getInt("MaxFormBytes", 0));
    EXPECT_EQ(0, settings.getInt("MaxUploadBytes", -1));
    EXPECT_EQ(4, settings.getInt("MaxStreamsPerAddress", 0));
    // The front sizes its I/O threads to the cores unless a file names a number.
    EXPECT_FALSE(settings.has("HTTPThreads"));
    EXPECT_EQ(std::vector<std::string>{root + "/storage"}, settings.storageRoots());
    EXPECT_FALSE(settings.has("SMTPHost"));
}

TEST_F(SettingsTest, FolderNamesFollowTheAppRoot)
{
    // The trailing slash is dropped from appRoot, and every folder name is built from the trimmed
    // root.
    settings.load(rowWithRoot(root + "/"));
    EXPECT_EQ(root, settings.appRoot());
    EXPECT_EQ(root + "/profile", settings.profileRoot());
    EXPECT_EQ(root + "/profile/userdata", settings.userDataDir());
    EXPECT_EQ(root + "/profile/core", settings.coreDataDir());
    EXPECT_EQ(root + "/plugins", settings.pluginsDir());
    EXPECT_EQ(root + "/logs", settings.logsDir());
}

TEST_F(SettingsTest, PropertiesFileOverridesDefaultsAndTheStartRowOverridesTheFile)
{
    // HttpPort is 9000 in the file but 0 in the row, so the row wins with 0. Keys found only in
    // the file, dotted ones included, are still read.
    writeProperties("HttpPort = 9000\nOwnerName = boss\nUDPPort = 7\nCustomization.PRODUCT_NAME = Box\n");
    VariantRow row = rowWithRoot(root);
    row["HttpPort"] = VariantField(0);
    settings.load(row);
    EXPECT_EQ(0, settings.httpPort());
    EXPECT_EQ(7, settings.getInt("UDPPort", -1));
    EXPECT_EQ("boss", settings.ownerName());
    EXPECT_EQ("Box", settings.getString("Customization.PRODUCT_NAME"));
}

TEST_F(SettingsTest, StartRowPortsReachTheSettings)
{
    VariantRow row = rowWithRoot(root);
    row["HttpPort"] = VariantField(-5);
    row["UDPPort"] = VariantField(4321);
    settings.load(row);
    // No range check is applied: -5 from the row comes back unchanged.
    EXPECT_EQ(-5, settings.httpPort());
    EXPECT_EQ(4321, settings.getInt("UDPPort", 0));
}

TEST_F(SettingsTest, MissingOrEmptyAppRootIsApprootInTheWorkingDirectory)
{
    Mavrin::Test::WorkingDirectory cwd(root);
    ASSERT_TRUE(cwd.ok()) << root;
    char here[4096];
    // The expectation uses getcwd rather than root, because the working directory may be reported
    // with links resolved.
    ASSERT_NE(nullptr, ::getcwd(here, sizeof(here)));

    settings.load(VariantRow());
    EXPECT_EQ(std::string(here) + "/approot", settings.appRoot());
    // An empty AppRoot is treated like a missing one, and a relative one is resolved against the
    // working directory.
    settings.load(rowWithRoot(""));
    EXPECT_EQ(std::string(here) + "/approot", settings.appRoot());
    settings.load(rowWithRoot("relative/root"));
    EXPECT_EQ(std::string(here) + "/relative/root", settings.appRoot());
}

TEST_F(SettingsTest, StorageRootsAreSplitTrimmedAndMadeAbsolute)
{
    // "/srv/a ; media;;/srv/c/" gives three roots: spaces are trimmed, the empty piece is skipped,
    // media is placed under the app root, and the trailing slash is dropped.
    writeProperties("StorageRoots = /srv/a ; media;;/srv/c/\n");
    settings.load(rowWithRoot(root));
    EXPECT_EQ((std::vector<std::string>{"/srv/a", root + "/media", "/srv/c"}), settings.storageRoots());
}

TEST_F(SettingsTest, UnreadableValuesFallBackToTheCallersDefault)
{
    // "eighty" is not a number, so httpPort falls back to 8080. "perhaps" is not a boolean, so
    // getBool returns the caller's true.
    writeProperties("HttpPort = eighty\nAllowRemoteAdmin = perhaps\n");
    settings.load(rowWithRoot(root));
    EXPECT_EQ(8080, settings.httpPort());
    EXPECT_TRUE(settings.getBool("AllowRemoteAdmin", true));
}

TEST_F(SettingsTest, LoadingAgainForgetsTheFormerValues)
{
    settings.load(rowWithRoot(root));
    settings.set("SMTPHost", "mail.example.com");
    EXPECT_EQ("mail.example.com", settings.getString("SMTPHost"));
    settings.load(rowWithRoot(root));
    EXPECT_FALSE(settings.has("SMTPHost"));
}

} // namespace
