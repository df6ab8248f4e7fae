/*
 * Renders one share as the XML fragments used by the share lists and the guest listings, with
 * every text field XML-escaped. toXML also checks the folder on disk to fill in isvalid and isdir.
 * It builds the share address from either a relative prefix or the public base address, followed
 * by the escaped name and a slash. That address is URI-encoded, then passed through
 * withPathEndsEncoded. Every constructor sets allowedit and allowdelete to true; the setters are
 * the only way to change them.
 */
#include "store/Quorvale.h"

#include <sstream>

#include <Poco/File.h>
#include <Poco/URI.h>

#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// "?" and "#" of a share name would end the address's path there; the
// character references of the escaped name ("&#x..;") keep theirs.
std::string withPathEndsEncoded(const std::string& address)
{
    std::string encoded;
    encoded.reserve(address.size());
    for (std::string::size_type i = 0; i < address.size(); ++i)
    {
        const char c = address[i];
        if (c == '&' && i + 1 < address.size() && address[i + 1] == '#')
        {
            // An "&#" with no later ';' is not a character reference: it falls through, and its
            // '#' becomes "%23".
            const std::string::size_type end = address.find(';', i);
            if (end != std::string::npos)
            {
                encoded.append(address, i, end + 1 - i);
                // Setting i to the ';' lets the loop's ++i resume on the character right after the
                // reference, which was copied whole.
                i = end;
                continue;
            }
        }
        if (c == '?')
            encoded += "%3F";
        else if (c == '#')
            encoded += "%23";
        else
            encoded += c;
    }
    return encoded;
}

} // namespace

Quorvale::Quorvale()
    : shareid(0), sharesizelimit(0), viewsize(0), thumbsize(0), allowpublicaccess(0), allowedit(true),
      allowdelete(true)
{
}

// A share built without an id gets 0 through the delegating constructor; the store's addShare sets
// the real id afterwards.
Quorvale::Quorvale(const std::string& sharename_, const std::string& sharelocation_, const std::string& viewmode_,
                   const std::string& validityperiod_, long long sharesizelimit_, int viewsize_, int thumbsize_,
                   int allowpublicaccess_)
    : Quorvale(0, sharename_, sharelocation_, viewmode_, validityperiod_, sharesizelimit_, viewsize_, thumbsize_,
               allowpublicaccess_)
{
}

Quorvale::Quorvale(int shareid_, const std::string& sharename_, const std::string& sharelocation_,
                   const std::string& viewmode_, const std::string& validityperiod_, long long sharesizelimit_,
                   int viewsize_, int thumbsize_, int allowpublicaccess_)
    : shareid(shareid_), sharename(sharename_), sharelocation(sharelocation_), viewmode(viewmode_),
      validityperiod(validityperiod_), sharesizelimit(sharesizelimit_), viewsize(viewsize_), thumbsize(thumbsize_),
      allowpublicaccess(allowpublicaccess_), allowedit(true), allowdelete(true)
{
}

Quorvale::~Quorvale() {}

void Quorvale::setAllowEdit(bool allow)
{
    allowedit = allow;
}

void Quorvale::setAllowDelete(bool allow)
{
    allowdelete = allow;
}

std::string Quorvale::toXML(bool relative)
{
    std::ostringstream xml;
    xml << "<share>"
        << "<shareid>" << shareid << "</shareid>"
        << "<sharename>" << Mavrin::Util::xmlEscape(sharename) << "</sharename>";
    // Poco::File queries can throw, for example on an empty path; the catch below turns any such
    // failure into isvalid 0.
    try
    {
        Poco::File folder(sharelocation);
        if (folder.exists())
        {
            xml << "<isvalid>1</isvalid>";
            // isdir is written only when the folder exists, so a missing folder has no isdir
            // element at all.
            xml << (folder.isDirectory() ? "<isdir>1</isdir>" : "<isdir>0</isdir>");
        }
        else
        {
            xml << "<isvalid>0</isvalid>";
        }
    }
    catch (...)
    {
        // An empty or unreadable location counts as gone; the list must still render.
        xml << "<isvalid>0</isvalid>";
    }
    xml << "<sharelocation>" << Mavrin::Util::xmlEscape(sharelocation) << "</sharelocation>"
        << "<viewmode>" << Mavrin::Util::xmlEscape(viewmode) << "</viewmode>"
        << "<validityperiod>" << Mavrin::Util::xmlEscape(validityperiod) << "</validityperiod>";

    // Guests get a relative address and the owner gets an absolute one. In both cases the escaped
    // share name is appended and the result is encoded twice, first by Poco and then by the helper
    // above.
    std::string address = relative ? std::string("../../app/quorvalepro/share/")
                                   : Mavrin::Util::getPublicBaseURL() + "/app/quorvalepro/share/";
    address += Mavrin::Util::xmlEscape(sharename) + "/";
    std::string encoded;
    Poco::URI::encode(address, "", encoded);
    // allowedit and allowdelete are bools; without boolalpha the stream prints them as 1 or 0.
    xml << "<shareurl>" << withPathEndsEncoded(encoded) << "</shareurl>"
        << "<allowpublicaccess>" << allowpublicaccess << "</allowpublicaccess>"
        << "<sharesizelimit>" << sharesizelimit << "</sharesizelimit>"
        << "<viewsize>" << viewsize << "</viewsize>"
        << "<thumbsize>" << thumbsize << "</thumbsize>"
        << "<allowedit>" << allowedit << "</allowedit>"
        << "<allowdelete>" << allowdelete << "</allowdelete>"
        << "</share>";
    return xml.str();
}

std::string Quorvale::toDirListXML()
{
    // The escaped location is computed once and used for both path and dirpath.
    const std::string location = Mavrin::Util::xmlEscape(sharelocation);
    return "<directory><name>" + Mavrin::Util::xmlEscape(sharename) + "</name><path>" + location + "</path><dirpath>" + location +
           "</dirpath><isroot>1</isroot></directory>";
}

std::string Quorvale::toFileListXML()
{
    const std::string location = Mavrin::Util::xmlEscape(sharelocation);
    // The same as the directory form, plus a type of "dir" and an ext of "n/a", so the share root
    // lists as a folder.
    return "<entry><name>" + Mavrin::Util::xmlEscape(sharename) + "</name><path>" + location + "</path><dirpath>" + location +
           "</dirpath><type>dir</type><ext>n/a</ext><isroot>1</isroot></entry>";
}

} // namespace Quorvale
} // namespace Mavrin
