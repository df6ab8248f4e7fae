#ifndef MAVRIN_UTIL_XMLTEXT_H
#define MAVRIN_UTIL_XMLTEXT_H

#include <string>
#include <string_view>

namespace Mavrin {
namespace Util {

// Text as it may stand in an XML element or a quoted attribute: "&", "<",
// ">", both quotes as entity references, other characters below 0x20 as
// "&#xNN;" (the form the stores' XML files have always used). Every XML
// answer and record of the system is escaped by these two.
std::string xmlEscape(const std::string& text);
void appendXml(std::string& out, const std::string& text);
// Element content where quotes stay as they are (WebDAV clients compare
// entity tags in listings byte for byte with the ETag header): "&", "<"
// and ">" only.
void appendXmlText(std::string& out, const std::string& text);
// The same for bytes of unknown form, such as a name on disk: each byte that
// begins no well-formed UTF-8 sequence, each control character (below 0x20)
// and U+FFFE and U+FFFF (which XML cannot hold) become U+FFFD, so the answer
// is well-formed UTF-8 XML whatever the bytes were.
void appendXmlTextRepaired(std::string& out, const std::string& text);

// Text for HTML pages: "&", "<", ">", the double quote as entity references
// and the single quote as "&#39;"; every other byte as it is. appendHtml
// appends to what out holds.
std::string htmlEscape(const std::string& text);
void appendHtml(std::string& out, std::string_view text);

} // namespace Util
} // namespace Mavrin

#endif
