/*
 * Builds the guest home page's HTML and the two messages the server posts to fill it in.
 * listingRequest asks the share plug-in for one guest's shares under the guest's name, and
 * realmRequest asks it for its challenge without credentials. Both return null when the plug-in is
 * not loaded. The caller posts them and passes the answers back: realmOf takes the challenge's
 * realm, and render turns the listing's XML body into links. A missing or unusable listing makes
 * render show the page that offers the login.
 */
#include "net/GuestHomePage.h"

#include <cstdio>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>

#include "Mavrin/HostConstants.h"
#include "Mavrin/System/PluginManager.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Net {
namespace GuestHomePage {

// The server compares this whole against the request's query, so "login" with any other parameter
// added is not the login link.
const char* const LOGIN_QUERY = "login";

namespace {

const char* const SHARE_PLUGIN = "quorvalepro";
const char* const PAGE_ADDRESS = "/ui/guest/index.html";

// One path segment: every byte but letters, digits and "-._~" as %XX, so
// that no name can end the path ("?", "#") or step out of it ("/").
std::string encodeSegment(const std::string& text)
{
    std::string encoded;
    // Three bytes per input byte is the worst case, where every byte becomes %XX.
    encoded.reserve(text.size() * 3);
    for (char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
            u == '_' || u == '~')
        {
            encoded += c;
        }
        else
        {
            char escape[4];
            // A space gives "%20" and "/" gives "%2F"; a byte such as 0xE9 prints as "%E9" because
            // u is unsigned. The 4-byte buffer holds the three characters and the terminator.
            std::snprintf(escape, sizeof(escape), "%%%02X", u);
            encoded += escape;
        }
    }
    return encoded;
}

// The share names of the plug-in's listing, in its order; false when the
// answer is no listing at all.
bool shareNames(const boost::shared_ptr<Mavrin::Data::Message>& listing, std::vector<std::string>& names)
{
    const char* body = listing->getRawData();
    if (!body)
        return false;
    // Exactly getRawDataLen() bytes are copied, rather than reading up to a terminator.
    const std::string text(body, static_cast<std::size_t>(listing->getRawDataLen()));
    try
    {
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
        // External entities are not resolved, so only the answer's own text is parsed.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(text);
        Poco::XML::Element* root = document->documentElement();
        // A body that parses but whose root is not <shares> counts as no listing, the same as a
        // failed parse.
        if (!root || root->nodeName() != "shares")
            return false;
        // Finds <share> elements at any depth under the root, in document order.
        Poco::AutoPtr<Poco::XML::NodeList> shares = root->getElementsByTagName("share");
        for (unsigned long i = 0; i < shares->length(); ++i)
        {
            Poco::XML::Element* share = static_cast<Poco::XML::Element*>(shares->item(i));
            Poco::XML::Element* name = share->getChildElement("sharename");
            // A share with no <sharename> child, or with empty text, is skipped. An empty
            // <shares/> returns true with no names, which render shows as "nothing to list".
            if (name && !name->innerText().empty())
                names.push_back(name->innerText());
        }
        return true;
    }
    catch (const Poco::Exception&)
    {
        // Parse errors become false, so render falls back to the login page.
        return false;
    }
}

void pageStart(std::string& page, const std::string& title)
{
    // The title is escaped here because it can carry the guest's name.
    page += "<!doctype html>\r\n<html lang=\"" + Mavrin::PoManager()->languageTag() + "\">\r\n<head>\r\n";
    page += "<meta charset=\"utf-8\" />\r\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\r\n";
    page += "<title>" + Mavrin::Util::htmlEscape(title) + "</title>\r\n";
    page += "<link rel=\"stylesheet\" type=\"text/css\" href=\"/app/quorvalepro/quorvalepro.css\" />\r\n";
    page += "<link rel=\"icon\" type=\"image/x-icon\" href=\"/app/quorvalepro/favicon.ico\" />\r\n";
    page += "</head>\r\n<body>\r\n<div id=\"content_wrapper\"><div id=\"content\">\r\n";
    page += "<div id=\"header\" role=\"banner\"><a class=\"mavrin_quorvale_logo\" href=\"";
    // The header logo links back to this same page.
    page += PAGE_ADDRESS;
    page += "\" title=\"Home\"><span></span></a></div>\r\n";
    page += "<main><div id=\"quorvale_box\" class=\"guest_home\">\r\n";
}

void pageEnd(std::string& page)
{
    page += "</div></main>\r\n</div></div>\r\n</body>\r\n</html>\r\n";
}

} // namespace

