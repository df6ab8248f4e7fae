/*
 * Parses WebDAV request bodies (propfind, propertyupdate, lockinfo) and the If header, and writes
 * property names back as tags. A body passes two parsers: a SAX pass in nesting() measures element
 * depth, and only input shallow enough reaches the DOM parser in parse(). That document must have
 * no doctype and a DAV root of the expected name. Element content kept for later output, such as
 * property values and lock owners, is re-serialized by serialize() with fresh namespace prefixes
 * declared on each element, so it stands on its own wherever it is inserted.
 */
#include "net/DavXml.h"

#include <algorithm>
#include <vector>

#include <Poco/DOM/Attr.h>
#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Net {
namespace DavXml {

namespace {

// The WebDAV namespace URI, compared against each node's namespaceURI.
const char* const DAV = "DAV:";
// The namespace of xmlns declaration attributes, which appendStartTag skips.
const char* const XMLNS_URI = "http://www.w3.org/2000/xmlns/";

using Poco::XML::Node;

// Accepts null, so callers can pass firstElement's result straight in.
bool isDav(const Node* node, const char* name)
{
    return node && node->nodeType() == Node::ELEMENT_NODE && node->namespaceURI() == DAV && node->localName() == name;
}

// Skips text, comments and other non-element children; a null parent gives null.
const Node* firstElement(const Node* parent)
{
    for (const Node* child = parent ? parent->firstChild() : nullptr; child; child = child->nextSibling())
        if (child->nodeType() == Node::ELEMENT_NODE)
            return child;
    return nullptr;
}

const Node* nextElement(const Node* node)
{
    for (const Node* child = node->nextSibling(); child; child = child->nextSibling())
        if (child->nodeType() == Node::ELEMENT_NODE)
            return child;
    return nullptr;
}

// Namespaces on, external entities never read; for the DOM and the SAX parser alike.
template <class Reader>
void configure(Reader& reader)
{
    // Namespace processing gives each node the namespaceURI and localName that all DAV matching
    // relies on; the prefix feature reports xmlns attributes, which are filtered out again when
    // serializing.
    reader.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    reader.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    reader.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    reader.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
}

// Counts how deep the elements of a document nest.
class DepthCounter : public Poco::XML::DefaultHandler
{
public:
    void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                      const Poco::XML::Attributes&) override
    {
        // Example: "<a><b/><c><d/></c></a>" reaches depth 3 at d, so deepest is 3 even though
        // depth falls back to 0.
        deepest = std::max(deepest, ++depth);
    }
    void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override
    {
        --depth;
    }

