// A server killed while it writes an archive: the archive was never in the
// share, and the next start empties the spool.

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/URI.h>

#include "../fixtures/ServiceTestSupport.h"
#include "Eventually.h"
#include "HttpTestClient.h"

namespace QuorvaleServiceTest {
namespace {

using Mavrin::Test::eventually;

// mavrinrun as built in the build tree, started as a real separate process.
const std::string kLauncher = std::string(MAVRIN_BUILD_DIR) + "/bin/mavrinrun";

// Reads the whole file; a missing file gives an empty string.
std::string fileText(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The ports of the "Listening on" lines of the log, in order.
std::vector<int> listeningPorts(const std::string& logFile)
{
    std::vector<int> ports;
    const std::string text = fileText(logFile);
    const std::string marker = "HTTPFront: Listening on 127.0.0.1:";
    // atoi reads the port digits after each marker and stops at the first character that is not a
    // digit.
    for (std::string::size_type at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        ports.push_back(std::atoi(text.c_str() + at + marker.size()));
    return ports;
}

// Matches any name that contains the archive prefix, so a ".myzorvikcloud_N.zip.part" file counts
// too.
std::vector<std::string> archivesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (it.name().find("myzorvikcloud_") != std::string::npos)
            names.push_back(it.name());
    return names;
}

// mavrinrun as a child process on the app root.
class Server
{
public:
    Server(const std::string& appRoot, const std::string& outputFolder) : m_appRoot(appRoot)
    {
        m_logFile = appRoot + "/logs/mavrin.log";
        // Lines already in the log are counted first, so a port left there by an earlier start is
        // not taken for this one.
        const std::size_t before = listeningPorts(m_logFile).size();
        std::string launcher = kLauncher;
        std::string root = appRoot;
        std::string port = "0";
        // execv takes mutable char pointers, hence the writable copies of each argument.
        char* argv[] = {&launcher[0], &root[0], &port[0], nullptr};
        const std::string out = outputFolder + "/server-output.txt";
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // In the child, both stdout and stderr are appended to server-output.txt, which the
            // asserts print when startup fails.
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0)
            {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execv(kLauncher.c_str(), argv);
            ::_exit(127);
        }
        // Waits up to 30 s for a new "Listening" line; on timeout m_port stays 0, which the
        // callers assert against.
        eventually(
            [&] {
                const std::vector<int> ports = listeningPorts(m_logFile);
                if (ports.size() > before)
                    m_port = ports.back();
                return m_port != 0;
            },
            std::chrono::seconds(30));
    }

    ~Server()
    {
        // A server still running is sent SIGTERM; after end() m_pid is -1, so this does nothing.
        if (m_pid > 0)
            end(SIGTERM);
    }

    int port() const { return m_port; }

    // Sends the signal and reaps the process.
    void end(int signal)
    {
        ::kill(m_pid, signal);
        // Polls with WNOHANG until the child is reaped, for up to 30 s; after that it is killed
        // and reaped with a blocking wait.
        if (eventually([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, std::chrono::seconds(30)))
        {
            m_pid = -1;
            return;
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::string m_appRoot;
    std::string m_logFile;
    pid_t m_pid = -1;
    int m_port = 0;
};

TEST(ZipCrash, KilledDuringAZipJobTheNextStartLeavesNoTemporaryAndNoTruncatedArchive)
{
    ASSERT_TRUE(Poco::File(kLauncher).exists()) << kLauncher;
    PluginRuntime setup;
    setup.start();
    const std::string folder = makeFolder(setup.storage(), "crashzip");
    // Zeros that take the worker a while: long enough to be killed mid-way.
    Poco::File big(folder + "/big.bin");
    big.createFile();
    // 450 × 1024 × 1024 = 471,859,200 bytes of zeros.
    big.setSize(450ULL * 1024 * 1024);
    writeFile(folder + "/small.txt", "small");
    std::string location;
    // Escapes the form's own special characters as well, so the path survives inside the body.
    Poco::URI::encode(folder, "&=+%#", location);
    const std::string shared = setup.sendForBody(Request("quickshare").body("sharelocation=" + location));
    const std::string name = element(element(shared, "share"), "sharename");
    ASSERT_FALSE(name.empty()) << shared;
    // Stops the in-process runtime so the launched server is the only one working on this app
    // root.
    setup.runtime().stop();

    const std::string spool = setup.appRoot() + "/profile/plugindata/quorvalepro/spool";
    std::string id;
    {
        // Scoped so the first server is gone before the second one starts on the same app root.
        Server first(setup.appRoot(), setup.appRoot());
        ASSERT_NE(0, first.port()) << fileText(setup.appRoot() + "/server-output.txt");
        Mavrin::Test::HttpTestClient client(first.port());
        const Mavrin::Test::HttpReply started = client.get("/app/quorvalepro/share/" + name + "/?startzip");
        id = element(started.body, "id");
        ASSERT_FALSE(id.empty()) << started.status << " " << started.body;

        // The job writes to this hidden ".part" name, and only a finished archive carries the
        // final name.
        const std::string temporary = spool + "/.myzorvikcloud_" + id + ".zip.part";
        // Polled every millisecond, so the file is seen soon after it appears and well before the
        // job can finish.
        ASSERT_TRUE(eventually([&] { return Poco::File(temporary).exists(); }, std::chrono::seconds(30),
                               std::chrono::milliseconds(1)))
            << "the job never began its archive";
        // SIGKILL gives the server no chance to clean up after itself.
        first.end(SIGKILL);
        ASSERT_TRUE(Poco::File(temporary).exists()) << "the job ended before the kill: the test proves nothing";
        EXPECT_FALSE(Poco::File(spool + "/myzorvikcloud_" + id + ".zip").exists())
            << "a truncated archive carries the final name";
        // Nothing is ever written into the shared folder itself.
        EXPECT_EQ(std::vector<std::string>(), archivesIn(folder));
    }

    // This start must find the leftover ".part" file in the spool and remove it.
    Server second(setup.appRoot(), setup.appRoot());
    ASSERT_NE(0, second.port()) << fileText(setup.appRoot() + "/server-output.txt");
    EXPECT_EQ(std::vector<std::string>(), archivesIn(folder));
    EXPECT_EQ(std::vector<std::string>(), archivesIn(spool));

    // And the share goes on zipping.
    Mavrin::Test::HttpTestClient client(second.port());
    // A new zip job on the same share must still start and return an id.
    EXPECT_FALSE(element(client.get("/app/quorvalepro/share/" + name + "/?startzip").body, "id").empty());
}

} // namespace
} // namespace QuorvaleServiceTest
