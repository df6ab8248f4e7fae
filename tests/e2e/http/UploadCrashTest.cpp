// The whole process killed in the middle of an upload or a copy: the next
// start removes the temporary file the killed run was writing, and no name
// holds a partial file. A second process started on the app root of a
// running one removes and serves nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>

#include "Eventually.h"
#include "HttpFrontFixture.h"

namespace Mavrin {
namespace Test {
namespace {

// The runner is started as a separate process with the app root and "0" as arguments. The port it
// serves on is read from its log, not chosen here.
const std::string LAUNCHER = std::string(MAVRIN_BUILD_DIR) + "/bin/mavrinrun";
const char* const BOUNDARY = "----crashboundary";

// The ports of every "Mavrin started" line of the log so far.
std::vector<int> startedPorts(const std::string& log)
{
    std::vector<int> ports;
    const std::string text = readFile(log);
    const std::string marker = ", HTTP port ";
    std::string::size_type at = 0;
    while ((at = text.find("Mavrin started: pid ", at)) != std::string::npos)
    {
        const std::string::size_type port = text.find(marker, at);
        if (port == std::string::npos)
            break;
        ports.push_back(std::atoi(text.c_str() + port + marker.size()));
        at = port;
    }
    return ports;
}

// Names beginning with '.' are how temporary files are recognised here. The list keeps directory
// order, so only snapshots of the same folder are compared.
std::vector<std::string> hiddenNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (!it.name().empty() && it.name()[0] == '.')
            names.push_back(it.name());
    return names;
}

// These tests run the real runner as child processes inside a temporary folder, because the
// in-process server cannot be killed.
class UploadCrashTest : public ::testing::Test
{
protected:
    // folder is declared before root, so it is already constructed when root reads its path.
    // Reordering the members would break this.
    UploadCrashTest() : root(Poco::Path(folder.path()).absolute().toString())
    {
        app = root + "/app";
        storage = root + "/storage";
        Poco::File(app + "/plugins/echoplugin").createDirectories();
        Poco::File(storage).createDirectories();
        Poco::File(std::string(MAVRIN_BUILD_DIR) + "/plugins/echoplugin/libechoplugin.so")
            .copyTo(app + "/plugins/echoplugin/libechoplugin.so");
        // A low hash iteration count and four HTTP threads keep start-up quick, and StorageRoots
        // lets the server write into storage.
        std::ofstream(app + "/mavrin.properties") << "PasswordHashIterations = 1000\nHTTPThreads = 4\nStorageRoots = " << storage
                                                  << "\n";
    }
    // This kills and reaps any child still listed. Tests clear pids after reaping a child
    // themselves, so a pid that was already reaped is never signalled.
    ~UploadCrashTest()
    {
        for (pid_t pid : pids)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, 0, 0);
        }
    }

