#ifndef MAVRIN_UTIL_FILTEREDLISTINGS_H
#define MAVRIN_UTIL_FILTEREDLISTINGS_H

#include <functional>
#include <string>

namespace Mavrin {
namespace Util {

// The listings getFileListXML and getDirectoryListXML (Util.h) with only the
// entries that keep answers true for, given the entry's full path: for
// callers with a narrower rule than the core's own. Totals and pages count
// the kept entries only.
typedef std::function<bool(const std::string& path)> ListedEntryRule;

std::string getFileListXML(const std::string& path, int start, int limit, const std::string& filter,
                           const std::string& search, const ListedEntryRule& keep);
std::string getDirectoryListXML(const std::string& path, const ListedEntryRule& keep);

} // namespace Util
} // namespace Mavrin

#endif
