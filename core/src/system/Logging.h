#ifndef MAVRIN_SYSTEM_LOGGING_H
#define MAVRIN_SYSTEM_LOGGING_H

#include <string>

namespace Mavrin {
namespace System {
namespace Logging {

// Sends every Poco logger to LOGSDIR/mavrin.log (rotated at 10 MB, five
// archives kept) and to standard error, at the given level name ("information",
// "debug", ...; an unknown name falls back to information with a warning).
// False, with the reason in error, when the log file cannot be opened; the
// loggers then write to standard error only.
bool setUp(const std::string& logsDir, const std::string& level, std::string& error);
// Back to standard error only, so that nothing keeps writing into an app
// root the runtime has left.
void tearDown();

} // namespace Logging
} // namespace System
} // namespace Mavrin

#endif