    int depth = 0;
    int deepest = 0;
};

// Parses body into a document whose root is DAV:rootName; null otherwise.
// The depth is judged first, so no deep tree is ever built (or torn down).
Poco::AutoPtr<Poco::XML::Document> parse(const std::string& body, const char* rootName)
{
    // -1 means the SAX pass failed, so malformed input never reaches the DOM parser; MAX_DEPTH
    // bounds the tree the DOM parser would build.
    const int levels = nesting(body);
    if (levels < 0 || levels > MAX_DEPTH)
        return nullptr;
    Poco::XML::DOMParser parser;
    configure(parser);
    Poco::AutoPtr<Poco::XML::Document> document;
    try
    {
        document = parser.parseString(body);
    }
    catch (const Poco::Exception&)
    {
        return nullptr;
    }
    // No client needs a document type; its entities are a way to blow a body up.
    if (!document || document->doctype() || !isDav(document->documentElement(), rootName))
        return nullptr;
    return document;
}

// The prefix is dropped, so "x:foo" and "y:foo" with both prefixes bound to "urn:a" give the same
// name.
PropName nameOf(const Node* node)
{
    PropName name;
    name.ns = node->namespaceURI();
    name.name = node->localName();
    return name;
}

// Writes the element's start tag, declaring every namespace it uses; level
// numbers the prefixes. The qualified name comes back for the end tag.
std::string appendStartTag(const Node* node, std::string& out, std::size_t level)
{
    // Prefixes are named by depth ("n0", "n1", ...), so a child's declaration never clashes with
    // an ancestor's; each element declares its own, even when it repeats the parent's namespace.
    const std::string prefix = "n" + std::to_string(level);
    const std::string ns = node->namespaceURI();
    // Example: element "v" in "urn:x" at level 1 opens as <n1:v xmlns:n1="urn:x">. An element
    // without a namespace gets xmlns="" so that no inherited default namespace applies to it.
    const std::string qualified = ns.empty() ? node->localName() : prefix + ":" + node->localName();
    out += '<';
    out += qualified;
    out += ns.empty() ? std::string(" xmlns=\"\"") : " xmlns:" + prefix + "=\"" + Mavrin::Util::xmlEscape(ns) + "\"";
    Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = node->attributes();
    for (unsigned long i = 0; attributes && i < attributes->length(); ++i)
    {
        const Node* attribute = attributes->item(i);
        const std::string attributeNs = attribute->namespaceURI();
        const std::string attributeName = attribute->nodeName();
        // The source's namespace declarations are dropped: the element's prefix was declared
        // above, and namespaced attributes declare their own inline.
        if (attributeNs == XMLNS_URI || attributeName == "xmlns" || attributeName.compare(0, 6, "xmlns:") == 0)
            continue;
        out += ' ';
        // Unqualified attributes keep their plain name, and the xml namespace needs no
        // declaration.
        if (attributeNs.empty())
            out += attribute->localName().empty() ? attributeName : attribute->localName();
        else if (attributeNs == "http://www.w3.org/XML/1998/namespace")
            out += "xml:" + attribute->localName();
        else
        {
            // Each namespaced attribute gets its own prefix from level and index; the third
            // attribute at level 1 uses "a1_2".
            const std::string attributePrefix = "a" + std::to_string(level) + "_" + std::to_string(i);
            out += "xmlns:" + attributePrefix + "=\"" + Mavrin::Util::xmlEscape(attributeNs) + "\" " + attributePrefix + ":" +
                   attribute->localName();
        }
        out += "=\"" + Mavrin::Util::xmlEscape(attribute->getNodeValue()) + "\"";
    }
    out += '>';
    return qualified;
}

// The node and its content as XML text, walked without recursion: the
// elements entered so far are kept on a list of their own.
void serialize(const Node* top, std::string& out)
{
    // Holds the qualified names of elements whose end tags are still due; its size is the level
    // passed to appendStartTag.
    std::vector<std::string> entered;
    const Node* node = top;
    while (true)
    {
        // CDATA sections are written through appendXmlText like text; comments, processing
        // instructions and other node types produce nothing.
        if (node->nodeType() == Node::TEXT_NODE || node->nodeType() == Node::CDATA_SECTION_NODE)
            Mavrin::Util::appendXmlText(out, node->getNodeValue());
        else if (node->nodeType() == Node::ELEMENT_NODE)
        {
            const std::string qualified = appendStartTag(node, out, entered.size());
            // An element with children is entered and its end tag deferred; an empty element is
            // closed at once.
            if (node->firstChild())
            {
                entered.push_back(qualified);
                node = node->firstChild();
                continue;
            }
            out += "</" + qualified + ">";
        }
        // Done with node: on to the next sibling, ending the elements left on the way up.
        while (node != top && !node->nextSibling())
        {
            // Climbing never goes above top, so top's siblings are not written.
            node = node->parentNode();
            out += "</" + entered.back() + ">";
            entered.pop_back();
        }
        // Reached once top itself is finished, whether it was a leaf or its last descendant has
        // just been closed.
        if (node == top)
            return;
        node = node->nextSibling();
    }
}

// Serializes only the children, so the element's own tags are not part of the value: <x>a<b/></x>
// gives "a<b xmlns=""></b>".
std::string content(const Node* node)
{
    std::string out;
    for (const Node* child = node->firstChild(); child; child = child->nextSibling())
        serialize(child, out);
    return out;
}

} // namespace

