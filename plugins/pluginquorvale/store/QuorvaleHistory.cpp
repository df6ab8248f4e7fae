/*
 * Builds one transfer record of the guest history and renders it as an XML fragment. The
 * constructors differ only in which fields they take: a new record leaves id at 0, and a record
 * read back carries its id but has isupload false. toXML escapes the text fields, shows the size
 * in readable units and turns the stored UTC date into local time text.
 */
#include "store/QuorvaleHistory.h"

#include <sstream>

#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"

namespace Mavrin {
namespace Quorvale {

// Everything numeric is zero, text fields are empty, and the record is not an upload.
QuorvaleHistory::QuorvaleHistory() : id(0), shareid(0), filesize(0), userid(0), isupload(false) {}

QuorvaleHistory::QuorvaleHistory(int shareid_, const std::string& sharelocation_, long long filesize_,
                                 const std::string& date_, int userid_, const std::string& username_, bool isupload_)
    : id(0), shareid(shareid_), sharelocation(sharelocation_), filesize(filesize_), date(date_), userid(userid_),
      username(username_), isupload(isupload_)
{
}

// For records that already have an id; isupload is fixed to false.
QuorvaleHistory::QuorvaleHistory(int id_, int shareid_, const std::string& sharelocation_, long long filesize_,
                                 const std::string& date_, int userid_, const std::string& username_)
    : id(id_), shareid(shareid_), sharelocation(sharelocation_), filesize(filesize_), date(date_), userid(userid_),
      username(username_), isupload(false)
{
}

// Delegates to the seven-argument constructor with isupload false.
QuorvaleHistory::QuorvaleHistory(int shareid_, const std::string& sharelocation_, long long filesize_,
                                 const std::string& date_, int userid_, const std::string& username_)
    : QuorvaleHistory(shareid_, sharelocation_, filesize_, date_, userid_, username_, false)
{
}

QuorvaleHistory::~QuorvaleHistory() {}

// sharelocation and username are escaped; ids are written as plain numbers.
std::string QuorvaleHistory::toXML()
{
    std::ostringstream xml;
    xml << "<history>"
        << "<id>" << id << "</id>"
        << "<shareid>" << shareid << "</shareid>"
        << "<sharelocation>" << Mavrin::Util::xmlEscape(sharelocation) << "</sharelocation>"
        << "<filesize>" << Mavrin::Util::readableFileSize(filesize, 0) << "</filesize>"
        << "<date>" << Mavrin::Util::localTimeStrFromUTCStr(date) << "</date>"
        << "<userid>" << userid << "</userid>"
        << "<username>" << Mavrin::Util::xmlEscape(username) << "</username>"
        << "</history>";
    return xml.str();
}

} // namespace Quorvale
} // namespace Mavrin
