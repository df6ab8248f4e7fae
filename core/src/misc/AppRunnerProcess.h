#ifndef MAVRIN_MISC_APPRUNNERPROCESS_H
#define MAVRIN_MISC_APPRUNNERPROCESS_H

#include <string>
#include <vector>

#include "Mavrin/Util/FileDescriptor.h"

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

// An exclusive flock on one file while held, with the holder's pid written
// into the file for a process that finds it taken. Not inherited by the
// processes this one starts.
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when taken. Otherwise error is empty and holder the pid the file
    // names (0 when none yet) when another holds it, or error says why not.
    bool acquire(const std::string& path, long& holder, std::string& error);
    void release();
    bool held() const { return m_fd.valid(); }

private:
    Mavrin::Util::FileDescriptor m_fd;
};

} // namespace AppRunnerProcess
} // namespace Misc
} // namespace Mavrin

#endif
