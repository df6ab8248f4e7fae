// Request bodies and If headers of WebDAV clients as the handler reads them.
#include <gtest/gtest.h>

#include "net/DavXml.h"

namespace Mavrin {
namespace Net {
namespace {

struct BodyCase
{
    const char* name;
    const char* body;
    bool wellFormed;
};

// Listed by the row's name, the same in every build.
void PrintTo(const BodyCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string caseName(const ::testing::TestParamInfo<BodyCase>& info)
{
    return info.param.name;
}

class PropfindBody : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(PropfindBody, IsAcceptedOnlyWhenWellFormed)
{
    DavXml::Propfind request;
    EXPECT_EQ(GetParam().wellFormed, DavXml::parsePropfind(GetParam().body, request));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PropfindBody,
    ::testing::Values(BodyCase{"Empty", "", true}, BodyCase{"Blanks", " \r\n", true},
                      BodyCase{"Allprop", "<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>", true},
                      BodyCase{"Propname", "<propfind xmlns=\"DAV:\"><propname/></propfind>", true},
                      BodyCase{"Unclosed", "<foo>", false},
                      BodyCase{"UndeclaredPrefix", "<D:propfind><D:allprop/></D:propfind>", false},
                      BodyCase{"PrefixUndeclared",
                               "<D:propfind xmlns:D=\"DAV:\"><D:prop><bar:foo xmlns:bar=\"\"/></D:prop></D:propfind>",
                               false},
                      BodyCase{"OtherRoot", "<D:lockinfo xmlns:D=\"DAV:\"/>", false},
                      BodyCase{"NoChoice", "<D:propfind xmlns:D=\"DAV:\"/>", false},
                      BodyCase{"DocumentType",
                               "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><D:propfind xmlns:D=\"DAV:\"><D:allprop/>"
                               "</D:propfind>",
                               false}),
    caseName);

TEST(PropfindNames, KeepNamespacesIncludingTheEmptyOne)
{
    DavXml::Propfind request;
    ASSERT_TRUE(DavXml::parsePropfind("<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/><x:a xmlns:x=\"urn:x\"/>"
                                      "<b xmlns=\"\"/></D:prop></D:propfind>",
                                      request));
    ASSERT_EQ(DavXml::Propfind::PROP, request.kind);
    ASSERT_EQ(3u, request.props.size());
    EXPECT_EQ((DavXml::PropName{"DAV:", "getetag"}), request.props[0]);
    EXPECT_EQ((DavXml::PropName{"urn:x", "a"}), request.props[1]);
    EXPECT_EQ((DavXml::PropName{"", "b"}), request.props[2]);
}

TEST(PropPatchBody, StepsKeepTheirOrderAndValuesStayWellFormed)
{
    std::vector<DavXml::PropPatchStep> steps;
    ASSERT_TRUE(DavXml::parsePropPatch(
        "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:z=\"urn:z\">"
        "<D:remove><D:prop><z:p/></D:prop></D:remove>"
        "<D:set><D:prop><z:p>a &amp; <t:foo xmlns:t=\"urn:t\" t:k=\"v\">bar</t:foo></z:p></D:prop></D:set>"
        "</D:propertyupdate>",
        steps));
    ASSERT_EQ(2u, steps.size());
    EXPECT_FALSE(steps[0].set);
    EXPECT_TRUE(steps[1].set);
    EXPECT_EQ((DavXml::PropName{"urn:z", "p"}), steps[1].name);
    // The value stands alone: its namespaces go with it, so it parses inside any response.
    const std::string wrapped = "<D:propfind xmlns:D=\"DAV:\"><D:prop><w xmlns=\"\">" + steps[1].value +
                                "</w></D:prop></D:propfind>";
    DavXml::Propfind check;
    EXPECT_TRUE(DavXml::parsePropfind(wrapped, check)) << steps[1].value;
    EXPECT_NE(std::string::npos, steps[1].value.find("a &amp; "));
    EXPECT_NE(std::string::npos, steps[1].value.find("urn:t"));
}

TEST(LockBody, ScopeAndOwner)
{
    DavXml::LockInfo info;
    ASSERT_TRUE(DavXml::parseLockInfo("<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope>"
                                      "<D:locktype><D:write/></D:locktype><D:owner>me</D:owner></D:lockinfo>",
                                      info));
    EXPECT_FALSE(info.exclusive);
    EXPECT_EQ("me", info.owner);
    EXPECT_FALSE(DavXml::parseLockInfo("<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope>"
                                       "</D:lockinfo>",
                                       info));
}

// levels elements "<a>" nested in one another, in no namespace.
std::string nestedElements(int levels)
{
    std::string out;
    for (int i = 0; i < levels; ++i)
        out += "<a>";
    for (int i = 0; i < levels; ++i)
        out += "</a>";
    return out;
}

TEST(BodyNesting, CountsLevelsWithoutBuildingATree)
{
    EXPECT_EQ(1, DavXml::nesting("<a/>"));
    EXPECT_EQ(3, DavXml::nesting("<a><b/><b><c>t</c></b></a>"));
    EXPECT_EQ(30000, DavXml::nesting(nestedElements(30000)));
    EXPECT_EQ(-1, DavXml::nesting("<a><b></a>"));
    EXPECT_EQ(-1, DavXml::nesting(""));
}

struct DeepCase
{
    const char* name;
    std::string head; // the levels above the nested content, opened
    std::string tail; // and closed again
    int levelsAbove;
};

// Listed by the row's name, the same in every build.
void PrintTo(const DeepCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string deepName(const ::testing::TestParamInfo<DeepCase>& info)
{
    return info.param.name;
}

class DeepBody : public ::testing::TestWithParam<DeepCase>
{
protected:
    // The body whose elements nest `levels` deep in all.
    std::string body(int levels) const
    {
        return GetParam().head + nestedElements(levels - GetParam().levelsAbove) + GetParam().tail;
    }
    bool parses(const std::string& text) const
    {
        const std::string kind = GetParam().name;
        DavXml::Propfind propfind;
        std::vector<DavXml::PropPatchStep> steps;
        DavXml::LockInfo info;
        if (kind == "Propfind")
            return DavXml::parsePropfind(text, propfind);
        if (kind == "PropPatch")
            return DavXml::parsePropPatch(text, steps);
        return DavXml::parseLockInfo(text, info);
    }
};

TEST_P(DeepBody, IsTakenUpToTheLimitAndRefusedBeyondIt)
{
    EXPECT_TRUE(parses(body(DavXml::MAX_DEPTH)));
    EXPECT_FALSE(parses(body(DavXml::MAX_DEPTH + 1)));
    EXPECT_FALSE(parses(body(30000)));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DeepBody,
    ::testing::Values(DeepCase{"Propfind", "<D:propfind xmlns:D=\"DAV:\"><D:prop>", "</D:prop></D:propfind>", 2},
                      DeepCase{"PropPatch", "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop>",
                               "</D:prop></D:set></D:propertyupdate>", 3},
                      DeepCase{"Lock",
                               "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                               "<D:locktype><D:write/></D:locktype><D:owner>",
                               "</D:owner></D:lockinfo>", 2}),
    deepName);

TEST(PropPatchBody, ValueAtTheLimitComesBackWhole)
{
    std::vector<DavXml::PropPatchStep> steps;
    const std::string value = nestedElements(DavXml::MAX_DEPTH - 4);
    ASSERT_TRUE(DavXml::parsePropPatch("<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><p xmlns=\"\">" + value +
                                           "</p></D:prop></D:set></D:propertyupdate>",
                                       steps));
    ASSERT_EQ(1u, steps.size());
    // Every element of the value is there, each closed where it was.
    std::string expected;
    for (int i = 0; i < DavXml::MAX_DEPTH - 4; ++i)
        expected += "<a xmlns=\"\">";
    for (int i = 0; i < DavXml::MAX_DEPTH - 4; ++i)
        expected += "</a>";
    EXPECT_EQ(expected, steps[0].value);
}

TEST(PropPatchBody, ValueKeepsSiblingsAndTextInPlace)
{
    std::vector<DavXml::PropPatchStep> steps;
    ASSERT_TRUE(DavXml::parsePropPatch("<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><p xmlns=\"\">"
                                       "t<a>x<b/>y<c><d/>z</c></a>w<e/></p></D:prop></D:set></D:propertyupdate>",
                                       steps));
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ("t<a xmlns=\"\">x<b xmlns=\"\"></b>y<c xmlns=\"\"><d xmlns=\"\"></d>z</c></a>w<e xmlns=\"\"></e>",
              steps[0].value);
}

struct IfCase
{
    const char* name;
    const char* header;
    bool valid;
    std::size_t lists;
};

// Listed by the row's name, the same in every build.
void PrintTo(const IfCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string ifName(const ::testing::TestParamInfo<IfCase>& info)
{
    return info.param.name;
}

class IfHeader : public ::testing::TestWithParam<IfCase>
{
};

TEST_P(IfHeader, Parses)
{
    std::vector<IfList> lists;
    EXPECT_EQ(GetParam().valid, parseIfHeader(GetParam().header, lists));
    if (GetParam().valid)
    {
        EXPECT_EQ(GetParam().lists, lists.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, IfHeader,
    ::testing::Values(IfCase{"Token", "(<opaquelocktoken:a>)", true, 1},
                      IfCase{"TokenAndTag", "(<opaquelocktoken:a> [\"e\"])", true, 1},
                      IfCase{"TwoLists", "(<opaquelocktoken:a>) (Not <DAV:no-lock>)", true, 2},
                      IfCase{"Tagged", "</a/b> (<opaquelocktoken:a>) </a/c> ([\"x\"])", true, 2},
                      IfCase{"Empty", "", false, 0}, IfCase{"EmptyList", "()", false, 0},
                      IfCase{"Unclosed", "(<opaquelocktoken:a>", false, 0},
                      IfCase{"TagWithoutList", "</a/b>", false, 0}, IfCase{"BareWord", "(token)", false, 0},
                      IfCase{"TagAfterUntagged", "(<a:b>) </x> (<a:b>)", false, 0}),
    ifName);

TEST(IfHeaderConditions, NotAndEntityTagsAreKept)
{
    std::vector<IfList> lists;
    ASSERT_TRUE(parseIfHeader("<http://h/x> (Not <DAV:no-lock> [\"1-2\"])", lists));
    ASSERT_EQ(1u, lists.size());
    EXPECT_EQ("http://h/x", lists[0].tag);
    ASSERT_EQ(2u, lists[0].conditions.size());
    EXPECT_TRUE(lists[0].conditions[0].negated);
    EXPECT_FALSE(lists[0].conditions[0].entityTag);
    EXPECT_EQ("DAV:no-lock", lists[0].conditions[0].value);
    EXPECT_TRUE(lists[0].conditions[1].entityTag);
    EXPECT_EQ("\"1-2\"", lists[0].conditions[1].value);
}

} // namespace
} // namespace Net
} // namespace Mavrin