    // Standard output and error go to root/output.
    pid_t launch(const std::string& output = "out.txt")
    {
        // The child appends to root/output, so a log written by several launches holds them all.
        // Exit code 126 marks a failed open or chdir, and 127 a failed exec.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const int out = ::open((root + "/" + output).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out < 0 || ::chdir(root.c_str()) != 0)
                ::_exit(126);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(LAUNCHER.c_str(), LAUNCHER.c_str(), app.c_str(), "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pids.push_back(pid);
        return pid;
    }

    // The port of the count-th start, 0 when it did not come.
    int waitForStart(std::size_t count)
    {
        std::vector<int> ports;
        if (!eventually([&] { return (ports = startedPorts(app + "/logs/mavrin.log")).size() >= count; },
                        std::chrono::seconds(30)))
            return 0;
        return ports[count - 1];
    }

    Poco::TemporaryFile folder;
    std::string root;
    std::string app;
    std::string storage;
    std::vector<pid_t> pids;
};

TEST_F(UploadCrashTest, TheNextStartLeavesNoTemporaryFile)
{
    const pid_t first = launch();
    const int port = waitForStart(1);
    ASSERT_GT(port, 0) << readFile(root + "/out.txt");

    // Half an upload, and the connection kept open: the server is writing its temporary file.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    const std::string part = "--" + std::string(BOUNDARY) +
                             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cut.bin\"\r\n\r\n" +
                             std::string(300000, 'c');
    // Content-Length claims 100000000 bytes but only about 300 KB are sent, so the server keeps
    // waiting and its temporary file stays open.
    const std::string request = "POST /app/echoplugin/upload?dir=" + storage +
                                " HTTP/1.1\r\nHost: x\r\nContent-Type: " + HttpTestClient::multipartType(BOUNDARY) +
                                "\r\nContent-Length: 100000000\r\n\r\n" + part;
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::vector<std::string> hidden;
    ASSERT_TRUE(eventually([&] { return !(hidden = hiddenNames(storage)).empty(); })) << "no temporary file while the upload runs";

    ::kill(first, SIGKILL);
    ::waitpid(first, 0, 0);
    // pids is cleared once the child is reaped, so the destructor does not kill a pid that may
    // since have been reused.
    pids.clear();
    socket.close();
    // SIGKILL gives the server no chance to clean up, so the temporary files must be exactly as
    // they were.
    EXPECT_EQ(hidden, hiddenNames(storage)) << "a killed run removes nothing";

    launch();
    ASSERT_GT(waitForStart(2), 0) << readFile(root + "/out.txt");
    EXPECT_TRUE(hiddenNames(storage).empty());
    EXPECT_FALSE(Poco::File(storage + "/cut.bin").exists());
}

// One copy the server is killed in: how it is asked for, the folder its
// temporary appears in, and the name it writes.
struct KilledCopy
{
    const char* name;
    // This sends the request for a copy. For WebDAV it returns without waiting; the job form waits
    // for its answer, and the copy is still expected to be running afterwards.
    std::function<void(int port)> start;
    const char* folder; // below storage/dav
    const char* target; // below storage/dav
    const char* before; // the target's content before the copy; nullptr: absent
};

TEST_F(UploadCrashTest, ACopyKilledMidwayLeavesEveryNameWholeOrAsItWas)
{
    // The explorer plug-in is linked in from the build tree, so the copy job can be asked for
    // through /app/explorer.
    Poco::File(std::string(MAVRIN_BUILD_DIR) + "/plugins/explorer").linkTo(app + "/plugins/explorer", Poco::File::LINK_SYMBOLIC);
    const std::string dav = storage + "/dav";
    Poco::File(dav + "/dest").createDirectories();
    // Large enough that the copy is still running when its temporary is seen.
    const std::string payload(128 * 1024 * 1024, 'n');
    std::ofstream(dav + "/big.bin", std::ios::binary) << payload;
    std::ofstream(dav + "/old.bin", std::ios::binary) << "old";

    // These sockets keep the WebDAV connections open until the server is killed; they are dropped
    // after each kill.
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> open;
    // Overwrite "F" copies only to a name that does not exist yet, and "T" may replace old.bin.
    // Destination is an absolute URL on the same host.
    auto davCopy = [&open](const std::string& to, const char* overwrite) {
        return [&open, to, overwrite](int port) {
            const std::string host = "127.0.0.1:" + std::to_string(port);
            const std::string request = "COPY /app/echoplugin/share/rw/big.bin HTTP/1.1\r\nHost: " + host +
                                        "\r\nDestination: http://" + host + "/app/echoplugin/share/rw/" + to +
                                        "\r\nOverwrite: " + overwrite + "\r\nContent-Length: 0\r\n\r\n";
            open.emplace_back(new Poco::Net::StreamSocket(
                Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port))));
            open.back()->sendBytes(request.data(), static_cast<int>(request.size()));
        };
    };
    const KilledCopy copies[] = {
        {"WebDavCopyToANewName", davCopy("fresh.bin", "F"), "", "fresh.bin", nullptr},
        {"WebDavCopyOverAFile", davCopy("old.bin", "T"), "", "old.bin", "old"},
        {"CopyJob",
         [this](int port) {
             // The server writes the owner's first password into the app root, and the job request
             // logs in with it.
             const std::string password = Poco::trim(readFile(app + "/initial-owner-password"));
             const std::string form = "path=" + storage + "/dav&name=big.bin&copyto=" + storage + "/dav/dest";
             const HttpReply reply = HttpTestClient(port).post("/app/explorer/copyfile", form,
                                                               "application/x-www-form-urlencoded",
                                                               HttpTestClient::basic("owner", password));
             EXPECT_NE(std::string::npos, reply.body.find("<success>true</success>")) << reply.body;
         },
         "dest", "dest/big.bin", nullptr},
    };

    launch();
    std::size_t starts = 1;
    int port = waitForStart(starts);
    ASSERT_GT(port, 0) << readFile(root + "/out.txt");
    for (const KilledCopy& copy : copies)
    {
        const std::string folder = dav + "/" + copy.folder;
        copy.start(port);
        // A zero pause between checks gives the best chance of seeing the temporary file before
        // the copy finishes.
        ASSERT_TRUE(eventually([&] { return !hiddenNames(folder).empty(); }, std::chrono::seconds(30),
                               std::chrono::milliseconds(0)))
            << copy.name << ": no temporary file while the copy runs; " << copy.target
            << (Poco::File(dav + "/" + copy.target).exists() ? " exists" : " is absent");
        // The running server is always the last child launched.
        const pid_t running = pids.back();
        ::kill(running, SIGKILL);
        ::waitpid(running, 0, 0);
        pids.clear();
        open.clear();

        launch();
        port = waitForStart(++starts);
        ASSERT_GT(port, 0) << readFile(root + "/out.txt");
        EXPECT_TRUE(hiddenNames(folder).empty()) << copy.name;
        const std::string target = dav + "/" + copy.target;
        // The old content, or nothing, or (when the copy just made it) the whole new file.
        if (Poco::File(target).exists())
        {
            const std::string now = readFile(target);
            EXPECT_TRUE((copy.before && now == copy.before) || now == payload)
                << copy.name << ": " << now.size() << " bytes under " << copy.target;
        }
        else
        {
            EXPECT_EQ(nullptr, copy.before) << copy.name << ": " << copy.target << " is gone";
        }
        // The source must keep its full size whatever happened to the copy.
        EXPECT_EQ(payload.size(), Poco::File(dav + "/big.bin").getSize()) << copy.name;
    }
}