boost::shared_ptr<Mavrin::Data::Message> listingRequest(const Mavrin::Data::AuthKey& key, const std::string& guestName)
{
    // No message when there is no plug-in manager or the plug-in is not loaded; render then serves
    // the login page.
    if (!Mavrin::PluginManager() || !Mavrin::PluginManager()->isPluginNameLoaded(SHARE_PLUGIN))
        return boost::shared_ptr<Mavrin::Data::Message>();
    boost::shared_ptr<Mavrin::Data::Message> message(new Mavrin::Data::Message(SHARE_PLUGIN, "getguestshares"));
    // Marked like the server's other exchanges; the caller adds the token before posting.
    message->source = Mavrin::Constants::SYNC_PROXY_SERVICE;
    Mavrin::Data::AuthKey guest = key;
    // A copy of the caller's key with only the user swapped, so the caller's key is left as it
    // was.
    guest.user = guestName;
    message->setAuthKey(guest);
    return message;
}

boost::shared_ptr<Mavrin::Data::Message> realmRequest()
{
    if (!Mavrin::PluginManager() || !Mavrin::PluginManager()->isPluginNameLoaded(SHARE_PLUGIN))
        return boost::shared_ptr<Mavrin::Data::Message>();
    // Asked without credentials, the plug-in's login picture is its challenge.
    boost::shared_ptr<Mavrin::Data::Message> message(new Mavrin::Data::Message(SHARE_PLUGIN, "force_auth.gif"));
    // No auth key is set, unlike listingRequest, so the plug-in answers with its challenge.
    message->source = Mavrin::Constants::SYNC_PROXY_SERVICE;
    return message;
}

// Each missing step gives fallback: no answer (plug-in not loaded or exchange not answered), no
// HTTP response row, or no realm field. The server passes CORE_REALM as the fallback.
std::string realmOf(const boost::shared_ptr<Mavrin::Data::Message>& answer, const std::string& fallback)
{
    if (!answer)
        return fallback;
    const Mavrin::Data::Message::RowMap& rows = answer->rows();
    const Mavrin::Data::Message::RowMap::const_iterator row = rows.find(Mavrin::Constants::HTTP_RESPONSE_ROW);
    if (row == rows.end())
        return fallback;
    const Mavrin::Data::VariantRow::FieldMap::const_iterator realm =
        row->second.fields().find(Mavrin::Constants::HTTP_AUTHENTICATION_REALM);
    // A null or empty realm also falls back, so a challenge never carries an empty realm.
    if (realm == row->second.fields().end() || realm->second.isNull() || realm->second.getString().empty())
        return fallback;
    return realm->second.getString();
}

std::string render(const boost::shared_ptr<Mavrin::Data::Message>& listing, const std::string& guestName)
{
    std::vector<std::string> names;
    // The short-circuit keeps shareNames from a null listing; listed is false for a null or
    // unusable answer.
    const bool listed = listing && shareNames(listing, names);
    std::string page;
    // The login-offer page never shows guestName, even when it is non-empty.
    if (!listed)
    {
        pageStart(page, "Shares");
        page += "<div id=\"qvb_header\"><h1 id=\"location\">Shares</h1></div>\r\n";
        page += "<p class=\"guest_note\">To see the shares given to you, choose \"Log in\" and enter the guest "
                "name and password the owner gave you.</p>\r\n";
        page += "<p><a class=\"guest_login\" href=\"";
        page += PAGE_ADDRESS;
        page += "?";
        page += LOGIN_QUERY;
        page += "\">Log in</a></p>\r\n";
        pageEnd(page);
        return page;
    }

    // The raw name is passed because pageStart escapes the title; the heading below escapes it
    // itself.
    pageStart(page, "Shares of " + guestName);
    page += "<div id=\"qvb_header\"><h1 id=\"location\">Shares of " + Mavrin::Util::htmlEscape(guestName) + "</h1></div>\r\n";
    if (names.empty())
    {
        page += "<p class=\"guest_note\">There is nothing to list: no share is given to " + Mavrin::Util::htmlEscape(guestName) +
                " yet.</p>\r\n";
    }
    else
    {
        page += "<ul class=\"guest_shares\">\r\n";
        for (const std::string& name : names)
        {
            page += "<li><a class=\"guest_share\" href=\"/app/quorvalepro/share/";
            // The href gets the percent-encoded name and the link text the HTML-escaped one. For
            // "a b/c", the href is ".../share/a%20b%2Fc/" and the text is "a b/c".
            page += encodeSegment(name);
            page += "/\">";
            page += Mavrin::Util::htmlEscape(name);
            page += "</a></li>\r\n";
        }
        page += "</ul>\r\n";
    }
    pageEnd(page);
    return page;
}

} // namespace GuestHomePage
} // namespace Net
} // namespace Mavrin
