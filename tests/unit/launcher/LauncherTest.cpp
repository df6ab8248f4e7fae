/*
 * Runs the built mavrinrun launcher as a child process and checks what it does from outside.
 * LauncherRun forks and execs one run in a temporary working directory, with standard output and
 * error sent to files there. LauncherTest creates an app root with a small properties file. Each
 * test waits for the "Mavrin started: pid " log line, sends a signal and reads the wait status.
 * The tests check the exact banner, the exit code on SIGTERM and SIGINT, how arguments show in the
 * "Start settings: " line, and that SIGHUP starts a second process with the same command line and
 * working directory.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "Eventually.h"
#include "TempFolder.h"

namespace {

using Mavrin::Test::eventually;
using Mavrin::Test::readFile;

// An absolute path, so execv needs no search. It is also passed as argv[0], which the restart test
// expects to find again in /proc.
const std::string LAUNCHER = std::string(MAVRIN_BUILD_DIR) + "/bin/mavrinrun";
// One run prints exactly this and nothing more, so a restarted run leaves it twice in the same
// file.
const std::string BANNER = "Mavrin: v2.38.0.19922\n";

// Splits on '\n' without a trailing empty element. For example, "a\n\nb\n" gives {"a", "", "b"}:
// start moves 0, 2, 3, 5 and stops at the size.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < text.size())
    {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The text after fragment on every log line that holds it.
std::vector<std::string> logValues(const std::string& logFile, const std::string& fragment)
{
    std::vector<std::string> values;
    for (const std::string& line : lines(readFile(logFile)))
    {
        // Only the first occurrence on a line counts; the value is everything after it.
        std::string::size_type at = line.find(fragment);
        if (at != std::string::npos)
            values.push_back(line.substr(at + fragment.size()));
    }
    return values;
}

// The log is read again on every poll; a count at or above the requested one is enough.
bool waitForLogLines(const std::string& logFile, const std::string& fragment, std::size_t count)
{
    return eventually([&] { return logValues(logFile, fragment).size() >= count; }, std::chrono::seconds(30));
}

// Waits for a child (or an orphan this process reaps) to end; its wait status, or -1.
int waitForExit(pid_t pid)
{
    int status = 0;
    pid_t got = 0;
    // With WNOHANG, waitpid gives 0 while the process runs, its pid once it has ended, and -1 on
    // error. Any non-zero result ends the polling, and only the pid case returns the status.
    if (eventually([&] { return (got = ::waitpid(pid, &status, WNOHANG)) != 0; }, std::chrono::seconds(30)))
        return got == pid ? status : -1;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, 0, 0);
    return -1;
}

// One run of mavrinrun in its own working directory, standard output in a file.
class LauncherRun
{
public:
    // The pid stays -1 until start has forked.
    explicit LauncherRun(const std::string& workingDir) : m_workingDir(workingDir), m_pid(-1) {}

    // Every string and the argv array are prepared before fork, so the child makes only plain
    // system calls before execv.
    void start(const std::vector<std::string>& arguments)
    {
        m_arguments = arguments;
        std::vector<std::string> all;
        all.push_back(LAUNCHER);
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(&argument[0]);
        // execv needs the argument array to end with a null pointer.
        argv.push_back(0);
        const std::string out = stdoutFile();
        const std::string err = m_workingDir + "/stderr.txt";
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // Standard output is truncated for each start, while standard error is appended.
            int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            // Exit codes 126 for a failed setup and 127 for a failed execv keep these cases apart
            // from the launcher's own exit status. chdir makes relative paths, such as the default
            // app root, resolve inside the working directory.
            if (outFd < 0 || errFd < 0 || ::chdir(m_workingDir.c_str()) != 0)
                ::_exit(126);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            ::execv(LAUNCHER.c_str(), argv.data());
            ::_exit(127);
        }
    }

    pid_t pid() const { return m_pid; }
    std::string stdoutFile() const { return m_workingDir + "/stdout.txt"; }
    std::string output() const { return readFile(stdoutFile()); }

private:
    std::string m_workingDir;
    std::vector<std::string> m_arguments;
    pid_t m_pid;
};

class LauncherTest : public ::testing::Test
{
protected:
    // folder is declared before workingDir and appRoot, so it exists when these initialisers read
    // its path.
    LauncherTest() : workingDir(Poco::Path(folder.path()).absolute().toString()), appRoot(workingDir + "/app")
    {
        Poco::File(appRoot).createDirectories();
        quickProperties(appRoot);
    }

    // A bare app root whose owner password is made with few hashing rounds.
    static void quickProperties(const std::string& root)
    {
        Poco::File(root).createDirectories();
        std::ofstream((root + "/mavrin.properties").c_str()) << "HttpPort = 0\nPasswordHashIterations = 1000\nHTTPThreads = 4\n";
    }

    std::string logFile() const { return appRoot + "/logs/mavrin.log"; }

    // Starts mavrinrun, waits until it is ready, sends signal and returns the wait status.
    int runUntilSignal(LauncherRun& run, const std::vector<std::string>& arguments, int signal,
                       const std::string& log)
    {
        // If the ready line never appears, the failure is recorded, but the signal is still sent
        // and the exit still awaited.
        run.start(arguments);
        EXPECT_TRUE(waitForLogLines(log, "Mavrin started: pid ", 1)) << readFile(log);
        ::kill(run.pid(), signal);
        return waitForExit(run.pid());
    }

    Poco::TemporaryFile folder;
    std::string workingDir;
    std::string appRoot;
};

TEST_F(LauncherTest, PrintsExactlyTheBannerAndEndsWithZeroOnSigterm)
{
    LauncherRun run(workingDir);
    // The arguments are the app root, then the port argument "0".
    int status = runUntilSignal(run, {appRoot, "0"}, SIGTERM, logFile());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(BANNER, run.output());
    // A stop is logged exactly once per process.
    EXPECT_EQ(1u, logValues(logFile(), "Mavrin stopped").size());
}

TEST_F(LauncherTest, SigintEndsWithZeroToo)
{
    LauncherRun run(workingDir);
    int status = runUntilSignal(run, {appRoot, "0"}, SIGINT, logFile());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(LauncherTest, NoArgumentsUseApprootInTheWorkingDirectory)
{
    // Without arguments, the launcher uses "approot" under the directory the child changed into.
    const std::string defaultRoot = workingDir + "/approot";
    quickProperties(defaultRoot);
    LauncherRun run(workingDir);
    int status = runUntilSignal(run, {}, SIGTERM, defaultRoot + "/logs/mavrin.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // With no arguments at all, the start settings read "(none)".
    EXPECT_EQ(std::vector<std::string>{"(none)"}, logValues(defaultRoot + "/logs/mavrin.log", "Start settings: "));
}

struct ConversionCase
{
    const char* name;
    std::vector<std::string> portArguments; // after the app root
    const char* expectedPorts;              // the start settings after "AppRoot=<root>, "
};

// Listed by the row's name, the same in every build.
void PrintTo(const ConversionCase& row, std::ostream* out)
{
    *out << row.name;
}

// Names each instance after its row, as gtest requires letters, digits and underscores.
std::string PrintConversionCase(const ::testing::TestParamInfo<ConversionCase>& info)
{
    return info.param.name;
}

class LauncherConversionTest : public LauncherTest, public ::testing::WithParamInterface<ConversionCase>
{
};

TEST_P(LauncherConversionTest, ArgumentsReachTheStartSettings)
{
    // The app root always comes first. expectedPorts is compared after "AppRoot=" followed by that
    // root.
    std::vector<std::string> arguments{appRoot};
    arguments.insert(arguments.end(), GetParam().portArguments.begin(), GetParam().portArguments.end());
    LauncherRun run(workingDir);
    int status = runUntilSignal(run, arguments, SIGTERM, logFile());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::vector<std::string>{"AppRoot=" + appRoot + GetParam().expectedPorts},
              logValues(logFile(), "Start settings: "));
}

// The rows follow strtol-style conversion, clamped to int. For example, "4321xyz" gives 4321, "
// +42" gives 42, "abc" gives 0, and 99999999999 exceeds int and gives 2147483647.
INSTANTIATE_TEST_SUITE_P(
    StrtolRules, LauncherConversionTest,
    ::testing::Values(ConversionCase{"AppRootOnly", {}, ""},
                      ConversionCase{"NoDigitsGiveZero", {"0", "abc"}, ", HttpPort=0, UDPPort=0"},
                      ConversionCase{"TrailingLettersAreIgnored", {"0", "4321xyz"}, ", HttpPort=0, UDPPort=4321"},
                      ConversionCase{"MinusSignGivesANegativeNumber", {"0", "-17"}, ", HttpPort=0, UDPPort=-17"},
                      ConversionCase{"LeadingBlanksAndPlusSign", {"0", "  +42"}, ", HttpPort=0, UDPPort=42"},
                      ConversionCase{"HttpPortWithoutDigits", {"port"}, ", HttpPort=0"},
                      ConversionCase{"BeyondIntKeepsTheLimit", {"0", "99999999999"}, ", HttpPort=0, UDPPort=2147483647"},
                      ConversionCase{"FourthArgumentIsIgnored", {"0", "5", "extra"}, ", HttpPort=0, UDPPort=5"}),
    PrintConversionCase);

TEST_F(LauncherTest, RestartRequestStartsANewProcessWithTheSameCommandLine)
{
    // The restarted process outlives its parent; this process adopts and reaps it.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    const std::vector<std::string> arguments{appRoot, "0", "7"};
    LauncherRun run(workingDir);
    // SIGHUP makes the first process end with 0 and leave a second one running.
    int status = runUntilSignal(run, arguments, SIGHUP, logFile());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));

    ASSERT_TRUE(waitForLogLines(logFile(), "Mavrin started: pid ", 2)) << readFile(logFile());
    const std::vector<std::string> started = logValues(logFile(), "Mavrin started: pid ");
    // The logged value starts with the pid digits, which std::stol reads.
    const pid_t first = static_cast<pid_t>(std::stol(started[0]));
    const pid_t second = static_cast<pid_t>(std::stol(started[1]));
    EXPECT_EQ(run.pid(), first);
    EXPECT_NE(first, second);

    // /proc/<pid>/cmdline holds each argument followed by a zero byte, the last one included.
    std::string expectedCommandLine = LAUNCHER;
    for (const std::string& argument : arguments)
        expectedCommandLine += std::string(1, '\0') + argument;
    expectedCommandLine += '\0';
    EXPECT_EQ(expectedCommandLine, readFile("/proc/" + std::to_string(second) + "/cmdline"));
    char cwd[4096];
    // readlink does not add a terminator, so only length bytes are used; one byte of the buffer is
    // kept in reserve.
    ssize_t length = ::readlink(("/proc/" + std::to_string(second) + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
    ASSERT_GT(length, 0);
    // Both sides go through Poco::Path so that the two spellings of the same directory compare
    // equal.
    EXPECT_EQ(Poco::Path(workingDir).toString(), Poco::Path(std::string(cwd, length)).toString());

    ::kill(second, SIGTERM);
    // The second process is not this process's child. It can be reaped here only because of the
    // subreaper set above.
    status = waitForExit(second);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Only start truncates stdout.txt, so the restarted process adds its banner after the first
    // one.
    EXPECT_EQ(BANNER + BANNER, run.output());
    EXPECT_EQ(2u, logValues(logFile(), "Mavrin stopped").size());
}

} // namespace
