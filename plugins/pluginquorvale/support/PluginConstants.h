#ifndef MAVRIN_QUORVALE_PLUGINCONSTANTS_H
#define MAVRIN_QUORVALE_PLUGINCONSTANTS_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// The share plug-in's own fixed names; the host's vocabulary is in
// Mavrin/HostConstants.h and Mavrin/HostDefaults.h.
namespace Names {

inline const std::string PluginName = "quorvalepro";
inline const std::string PluginVersion = "2.38.0.19922";
inline const std::string TimerTag = "QUORVALEPRO_TIMER";
inline const std::string XmlContentType = "text/xml; charset=utf-8";
inline const std::string HtmlContentType = "text/html; charset=utf-8";

} // namespace Names
} // namespace Quorvale
} // namespace Mavrin

#endif
