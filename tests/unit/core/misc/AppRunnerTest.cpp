/*
 * Tests for the application runner's start-up, shutdown and signal handling. Each test either
 * drives the runner through RuntimeFixture or builds an AppRunner by hand and calls init, start,
 * waitStarted and stop in that order. Then it checks the request flags and the log file the runner
 * writes. A start-up that cannot go on, such as an app root that cannot be made or a port already
 * held, must show up as start() returning false plus a shutdown request. The signal test checks
 * that the runner turns SIGHUP, SIGTERM and SIGINT into requests and puts the earlier SIGTERM
 * handler back once it is destroyed.
 */
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "RuntimeFixture.h"
#include "TempFolder.h"
#include "Mavrin/Misc/AppRunner.h"

namespace {

using Mavrin::Data::VariantField;
using Mavrin::Data::VariantRow;
using Mavrin::Test::readFile;

// Counts hits that may overlap, because each search restarts one character past the last hit:
// "aaa" holds "aa" twice. An empty fragment matches at every position, giving text.size() + 1.
std::size_t countOf(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (std::string::size_type at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// A bare app root whose owner password is made with few hashing rounds.
void writeQuickProperties(const std::string& root)
{
    Poco::File(root).createDirectories();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete before any runner reads it.
    std::ofstream((root + "/mavrin.properties").c_str()) << "PasswordHashIterations = 1000\nHTTPThreads = 4\n";
}

// Keeps only the permission and special bits (the low twelve bits). A path that cannot be stat'ed
// gives 0, so a missing folder fails the mode comparison instead of reading garbage.
mode_t modeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(AppRunnerTest, StartCreatesTheAppRootLayoutAndLogsTheStartSettings)
{
    Mavrin::Test::RuntimeFixture runtime;
    runtime.start();
    const std::string root = runtime.appRoot();
    for (const char* folder : {"profile", "profile/userdata", "profile/core", "logs", "plugins", "storage"})
        EXPECT_TRUE(Poco::File(root + "/" + folder).isDirectory()) << folder;
    // The core profile folder must be readable, writable and searchable by its owner alone.
    EXPECT_EQ(0700u, modeOf(root + "/profile/core"));
    // The start settings ask for port 0 (see the log check below), yet a real, positive port must
    // be reported once started.
    EXPECT_GT(runtime.port(), 0);
    EXPECT_FALSE(runtime.runner().shutdownRequested());
    EXPECT_FALSE(runtime.runner().restartRequested());
    EXPECT_FALSE(runtime.runner().restartAtStart());
    runtime.stop();

    // The log is read only after stop, so the stop line has been written.
    const std::string log = readFile(runtime.logFile());
    // Exactly one settings line is expected; a second copy would mean the settings were logged
    // twice.
    EXPECT_EQ(1u, countOf(log, "Start settings: AppRoot=" + root + ", HttpPort=0\n"));
    EXPECT_EQ(1u, countOf(log, "Mavrin started: pid "));
    EXPECT_EQ(1u, countOf(log, "Mavrin stopped"));
}

TEST(AppRunnerTest, RuntimeStartsAndStopsSeveralTimesInOneProcess)
{
    // Repeating full start/stop cycles in one process checks that a stopped runtime leaves nothing
    // behind that would block the next start.
    for (int round = 0; round < 3; ++round)
    {
        Mavrin::Test::RuntimeFixture runtime;
        runtime.start();
        EXPECT_GT(runtime.port(), 0) << "round " << round;
        runtime.stop();
    }
}

TEST(AppRunnerTest, AppRootThatCannotBeMadeEndsStartUpWithAShutdownRequest)
{
    Poco::TemporaryFile blocker;
    blocker.createFile();
    VariantRow row;
    row["AppRoot"] = VariantField(blocker.path() + "/app");
    row["HttpPort"] = VariantField(0);

    Mavrin::Misc::AppRunner runner;
    runner.init(false, row);
    // Even after a failed start the test still calls waitStarted and stop in the usual order.
    EXPECT_FALSE(runner.start());
    runner.waitStarted();
    EXPECT_TRUE(runner.shutdownRequested());
    runner.stop();
}

// A listener as another server holds it (no SO_REUSEPORT).
class TakenPort
{
public:
    // Binds a loopback listener to a port the OS picks (the zeroed address asks for port 0) and
    // reads the chosen port back with getsockname. If socket, bind, listen or getsockname fails,
    // m_port stays 0, which the test turns into a failed assertion.
    TakenPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)), m_port(0)
    {
        struct sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(m_fd, 4) == 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    // The port stays taken until this object goes out of scope.
    ~TakenPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port;
};

TEST(AppRunnerTest, PortInUseLogsOneClearLineAndRequestsShutdown)
{
    TakenPort taken;
    const int port = taken.port();
    ASSERT_GT(port, 0);
    Poco::TemporaryFile folder;
    // The absolute path is the exact string handed to the runner as AppRoot, and the log path is
    // built from it.
    const std::string root = Poco::Path(folder.path()).absolute().toString();
    writeQuickProperties(root);
    VariantRow row;
    row["AppRoot"] = VariantField(root);
    row["HttpPort"] = VariantField(port);

    {
        // The runner lives in its own scope, so it is destroyed before the log file is read.
        Mavrin::Misc::AppRunner runner;
        runner.init(false, row);
        EXPECT_FALSE(runner.start());
        runner.waitStarted();
        EXPECT_TRUE(runner.shutdownRequested());
        runner.stop();
    }
    const std::string log = readFile(root + "/logs/mavrin.log");
    // Exactly one line naming the loopback address and the taken port, followed by an error text
    // after ": ".
    EXPECT_EQ(1u, countOf(log, "Cannot serve HTTP on 127.0.0.1:" + std::to_string(port) + ": ")) << log;
    // A start that could not bind must not be logged as a start.
    EXPECT_EQ(0u, countOf(log, "Mavrin started"));
}

TEST(AppRunnerTest, SignalsBecomeRequestsWhileTheRunnerLives)
{
    // The SIGTERM handler in place before the runner exists is saved, so it can be compared once
    // the runner is gone.
    struct sigaction before;
    ASSERT_EQ(0, ::sigaction(SIGTERM, 0, &before));
    {
        Mavrin::Misc::AppRunner runner;
        // Only init is called, yet the signals below must already become requests; without a
        // handler, the default action of SIGHUP or SIGTERM would end the test process.
        runner.init(false, VariantRow());
        EXPECT_FALSE(runner.shutdownRequested());
        // raise runs the handler before it returns, so each flag can be checked on the line after
        // the signal.
        EXPECT_FALSE(runner.restartRequested());
        ::raise(SIGHUP);
        EXPECT_TRUE(runner.restartRequested());
        // A restart request on its own does not also ask for shutdown.
        EXPECT_FALSE(runner.shutdownRequested());
        ::raise(SIGTERM);
        EXPECT_TRUE(runner.shutdownRequested());
        ::raise(SIGINT);
        // SIGINT, like SIGTERM, sets the shutdown request, and it is still set afterwards.
        EXPECT_TRUE(runner.shutdownRequested());
    }
    struct sigaction after;
    ASSERT_EQ(0, ::sigaction(SIGTERM, 0, &after));
    // Destroying the runner must restore the handler that was there before it.
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST(AppRunnerTest, RestartRequestedDuringStartUpIsReportedAsRestartAtStart)
{
    Mavrin::Test::RuntimeFixture runtime;
    // The fixture here only supplies an app root; it is never started.
    writeQuickProperties(runtime.appRoot());
    VariantRow row;
    row["AppRoot"] = VariantField(runtime.appRoot());
    row["HttpPort"] = VariantField(0);
    Mavrin::Misc::AppRunner runner;
    runner.init(false, row);
    // The restart is requested after init but before start, so it falls inside start-up.
    Mavrin::requestRestart();
    runner.start();
    runner.waitStarted();
    EXPECT_TRUE(runner.restartAtStart());
    runner.stop();
}

} // namespace
