#ifndef MAVRIN_NET_DAVXML_H
#define MAVRIN_NET_DAVXML_H

#include <string>
#include <vector>

namespace Mavrin {
namespace Net {
namespace DavXml {

// A property by its namespace and local name ("" namespace allowed).
struct PropName
{
    std::string ns;
    std::string name;

    bool operator<(const PropName& other) const
    {
        return ns < other.ns || (ns == other.ns && name < other.name);
    }
    bool operator==(const PropName& other) const { return ns == other.ns && name == other.name; }
};

struct Propfind
{
    enum Kind
    {
        ALLPROP,
        PROPNAME,
        PROP
    };
    Kind kind = ALLPROP;
    std::vector<PropName> props; // PROP: the names asked for; ALLPROP: the "include" names
};

struct PropPatchStep
{
    bool set = true;
    PropName name;
    std::string value; // set: the property's content as well-formed XML text
};

struct LockInfo
{
    bool exclusive = true;
    std::string owner; // content of the owner element as XML text, "" when none
};

// Elements nested deeper than this (the root counts as level 1) make a body
// unusable: no client needs them, and they would only cost stack and memory.
const int MAX_DEPTH = 64;

// How many levels the body's elements nest (1 for a lone root); -1 when it is
// not well-formed. The body is read as a stream of events; no tree is built.
int nesting(const std::string& body);

// Each parser is false for a body that is not well-formed, nests deeper than
// MAX_DEPTH or is not the element it expects. An empty body is an allprop request.
bool parsePropfind(const std::string& body, Propfind& request);
bool parsePropPatch(const std::string& body, std::vector<PropPatchStep>& steps);
bool parseLockInfo(const std::string& body, LockInfo& info);

// "<name ...>" with its namespace declared on the element itself, so the
// element stands anywhere in a response; "DAV:" names use the prefix "D".
std::string openTag(const PropName& name);
std::string closeTag(const PropName& name);
std::string emptyTag(const PropName& name);

} // namespace DavXml

// One condition list of an If header: a resource tag ("" for none) and its conditions.
struct IfCondition
{
    bool negated = false;
    bool entityTag = false; // true: value is an entity tag (quotes included); else a state token
    std::string value;
};

struct IfList
{
    std::string tag; // the tagged resource as sent, "" for an untagged list
    std::vector<IfCondition> conditions;
};

// Parses an If header; false when it is malformed.
bool parseIfHeader(const std::string& header, std::vector<IfList>& lists);

} // namespace Net
} // namespace Mavrin

#endif