// Returns the deepest element level, or -1 when the SAX parser throws, as it does on malformed
// input.
int nesting(const std::string& body)
{
    Poco::XML::SAXParser parser;
    configure(parser);
    DepthCounter counter;
    parser.setContentHandler(&counter);
    try
    {
        parser.parseString(body);
    }
    catch (const Poco::Exception&)
    {
        return -1;
    }
    return counter.deepest;
}

bool parsePropfind(const std::string& body, Propfind& request)
{
    // Reset first, so a failure leaves a default request behind.
    request = Propfind();
    // An empty or blank body is a valid request with default settings.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
        return true;
    Poco::AutoPtr<Poco::XML::Document> document = parse(body, "propfind");
    if (!document)
        return false;
    // Only the root's first element decides the kind; a root with no element fails in the same way
    // as an unknown one.
    const Node* what = firstElement(document->documentElement());
    if (isDav(what, "propname"))
        request.kind = Propfind::PROPNAME;
    else if (isDav(what, "allprop"))
    {
        request.kind = Propfind::ALLPROP;
        // allprop may be followed by DAV:include siblings; the names they list are added to props,
        // and other siblings are ignored.
        for (const Node* next = nextElement(what); next; next = nextElement(next))
            if (isDav(next, "include"))
                for (const Node* name = firstElement(next); name; name = nextElement(name))
                    request.props.push_back(nameOf(name));
    }
    else if (isDav(what, "prop"))
    {
        request.kind = Propfind::PROP;
        for (const Node* name = firstElement(what); name; name = nextElement(name))
            request.props.push_back(nameOf(name));
    }
    else
        return false;
    return true;
}

bool parsePropPatch(const std::string& body, std::vector<PropPatchStep>& steps)
{
    steps.clear();
    Poco::AutoPtr<Poco::XML::Document> document = parse(body, "propertyupdate");
    if (!document)
        return false;
    // Each child of the root must be DAV:set or DAV:remove, and each of their children DAV:prop;
    // anything else fails the whole body.
    for (const Node* step = firstElement(document->documentElement()); step; step = nextElement(step))
    {
        const bool set = isDav(step, "set");
        if (!set && !isDav(step, "remove"))
            return false;
        for (const Node* prop = firstElement(step); prop; prop = nextElement(prop))
        {
            if (!isDav(prop, "prop"))
                return false;
            for (const Node* name = firstElement(prop); name; name = nextElement(name))
            {
                PropPatchStep one;
                one.set = set;
                one.name = nameOf(name);
                // A set step carries the element's serialized content; a remove step leaves value
                // empty.
                if (set)
                    one.value = content(name);
                steps.push_back(one);
            }
        }
    }
    // A body with no property names at all, such as an empty propertyupdate, fails.
    return !steps.empty();
}

bool parseLockInfo(const std::string& body, LockInfo& info)
{
    info = LockInfo();
    Poco::AutoPtr<Poco::XML::Document> document = parse(body, "lockinfo");
    if (!document)
        return false;
    // Both a known lockscope and a DAV:write locktype are required. A repeated lockscope keeps the
    // last one, and unknown elements are ignored.
    bool scope = false;
    bool type = false;
    for (const Node* part = firstElement(document->documentElement()); part; part = nextElement(part))
    {
        if (isDav(part, "lockscope"))
        {
            const Node* which = firstElement(part);
            if (isDav(which, "exclusive"))
                info.exclusive = true;
            else if (isDav(which, "shared"))
                info.exclusive = false;
            else
                return false;
            scope = true;
        }
        else if (isDav(part, "locktype"))
        {
            if (!isDav(firstElement(part), "write"))
                return false;
            type = true;
        }
        else if (isDav(part, "owner"))
            info.owner = content(part);
    }
    return scope && type;
}

