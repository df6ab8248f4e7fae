/*
 * Process-level plumbing for AppRunner. Two atomic flags are shared by the signal handler,
 * requestShutdown, requestRestart and the accessors. Handlers for four signals are installed and
 * later restored from g_saved. The process can re-execute its own command line in a forked child
 * that reports a failed exec through a close-on-exec pipe. InstanceLock keeps a single instance
 * per lock file with flock and writes the holder's pid into it.
 */
#include "misc/AppRunnerProcess.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Mavrin/Misc/AppRunner.h"
#include "Mavrin/Util/FileDescriptor.h"

namespace Mavrin {

namespace {

// Lock-free atomics are safe to set from a signal handler.
std::atomic<bool> g_shutdown(false);
// Set by SIGHUP and by requestRestart.
std::atomic<bool> g_restart(false);

// saved marks that previous holds the action that was replaced, so restoreSignals restores only
// real earlier actions.
struct SavedSignal
{
    int number;
    struct sigaction previous;
    bool saved;
};
SavedSignal g_saved[] = {{SIGTERM, {}, false}, {SIGINT, {}, false}, {SIGHUP, {}, false}, {SIGPIPE, {}, false}};

extern "C" void onSignal(int number)
{
    if (number == SIGHUP)
        g_restart.store(true);
    else
        g_shutdown.store(true);
}

// The program to execute for argument 0, looked up as a shell would.
std::string resolveProgram(const std::string& program)
{
    // A name containing a slash is used as is, as a shell would.
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    // Without PATH, a fixed list of folders is searched.
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string::size_type start = 0;
    // The <= also visits the empty entry after a trailing colon, and an empty entry means the
    // current folder. For example, PATH "/bin:" tries "/bin/prog" and then "./prog".
    while (start <= folders.size())
    {
        std::string::size_type end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    // Found nowhere: the running executable is used instead. readlink does not add a terminator,
    // so the returned length is used; if readlink fails, the name comes back unchanged.
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : program;
}

} // namespace

void requestShutdown()
{
    g_shutdown.store(true);
}

void requestRestart()
{
    g_restart.store(true);
}

namespace Misc {
namespace AppRunnerProcess {

bool shutdownRequested()
{
    return g_shutdown.load();
}

bool restartRequested()
{
    return g_restart.load();
}

void clearRequests()
{
    g_shutdown.store(false);
    g_restart.store(false);
}

void installSignals()
{
    for (SavedSignal& signal : g_saved)
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = signal.number == SIGPIPE ? SIG_IGN : onSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a signal should cut the launcher's sleep short.
        action.sa_flags = 0;
        // A repeated install keeps the first saved action rather than saving this handler as the
        // "previous" one.
        if (!signal.saved)
            signal.saved = ::sigaction(signal.number, &action, &signal.previous) == 0;
        else
            ::sigaction(signal.number, &action, 0);
    }
}

void restoreSignals()
{
    for (SavedSignal& signal : g_saved)
    {
        if (signal.saved)
            ::sigaction(signal.number, &signal.previous, 0);
        // Cleared so the next install saves the current action again.
        signal.saved = false;
    }
}

std::vector<std::string> commandLine()
{
    // The arguments are NUL-separated. A trailing NUL adds no empty argument: "a\0b\0" gives {"a",
    // "b"}.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < all.size())
    {
        std::string::size_type end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

bool launchDetached(const std::vector<std::string>& arguments, std::string& error)
{
    if (arguments.empty())
    {
        error = "empty command line";
        return false;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed in a threaded process.
    const std::string program = resolveProgram(arguments[0]);
    // The pointers point into arguments, which outlive the exec; execv needs char* but does not
    // change the strings.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(0);

    // Bounds the fallback loop in the child and is computed before fork. An answer of -1 (no
    // limit) or above 65536 becomes 65536.
    long maxDescriptor = ::sysconf(_SC_OPEN_MAX);
    if (maxDescriptor < 0 || maxDescriptor > 65536)
        maxDescriptor = 65536;

    int report[2];
    // The write end closes on a successful exec, so the parent's read then sees end of file.
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The child leaves by exec or _exit, so only the parent ever closes these.
    Mavrin::Util::FileDescriptor reportRead(report[0]);
    Mavrin::Util::FileDescriptor reportWrite(report[1]);
    pid_t child = ::fork();
    if (child < 0)
    {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0)
    {
        // An ignored SIGPIPE and a blocked signal mask would survive exec, so the child resets
        // both.
        struct sigaction standard;
        std::memset(&standard, 0, sizeof(standard));
        standard.sa_handler = SIG_DFL;
        for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            ::sigaction(number, &standard, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, 0);
        // Every inherited descriptor closes at exec (the report pipe too).
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
        {
            // Used when close_range is not known here or fails.
            for (int fd = 3; fd < maxDescriptor; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::execv(program.c_str(), argv.data());
        // execv returned, so it failed; the child sends its errno and ends with _exit, which skips
        // exit handlers inherited from the parent.
        int failure = errno;
        ssize_t written = ::write(reportWrite.get(), &failure, sizeof(failure));
        (void)written;
        ::_exit(127);
    }
    // Without this, the parent's own write end would keep the read below from ever seeing end of
    // file.
    reportWrite.reset();
    // The report pipe closes on a successful exec; otherwise it carries errno.
    int failure = 0;
    ssize_t got;
    do
        got = ::read(reportRead.get(), &failure, sizeof(failure));
    while (got < 0 && errno == EINTR);
    reportRead.reset();
    // A full int means exec failed, and that child is reaped. A child that did exec is not waited
    // for here.
    if (got == static_cast<ssize_t>(sizeof(failure)))
    {
        ::waitpid(child, 0, 0);
        error = "cannot execute " + program + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

bool InstanceLock::acquire(const std::string& path, long& holder, std::string& error)
{
    holder = 0;
    error.clear();
    // A repeated call first drops the lock it already holds.
    release();
    // O_NOFOLLOW refuses a symbolic link at the lock path.
    Mavrin::Util::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid())
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    int locked;
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    do
        locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
    {
        if (errno != EWOULDBLOCK)
        {
            error = "cannot lock " + path + ": " + std::strerror(errno);
            return false;
        }
        // strtol stops at the newline. An empty or non-numeric file gives 0.
        char text[32] = {0};
        const ssize_t got = ::pread(fd.get(), text, sizeof(text) - 1, 0);
        if (got > 0)
            holder = std::strtol(text, 0, 10);
        return false;
    }
    // A pid that cannot be written costs only the name in a second start's line.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first leaves none of a longer old pid behind: writing "987\n" over "12345\n"
    // alone would leave "987\n5\n".
    if (::ftruncate(fd.get(), 0) == 0)
    {
        const ssize_t written = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
        (void)written;
    }
    // The flock lasts as long as this descriptor stays open.
    m_fd = std::move(fd);
    return true;
}

void InstanceLock::release()
{
    if (!m_fd.valid())
        return;
    // Emptied while still held, so no later holder's pid is lost.
    const int emptied = ::ftruncate(m_fd.get(), 0);
    (void)emptied;
    // Closing the descriptor drops the flock.
    m_fd.reset();
}

} // namespace AppRunnerProcess
} // namespace Misc
} // namespace Mavrin
