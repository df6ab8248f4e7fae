/*
 * Runs the copy of one file or folder into a destination folder as a background activity, and
 * bridges two path-based helpers onto FileTree's descriptor-based calls. run checks both paths
 * against the allow rules and refuses a destination inside the source. copyItem then resolves the
 * source's real path, opens the parent folders by descriptor, and hands a file to copyFileAt or a
 * folder to copyMembers with merge rules. fail logs each failure and records it in m_error and
 * m_failed, while m_filesCopied counts every file that arrived, including those copied before a
 * failure.
 */
#include "Mavrin/Util/FolderCopyActivity.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/Util.h"
#include "util/FileTree.h"

namespace Mavrin {
namespace Util {

namespace {

// O_NOFOLLOW makes openat fail with ELOOP on a symbolic link instead of entering it, and
// O_DIRECTORY fails with ENOTDIR on anything that is not a folder.
const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Poco::Logger& logger()
{
    return Poco::Logger::get("FolderCopyActivity");
}

std::string realPathOf(const std::string& path)
{
    // realpath with a null buffer allocates the result, which is freed here; any failure, such as
    // a missing path, yields an empty string.
    char* resolved = ::realpath(path.c_str(), 0);
    if (!resolved)
        return std::string();
    const std::string real = resolved;
    std::free(resolved);
    return real;
}

// True when folder is the source folder itself or lies below it, links resolved.
bool insideTree(const std::string& folder, const std::string& source)
{
    // A source that is not a folder (a file, or a link) contains nothing. In the prefix test,
    // source /a/b holds /a/b/c but not /a/bc, since the character after the prefix must be '/'. A
    // source of "/" holds every folder, and a path that cannot be resolved gives false.
    struct stat info;
    if (::lstat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const std::string realFolder = realPathOf(folder);
    const std::string realSource = realPathOf(source);
    if (realFolder.empty() || realSource.empty())
        return false;
    if (realFolder == realSource || realSource == "/")
        return true;
    return realFolder.size() > realSource.size() && realFolder.compare(0, realSource.size(), realSource) == 0 &&
           realFolder[realSource.size()] == '/';
}

// The longest real path one of the core's own items can have. A member of a
// tree walked without links whose real path is longer is no core item
// itself, and lies inside one only when a shorter folder above it does.
std::size_t longestCorePath()
{
    const System::Settings& settings = Mavrin::Settings();
    std::size_t longest = 0;
    for (const std::string& item :
         {settings.appRoot(), settings.pluginsDir(), settings.profileRoot(), settings.logsDir()})
    {
        const std::string real = realPathOf(item);
        // Each item counts with the longer of its given and real path, so a core item is covered
        // whichever way it is reached.
        longest = std::max(longest, std::max(real.size(), item.size()));
    }
    // The app root's own files and folders: "/initial-owner-password" is the longest name.
    return longest + 64;
}

} // namespace

int copyFileExclusive(const std::string& from, const std::string& to, const std::function<bool()>& stopped,
                      FileCopyStep* failedAt)
{
    std::string fromName;
    std::string fromFolder;
    splitFolder(from, fromName, fromFolder);
    std::string toName;
    std::string toFolder;
    splitFolder(to, toName, toFolder);
    // An empty folder part opens the current folder. A failure on the source side is reported as
    // OpenSource and on the target side as CreateTarget. Only stopped is set in the rules, and
    // replace is false, so an existing target gives EEXIST.
    FileDescriptor fromParent(::open(fromFolder.empty() ? "." : fromFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fromParent.valid())
    {
        if (failedAt)
            *failedAt = FileCopyStep::OpenSource;
        return errno;
    }
    FileDescriptor toParent(::open(toFolder.empty() ? "." : toFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!toParent.valid())
    {
        if (failedAt)
            *failedAt = FileCopyStep::CreateTarget;
        return errno;
    }
    Util::FileTree::CopyRules rules;
    rules.stopped = stopped;
    return Util::FileTree::copyFileAt(fromParent.get(), fromName, toParent.get(), toFolder, toName, false, rules,
                                    failedAt);
}

int removeFolderTree(const std::string& path)
{
    std::vector<Util::FileTree::Failure> failures;
    if (Util::FileTree::removeTree(path, failures))
        return 0;
    // When removeTree reports false but lists no failure, the result is still an error, EIO;
    // otherwise it is the first listed item's errno.
    return failures.empty() ? EIO : failures.front().error;
}

FolderCopyActivity::FolderCopyActivity(const std::string& source, const std::string& destinationFolder)
    : m_source(source), m_destinationFolder(destinationFolder), m_filesCopied(0), m_failed(false), m_error(0),
      m_activity(this, &FolderCopyActivity::run)
{
}

FolderCopyActivity::~FolderCopyActivity()
{
    // A destructor must not throw, so stop and wait run inside a catch-all; waiting makes run end
    // before the members it uses are destroyed.
    try
    {
        m_activity.stop();
        m_activity.wait();
    }
    catch (...)
    {
    }
}

void FolderCopyActivity::fail(int error, const std::string& what)
{
    // An error of 0, as passed for exceptions, leaves out the strerror suffix and leaves m_error
    // at 0.
    logger().error("Copy of " + m_source + " failed: " + what + (error ? ": " + std::string(std::strerror(error)) : ""));
    m_error = error;
    m_failed = true;
}

void FolderCopyActivity::run()
{
    try
    {
        // The source is read through the same rules as every listing, the destination as every write.
        if (!isAllowedPath(m_source, false, true) || !isAllowedFile(m_source))
        {
            // Refusals set m_failed but leave m_error at 0.
            logger().error("Copy refused: source not allowed: " + m_source);
            m_failed = true;
            return;
        }
        if (!isAllowedPath(m_destinationFolder, true, true))
        {
            logger().error("Copy refused: destination not allowed: " + m_destinationFolder);
            m_failed = true;
            return;
        }
        // Copied into its own tree, a folder would meet its copies while it walks and nest them without end.
        if (insideTree(m_destinationFolder, m_source))
        {
            logger().error("Copy refused: " + m_destinationFolder + " lies inside " + m_source);
            m_failed = true;
            return;
        }
        copyItem();
    }
    catch (const Poco::Exception& e)
    {
        fail(0, e.displayText());
    }
    catch (const std::exception& e)
    {
        fail(0, e.what());
    }
}

void FolderCopyActivity::copyItem()
{
    // A stop requested before the activity starts copies nothing.
    if (m_activity.isStopped())
        return;
    // Walked from its real path, so that every member's path is its real path too.
    const std::string source = realPathOf(m_source);
    std::string name;
    std::string sourceFolder;
    splitFolder(source, name, sourceFolder);
    FileDescriptor sourceParent(::open(sourceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (source.empty() || !sourceParent.valid() ||
        ::fstatat(sourceParent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, "cannot open " + m_source);
    std::string destination = m_destinationFolder;
    // Trailing slashes are trimmed so that target has a single separator: "/data//" gives "/data"
    // and target "/data/name", while "/" stays and gives "/name".
    while (destination.size() > 1 && destination.back() == '/')
        destination.pop_back();
    FileDescriptor destinationFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destinationFd.valid())
        return fail(errno, "cannot open " + m_destinationFolder);
    const std::string target = (destination == "/" ? destination : destination + "/") + name;

    // Hidden entries are copied too, existing items are merged into rather than replaced, and
    // modes are set past the umask. stopped lets the FileTree calls end with ECANCELED.
    Util::FileTree::CopyRules rules;
    rules.hidden = true;
    rules.merge = true;
    rules.exactModes = true;
    rules.stopped = [this]() { return m_activity.isStopped(); };
    const std::size_t judged = longestCorePath();
    // A member whose path fits within judged is checked against the same rules as the source. A
    // longer one is admitted unchecked: it cannot be a core item, and the folder it lies in was
    // admitted before its members were walked.
    rules.admit = [judged](const std::string& folder, const std::string& name) {
        if (folder.size() + 1 + name.size() > judged)
            return true;
        const std::string path = folder + "/" + name;
        return isAllowedPath(path, false, true) && isAllowedFile(path);
    };
    rules.skipped = [this](const std::string& existing) {
        logger().warning("Copy of " + m_source + " skips " + existing + ": it exists");
    };

    if (S_ISREG(info.st_mode))
    {
        FileCopyStep step = FileCopyStep::Transfer;
        const int error = Util::FileTree::copyFileAt(sourceParent.get(), name, destinationFd.get(), destination, name,
                                                   false, rules, &step);
        // EEXIST counts as a merge skip, not a failure, only when it came from creating the
        // target. A stop stays silent, and any other error is blamed on the source or the target
        // by its step.
        if (error == 0)
            ++m_filesCopied;
        else if (error == EEXIST && step == FileCopyStep::CreateTarget)
            rules.skipped(target);
        else if (error != ECANCELED)
            fail(error, step == FileCopyStep::OpenSource ? "cannot read " + source : "cannot write " + target);
        return;
    }
    // Symbolic links and special files are left alone without a failure.
    if (!S_ISDIR(info.st_mode))
        return;
    // An existing folder is merged into: only its missing files are added.
    const bool made = ::mkdirat(destinationFd.get(), name.c_str(), rules.folderMode) == 0;
    if (!made && errno != EEXIST)
        return fail(errno, "cannot create " + target);
    FileDescriptor targetFd(::openat(destinationFd.get(), name.c_str(), FOLDER_FLAGS));
    if (!targetFd.valid())
    {
        // An existing name that is a file (ENOTDIR) or a symbolic link (ELOOP) is skipped as it
        // stands, neither merged into nor followed.
        if (!made && (errno == ENOTDIR || errno == ELOOP))
            return rules.skipped(target);
        return fail(errno, "cannot open " + target);
    }
    // Only a folder made here has its mode forced past the umask that mkdirat applied; an existing
    // folder keeps its own mode.
    if (made && ::fchmod(targetFd.get(), rules.folderMode) != 0)
        return fail(errno, "cannot set the permissions of " + target);
    FileDescriptor sourceFd(::openat(sourceParent.get(), name.c_str(), FOLDER_FLAGS));
    if (!sourceFd.valid())
        return fail(errno, "cannot open " + source);
    Util::FileTree::CopyReport report;
    Util::FileTree::copyMembers(sourceFd.get(), source, targetFd.get(), target, rules, report);
    // Files copied before a failure or a stop still count; ECANCELED from a stop is not recorded
    // as a failure.
    m_filesCopied += report.files;
    if (report.error != 0 && report.error != ECANCELED)
        fail(report.error, report.failedPath);
}

} // namespace Util
} // namespace Mavrin