// sendBytes may send only part of the buffer, so the loop goes on until every byte is out. A
// failed ASSERT here returns from sendAll only, not from the test.
void sendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const int now = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        ASSERT_GT(now, 0);
        sent += static_cast<std::size_t>(now);
    }
}

// Waits for the process to end by itself; its wait status, or -1.
int waitForExit(pid_t pid)
{
    // The child is polled with WNOHANG for up to 30 s. On -1 it was not reaped and is still in
    // pids.
    int status = -1;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30)))
        return -1;
    return status;
}

TEST_F(UploadCrashTest, ASecondStartOnAHeldAppRootRemovesAndServesNothing)
{
    const std::string dav = storage + "/dav";
    Poco::File(dav).createDirectories();
    const pid_t first = launch();
    const int port = waitForStart(1);
    ASSERT_GT(port, 0) << readFile(root + "/out.txt");

    // A PUT of which half is sent: the first server is writing its temporary file.
    std::string body(4 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::size_t half = body.size() / 2;
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    // A 60 s receive timeout leaves time for the first server to finish the PUT after the second
    // start.
    socket.setReceiveTimeout(Poco::Timespan(60, 0));
    sendAll(socket, "PUT /app/echoplugin/share/rw/big.bin HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, half));
    std::vector<std::string> hidden;
    ASSERT_TRUE(eventually([&] { return !(hidden = hiddenNames(dav)).empty(); })) << "no temporary file while the PUT runs";

    const pid_t second = launch("second.txt");
    const int status = waitForExit(second);
    // A child that exited has already been reaped by waitpid, so it is taken off the list.
    if (status != -1)
        pids.pop_back(); // reaped; one that did not end is killed with the first
    ASSERT_TRUE(WIFEXITED(status)) << "the second start did not end by itself: " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));

    // The refusal names the first server's pid, both in the shared log and on the second process's
    // own output.
    const std::string refusal = "Not started: the app root " + app + " is in use by process " + std::to_string(first);
    EXPECT_NE(std::string::npos, readFile(app + "/logs/mavrin.log").find(refusal));
    // Every line the second process wrote (its log lines come on standard
    // error too) is the runner's: no core service, plug-in or listener came up.
    const std::string output = readFile(root + "/second.txt");
    EXPECT_NE(std::string::npos, output.find(refusal)) << output;
    std::size_t at = 0;
    // For each " [name] " frame, the text after "] " must begin with "AppRunner:". For example,
    // "[x] AppRunner: ..." passes, while a line from any other component fails.
    while ((at = output.find(" [", at)) != std::string::npos)
    {
        const std::string::size_type name = output.find("] ", at);
        ASSERT_NE(std::string::npos, name);
        EXPECT_EQ(0u, output.compare(name + 2, 10, "AppRunner:")) << output;
        at = name;
    }
    // No cleanup message and a single start line show the second process stopped before it did
    // anything.
    EXPECT_EQ(std::string::npos, readFile(app + "/logs/mavrin.log").find("temporary files left"));
    EXPECT_EQ(1u, startedPorts(app + "/logs/mavrin.log").size());
    EXPECT_EQ(hidden, hiddenNames(dav)) << "the second start removed the temporary file";

    // The first server is still running, so the rest of the body completes the PUT. It must answer
    // 201 and store exactly body, with no temporary file left.
    sendAll(socket, body.substr(half));
    std::string answer;
    char buffer[4096];
    int got;
    // Reading stops at the end of the headers or when the socket closes.
    while (answer.find("\r\n\r\n") == std::string::npos && (got = socket.receiveBytes(buffer, sizeof(buffer))) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(0u, answer.find("HTTP/1.1 201")) << answer;
    EXPECT_TRUE(body == readFile(dav + "/big.bin")) << "the stored file differs from the PUT";
    EXPECT_TRUE(hiddenNames(dav).empty());
}

} // namespace
} // namespace Test
} // namespace Mavrin