// DAV names use the D prefix. An empty namespace gets xmlns="", and any other namespace gets the
// prefix p declared on the element itself, which is the prefix closeTag writes.
std::string openTag(const PropName& name)
{
    if (name.ns == DAV)
        return "<D:" + name.name + ">";
    if (name.ns.empty())
        return "<" + name.name + " xmlns=\"\">";
    return "<p:" + name.name + " xmlns:p=\"" + Mavrin::Util::xmlEscape(name.ns) + "\">";
}

std::string closeTag(const PropName& name)
{
    if (name.ns == DAV)
        return "</D:" + name.name + ">";
    if (name.ns.empty())
        return "</" + name.name + ">";
    return "</p:" + name.name + ">";
}

// The same three forms as openTag, self-closed.
std::string emptyTag(const PropName& name)
{
    if (name.ns == DAV)
        return "<D:" + name.name + "/>";
    if (name.ns.empty())
        return "<" + name.name + " xmlns=\"\"/>";
    return "<p:" + name.name + " xmlns:p=\"" + Mavrin::Util::xmlEscape(name.ns) + "\"/>";
}

} // namespace DavXml

namespace {

// Only space, tab, CR and LF count as blanks.
void skipBlanks(const std::string& text, std::string::size_type& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
}

// Reads "<...>" or "[...]" at `at`; false when unterminated.
bool readDelimited(const std::string& text, std::string::size_type& at, char close, std::string& value)
{
    // at points at the opening character: "<t1> (" at 0 with '>' gives value "t1" and leaves at at
    // 4.
    const std::string::size_type end = text.find(close, at + 1);
    if (end == std::string::npos)
        return false;
    value = text.substr(at + 1, end - at - 1);
    at = end + 1;
    return true;
}

} // namespace

// Accepts either untagged lists or tagged ones. A tag applies to the lists after it until the next
// tag, and an untagged list seen before any tag rules out tags later on. Example: "</a> (<t1>)
// (Not [e1])" gives two lists tagged "/a", one with the condition value "t1" and one with the
// negated entity tag "e1".
bool parseIfHeader(const std::string& header, std::vector<IfList>& lists)
{
    lists.clear();
    std::string::size_type at = 0;
    std::string tag;
    bool tagged = false;
    bool untagged = false;
    while (true)
    {
        skipBlanks(header, at);
        if (at >= header.size())
            break;
        if (header[at] == '<')
        {
            // A tag after an untagged list fails, as does an unterminated or empty tag.
            if (untagged || !readDelimited(header, at, '>', tag) || tag.empty())
                return false;
            tagged = true;
            skipBlanks(header, at);
            // A tag must be followed by a list.
            if (at >= header.size() || header[at] != '(')
                return false;
            continue;
        }
        if (header[at] != '(')
            return false;
        // Once a list appears before any tag, the header stays untagged.
        if (!tagged)
            untagged = true;
        ++at;
        IfList list;
        list.tag = tag;
        while (true)
        {
            skipBlanks(header, at);
            if (at >= header.size())
                return false;
            if (header[at] == ')')
            {
                ++at;
                break;
            }
            IfCondition condition;
            // "Not" is matched case-sensitively and needs no blank after it.
            if (header.compare(at, 3, "Not") == 0)
            {
                condition.negated = true;
                at += 3;
                skipBlanks(header, at);
                if (at >= header.size())
                    return false;
            }
            if (header[at] == '<')
            {
                if (!readDelimited(header, at, '>', condition.value))
                    return false;
            }
            else if (header[at] == '[')
            {
                condition.entityTag = true;
                if (!readDelimited(header, at, ']', condition.value))
                    return false;
            }
            else
                return false;
            list.conditions.push_back(condition);
        }
        // An empty list "()" fails.
        if (list.conditions.empty())
            return false;
        lists.push_back(list);
    }
    // An empty or blank header yields no lists and fails.
    return !lists.empty();
}

} // namespace Net
} // namespace Mavrin
