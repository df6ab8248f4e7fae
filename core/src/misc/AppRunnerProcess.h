#ifndef MAVRIN_MISC_APPRUNNERPROCESS_H
#define MAVRIN_MISC_APPRUNNERPROCESS_H

#include <string>
#include <vector>

namespace Mavrin {
namespace Misc {
namespace AppRunnerProcess {

// The process-wide shutdown and restart requests (set from signal handlers,
// the core's owner endpoints and failed starts).
bool shutdownRequested();
bool restartRequested();
void clearRequests();

// SIGTERM and SIGINT request shutdown, SIGHUP a restart; SIGPIPE is ignored.
// restoreSignals puts back what was there before.
void installSignals();
void restoreSignals();

// This process's command line (from /proc/self/cmdline).
std::vector<std::string> commandLine();
// Starts a new process with arguments in the working directory; it does not
// inherit this process's open files besides the standard ones. False, with
// the reason in error, when it could not be started.
bool launchDetached(const std::vector<std::string>& arguments, std::string& error);

} // namespace AppRunnerProcess
} // namespace Misc
} // namespace Mavrin

#endif
