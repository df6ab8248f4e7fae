/*
 * Runs the server's life cycle. init stores the start settings, clears old requests and installs
 * the signal handlers. start loads settings, creates the folders, sets up logging, takes the
 * instance lock, then brings up dispatchers, timer, plug-ins and the HTTP front in that order. A
 * failure at any step is logged and turned into a shutdown request instead of an exception. stop
 * undoes only the steps that were reached, in reverse order. Another thread can block in
 * waitStarted until start has ended and then read restartAtStart.
 */
#include "Mavrin/Misc/AppRunner.h"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Exception.h"
#include "Mavrin/Net/HTTPFront.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/PluginHost.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/System/TimerService.h"
#include "misc/AppRunnerProcess.h"
#include "system/Logging.h"

namespace Mavrin {
namespace Misc {

namespace {

Poco::Logger& logger()
{
    return Poco::Logger::get("AppRunner");
}

// "AppRoot=/srv/app, HttpPort=8080": what the launcher handed over, so that a
// log shows how the command line was read.
std::string describe(const Mavrin::Data::VariantRow& row)
{
    if (row.fields().empty())
        return "(none)";
    std::ostringstream text;
    bool first = true;
    for (const Mavrin::Data::VariantRow::FieldMap::value_type& field : row.fields())
    {
        text << (first ? "" : ", ") << field.first << "=" << field.second.getString();
        first = false;
    }
    return text.str();
}

// Creates the folder with any missing parents. A mode of 0 leaves the permissions to the umask; a
// nonzero mode is applied with chmod, and a chmod failure throws, which AppRunner::start turns
// into a failed start.
void createFolder(const std::string& path, mode_t mode)
{
    Poco::File(path).createDirectories();
    if (mode && ::chmod(path.c_str(), mode) != 0)
        throw Poco::FileAccessDeniedException("cannot set the mode of " + path);
}

} // namespace

class AppRunnerImpl
{
public:
    AppRunnerImpl() : daemon(false), startCalled(false), startEnded(false), restartAtStart(false), stopped(false) {}

    void start();
    void stop();
    void failStart(const std::string& text);
    void endStart();

    // Copied in init and loaded into Settings at the start of start.
    Mavrin::Data::VariantRow startSettings;
    bool daemon;
    // Makes start run at most once and lets stop do nothing before it.
    bool startCalled;

    // Guards startEnded and restartAtStart, which another thread reads through waitStarted and
    // restartAtStart.
    std::mutex mutex;
    std::condition_variable startedChanged;
    bool startEnded;
    bool restartAtStart;
    bool stopped;
    // Tell stop which start steps were reached, so it undoes only those.
    bool loggingUp = false;
    bool dispatchersUp = false;

