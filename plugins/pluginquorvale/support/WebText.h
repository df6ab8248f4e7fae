#ifndef MAVRIN_QUORVALE_WEBTEXT_H
#define MAVRIN_QUORVALE_WEBTEXT_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// Text forms the guest pages put outside texts into: markup, script
// strings, links and header parameters. Each function takes the raw bytes
// (UTF-8 or not) and never fails.
namespace WebText {

// For a double- or single-quoted script string: backslash, both quotes,
// "<" and ">" (so "</script>" cannot end the block), control characters and
// the two line separators of scripts as \uXXXX escapes.
std::string escapeScript(const std::string& text);
// Percent-encoding with the reserved characters of the host contract, the
// form of names in the pages' links.
std::string encodeName(const std::string& text);
// A path (segments joined by "/") as it stands in a link: every byte that a
// path segment may not hold as it is ("%", "?", "#", blanks, quotes, "\\",
// non-ASCII, ...) percent-encoded, the "/" between segments kept.
std::string encodePath(const std::string& path);
// The same appended to out.
void appendName(std::string& out, const std::string& text);
// A name shown in a limited space: the whole name up to maxBytes bytes,
// else its first headBytes bytes, "..." and its last tailBytes bytes (a
// cut inside a UTF-8 character moves to the character's edge, dropping it).
std::string shortenName(const std::string& name, std::size_t maxBytes, std::size_t headBytes, std::size_t tailBytes);

} // namespace WebText
} // namespace Quorvale
} // namespace Mavrin

#endif
