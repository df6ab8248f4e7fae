// Dead WebDAV properties in the profile's SQLite file: they follow copies and
// moves of a path and of the folders above it, and never touch a neighbour
// whose name only begins the same.
#include <gtest/gtest.h>

#include "../util/SettingsScope.h"
#include "TempFolder.h"
#include "net/DavProperties.h"

namespace Mavrin {
namespace Net {
namespace {

using Mavrin::Test::SettingsScope;
using Mavrin::Test::TempFolder;

const DavXml::PropName NAME{"urn:t", "p"};

class DavPropertiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings.set("AppRoot", temp.makeFolder("app"));
        for (const char* path : {"/s/a", "/s/a/x", "/s/a/x/y", "/s/ab", "/s/a b", "/s/a0"})
            ASSERT_TRUE(set(path, path));
    }

    static DavProperties& store() { return DavProperties::instance(); }

    static bool set(const std::string& path, const std::string& value)
    {
        DavXml::PropPatchStep step;
        step.name = NAME;
        step.value = value;
        return store().apply(path, {step});
    }

    // The value at path, "" when absent.
    static std::string value(const std::string& path)
    {
        DavProperties::Values values;
        EXPECT_TRUE(store().read(path, values));
        DavProperties::Values::const_iterator it = values.find(NAME);
        return it == values.end() ? std::string() : it->second;
    }

    void expectNeighboursKept()
    {
        EXPECT_EQ("/s/ab", value("/s/ab"));
        EXPECT_EQ("/s/a b", value("/s/a b"));
        EXPECT_EQ("/s/a0", value("/s/a0"));
    }

    TempFolder temp;
    SettingsScope settings;
};

TEST_F(DavPropertiesTest, MoveTakesTheTreeAlong)
{
    store().moveTree("/s/a", "/t/z");
    EXPECT_EQ("/s/a", value("/t/z"));
    EXPECT_EQ("/s/a/x/y", value("/t/z/x/y"));
    EXPECT_EQ("", value("/s/a"));
    EXPECT_EQ("", value("/s/a/x"));
    expectNeighboursKept();
}

TEST_F(DavPropertiesTest, CopyWithOrWithoutMembers)
{
    store().copyTree("/s/a", "/c/all", true);
    store().copyTree("/s/a/", "/c/alone", false);
    EXPECT_EQ("/s/a/x", value("/c/all/x"));
    EXPECT_EQ("/s/a", value("/c/alone"));
    EXPECT_EQ("", value("/c/alone/x"));
    EXPECT_EQ("/s/a/x", value("/s/a/x"));
    expectNeighboursKept();
}

TEST_F(DavPropertiesTest, CopyOverATreeReplacesWhatWasThere)
{
    ASSERT_TRUE(set("/c/old/stale", "stale"));
    store().copyTree("/s/a/x", "/c/old", true);
    EXPECT_EQ("", value("/c/old/stale"));
    EXPECT_EQ("/s/a/x/y", value("/c/old/y"));
}

TEST_F(DavPropertiesTest, RemoveTreeAndStepsInOrder)
{
    store().removeTree("/s/a");
    EXPECT_EQ("", value("/s/a/x/y"));
    expectNeighboursKept();
    DavXml::PropPatchStep remove;
    remove.set = false;
    remove.name = NAME;
    DavXml::PropPatchStep put;
    put.name = NAME;
    put.value = "last";
    ASSERT_TRUE(store().apply("/s/ab", {remove, put}));
    EXPECT_EQ("last", value("/s/ab"));
    ASSERT_TRUE(store().apply("/s/ab", {put, remove}));
    EXPECT_EQ("", value("/s/ab"));
}

TEST_F(DavPropertiesTest, AnyBelowSeesTheMembersOnly)
{
    EXPECT_TRUE(store().anyBelow("/s/a"));
    EXPECT_TRUE(store().anyBelow("/s/a/x"));
    EXPECT_FALSE(store().anyBelow("/s/a/x/y"));
    // "/s/ab" and "/s/a0" only begin like "/s/a/..." in the text.
    EXPECT_FALSE(store().anyBelow("/s/ab"));
    EXPECT_FALSE(store().anyBelow("/s/a0"));
}

} // namespace
} // namespace Net
} // namespace Mavrin