    AppRunnerProcess::InstanceLock instanceLock;
    std::unique_ptr<Mavrin::System::TimerService> timer;
    std::unique_ptr<Mavrin::System::PluginHost> plugins;
    std::unique_ptr<Mavrin::Net::HTTPFront> front;
};

void AppRunnerImpl::start()
{
    Mavrin::System::Settings& settings = Mavrin::Settings();
    settings.load(startSettings);

    const std::string root = settings.appRoot();
    createFolder(root, 0);
    createFolder(settings.profileRoot(), 0);
    createFolder(settings.userDataDir(), 0);
    // Only the owning user may enter the core data folder; the other folders keep the umask's
    // mode.
    createFolder(settings.coreDataDir(), 0700);
    createFolder(settings.logsDir(), 0);
    createFolder(settings.pluginsDir(), 0);
    createFolder(root + "/storage", 0);

    std::string logError;
    // A logging setup that fails does not stop the start: the error is still reported and
    // loggingUp is set anyway.
    if (!Mavrin::System::Logging::setUp(settings.logsDir(), settings.getString("LogLevel", "information"), logError))
        logger().error(logError);
    loggingUp = true;
    logger().information("Start settings: " + describe(startSettings));

    // One server per app root: before anything is cleaned up or served, so a
    // second start cannot remove what the first one is writing.
    long holder = 0;
    std::string lockError;
    // The lock file sits in the profile root created above. Empty lockError with a false result
    // means another process holds the lock; a holder of 0 (no pid readable) gives "another
    // process" in the message.
    if (!instanceLock.acquire(settings.profileRoot() + "/mavrin.lock", holder, lockError))
    {
        if (!lockError.empty())
            failStart("Not started: " + lockError);
        else
            failStart("Not started: the app root " + root + " is in use by " +
                      (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")));
        // failStart has requested a shutdown, so AppRunner::start returns false.
        return;
    }

    // Dispatchers come before the plug-ins, which are loaded with Mavrin::Dispatcher().
    Mavrin::System::startDispatchers();
    dispatchersUp = true;

    timer.reset(new Mavrin::System::TimerService);
    // A timer that did not start is logged but does not fail the start.
    if (!timer->start())
        logger().error("The timer service did not start");
    Mavrin::API::ProfileManager::ensureOwnerPassword();

    plugins.reset(new Mavrin::System::PluginHost);
    plugins->loadAll(settings.pluginsDir(), Mavrin::Dispatcher());

    front.reset(new Mavrin::Net::HTTPFront);
    // Lets HTTP owner requests set the same process-wide flags that signals set.
    front->setOwnerRequests(&Mavrin::requestShutdown, &Mavrin::requestRestart);
    std::string error;
    // The timer and plug-ins already started stay up here; stop tears them down later.
    if (!front->start(error))
    {
        failStart("Cannot serve HTTP on " + settings.httpBindAddress() + ":" +
                  std::to_string(settings.httpPort()) + ": " + error);
        return;
    }
    std::ostringstream ready;
    ready << "Mavrin started: pid " << ::getpid() << ", HTTP port " << front->port() << ", app root " << root;
    logger().information(ready.str());
}

// Never throws. It sets the shutdown flag, so the start is reported as failed and the launcher
// sees a shutdown request.
void AppRunnerImpl::failStart(const std::string& text)
{
    // The console channel already shows an error line; otherwise say it directly.
    if (loggingUp && logger().error())
        logger().error(text);
    else
        std::cerr << text << std::endl;
    Mavrin::requestShutdown();
}

void AppRunnerImpl::endStart()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A restart asked for during start counts only without a shutdown. For example, SIGHUP alone
    // gives true, but SIGHUP followed by a failed start gives false.
    restartAtStart = AppRunnerProcess::restartRequested() && !AppRunnerProcess::shutdownRequested();
    startEnded = true;
    startedChanged.notify_all();
}

void AppRunnerImpl::stop()
{
    // The front stops first so no new requests reach the plug-ins while they shut down.
    if (front)
        front->stop();
    if (plugins)
        plugins->shutdownAll();
    if (timer)
        timer->stop();
    if (dispatchersUp)
    {
        // Let what the plug-ins posted on their way out reach its services,
        // then nothing of theirs is queued when their libraries go.
        Mavrin::System::waitDispatchersIdle(2000);
        Mavrin::System::stopDispatchers();
        dispatchersUp = false;
    }
    // Libraries are unloaded only after the dispatchers stopped, so no queued work can call into
    // unloaded code.
    if (plugins)
        plugins->unloadAll();
    front.reset();
    plugins.reset();
    timer.reset();
    if (loggingUp)
    {
        // A start that found the app root in use stopped nothing of the server that holds it.
        if (instanceLock.held())
            logger().information("Mavrin stopped");
        Mavrin::System::Logging::tearDown();
        loggingUp = false;
    }
    // Released last, so a new instance cannot take the app root while this one is still tearing
    // down.
    instanceLock.release();
}

AppRunner::AppRunner() : m_impl(new AppRunnerImpl) {}

AppRunner::~AppRunner()
{
    stop();
    AppRunnerProcess::restoreSignals();
}

bool AppRunner::init(bool daemon, const Mavrin::Data::VariantRow& startSettings)
{
    m_impl->daemon = daemon;
    m_impl->startSettings = startSettings;
    // Clears requests from an earlier run so they cannot cut this one short.
    AppRunnerProcess::clearRequests();
    AppRunnerProcess::installSignals();
    return true;
}

bool AppRunner::start()
{
    // A second start returns false and changes nothing.
    if (m_impl->startCalled)
        return false;
    m_impl->startCalled = true;
    bool started = false;
    try
    {
        m_impl->start();
        // False when a step failed (failStart requested shutdown) or a signal asked for shutdown
        // during start.
        started = !AppRunnerProcess::shutdownRequested();
    }
    catch (Poco::Exception& e)
    {
        m_impl->failStart("Start failed: " + e.displayText());
    }
    catch (std::exception& e)
    {
        m_impl->failStart(std::string("Start failed: ") + e.what());
    }
    catch (Mavrin::Exception& e)
    {
        m_impl->failStart("Start failed: " + e.message());
    }
    catch (...)
    {
        m_impl->failStart("Start failed: unknown exception");
    }
    // Runs in every outcome, so waitStarted cannot hang once start has returned.
    m_impl->endStart();
    return started;
}

void AppRunner::waitStarted()
{
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // The predicate also covers a start that ended before the wait began.
    m_impl->startedChanged.wait(lock, [this] { return m_impl->startEnded; });
}

bool AppRunner::restartAtStart() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->restartAtStart;
}

bool AppRunner::shutdownRequested() const
{
    return AppRunnerProcess::shutdownRequested();
}

bool AppRunner::restartRequested() const
{
    return AppRunnerProcess::restartRequested();
}

void AppRunner::stop()
{
    // Does nothing before start and after the first stop; the destructor relies on this.
    if (!m_impl->startCalled || m_impl->stopped)
        return;
    m_impl->stopped = true;
    m_impl->stop();
}

void AppRunner::restart()
{
    // Launches a copy of this process with the same arguments; it does not stop this process.
    const std::vector<std::string> arguments = AppRunnerProcess::commandLine();
    std::string error;
    if (!AppRunnerProcess::launchDetached(arguments, error))
        logger().error("Restart failed: " + error);
    else
        logger().information("Restarted as a new process");
}

int AppRunner::httpPort() const
{
    // 0 before the front exists and after stop has reset it.
    return m_impl->front ? m_impl->front->port() : 0;
}

} // namespace Misc
} // namespace Mavrin
