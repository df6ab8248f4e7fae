#ifndef MAVRIN_MISC_APPRUNNER_H
#define MAVRIN_MISC_APPRUNNER_H

#include <memory>

#include "Mavrin/Data/VariantRow.h"

namespace Mavrin {
namespace Misc {

class AppRunnerImpl;

// Brings the runtime up and down: settings, logging, dispatchers, core
// services, plug-ins, then the HTTP front; and back in reverse order.
class AppRunner
{
public:
    AppRunner();
    ~AppRunner();

    bool init(bool daemon, const Mavrin::Data::VariantRow& startSettings);
    bool start();
    // Blocks until start-up has ended, successfully or not.
    void waitStarted();
    bool restartAtStart() const;
    bool shutdownRequested() const;
    bool restartRequested() const;
    void stop();
    // Starts a new process with this one's command line and working directory.
    void restart();

    // Port the HTTP front listens on (after start; useful with port 0).
    int httpPort() const;

private:
    std::unique_ptr<AppRunnerImpl> m_impl;
};

} // namespace Misc

// Requests for the running process (signals, /core/ endpoints, start failures).
void requestShutdown();
void requestRestart();

} // namespace Mavrin

#endif
