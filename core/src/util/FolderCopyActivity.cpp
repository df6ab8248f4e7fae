#include "Mavrin/Util/FolderCopyActivity.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Util {

namespace {

const size_t COPY_BUFFER_BYTES = 256 * 1024;
// Bytes the kernel copies between two asks whether the copy is stopped.
const size_t COPY_CHUNK_BYTES = 1024 * 1024;

int failure(FileCopyStep* failedAt, FileCopyStep step, int error)
{
    if (failedAt)
        *failedAt = step;
    return error;
}

bool isStopped(const std::function<bool()>& stopped)
{
    return stopped && stopped();
}

// Read and write, for file systems the kernel cannot copy between.
int transferByBuffer(int input, int output, const std::function<bool()>& stopped)
{
    std::vector<char> buffer(COPY_BUFFER_BYTES);
    while (!isStopped(stopped))
    {
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t written = 0; written < got;)
        {
            const ssize_t put = ::write(output, buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0)
            {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += put;
        }
    }
    return ECANCELED;
}

// The bytes of input into output from both current offsets: 0, ECANCELED or an errno value.
int transfer(int input, int output, const std::function<bool()>& stopped)
{
    while (!isStopped(stopped))
    {
        const ssize_t copied = ::copy_file_range(input, nullptr, output, nullptr, COPY_CHUNK_BYTES, 0);
        if (copied == 0)
            return 0;
        if (copied < 0)
        {
            if (errno == EINTR)
                continue;
            // Both offsets have moved by what was copied, so the buffer goes on from there.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                return transferByBuffer(input, output, stopped);
            return errno;
        }
    }
    return ECANCELED;
}

Poco::Logger& logger()
{
    return Poco::Logger::get("FolderCopyActivity");
}

std::string baseNameOf(const std::string& path)
{
    std::string name;
    std::string folder;
    splitFolder(path, name, folder);
    return name;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    return addEndingSeparator(folder) + name;
}

std::string realPathOf(const std::string& path)
{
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

} // namespace

int copyFileExclusive(const std::string& from, const std::string& to, const std::function<bool()>& stopped,
                      FileCopyStep* failedAt)
{
    FileDescriptor input(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!input.valid())
        return failure(failedAt, FileCopyStep::OpenSource, errno);
    FileDescriptor output(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664));
    if (!output.valid())
        return failure(failedAt, FileCopyStep::CreateTarget, errno);
    int error = transfer(input.get(), output.get(), stopped);
    // A failing close may be the first word of a failed write.
    if (::close(output.release()) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return 0;
    // A stopped or failed copy leaves nothing half-written under the final name.
    ::unlink(to.c_str());
    return failure(failedAt, FileCopyStep::Transfer, error);
}

FolderCopyActivity::FolderCopyActivity(const std::string& source, const std::string& destinationFolder)
    : m_source(source), m_destinationFolder(destinationFolder), m_filesCopied(0), m_failed(false),
      m_activity(this, &FolderCopyActivity::run)
{
}

FolderCopyActivity::~FolderCopyActivity()
{
    try
    {
        m_activity.stop();
        m_activity.wait();
    }
    catch (...)
    {
    }
}

void FolderCopyActivity::run()
{
    try
    {
        // The source is read through the same rules as every listing, the destination as every write.
        if (!isAllowedPath(m_source, false, true) || !isAllowedFile(m_source))
        {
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
        copyItem(m_source, m_destinationFolder);
    }
    catch (const Poco::Exception& e)
    {
        logger().error("Copy of " + m_source + " failed: " + e.displayText());
        m_failed = true;
    }
    catch (const std::exception& e)
    {
        logger().error("Copy of " + m_source + " failed: " + e.what());
        m_failed = true;
    }
}

void FolderCopyActivity::copyItem(const std::string& source, const std::string& destinationFolder)
{
    if (m_activity.isStopped())
        return;
    struct stat info;
    if (::lstat(source.c_str(), &info) != 0)
        throw Poco::FileNotFoundException(source, errno);
    const std::string target = joinPath(destinationFolder, baseNameOf(source));

    if (S_ISDIR(info.st_mode))
    {
        // An existing folder is merged into: only its missing files are added.
        struct stat existing;
        if (::lstat(target.c_str(), &existing) == 0)
        {
            if (!S_ISDIR(existing.st_mode))
            {
                logger().warning("Copy skips " + source + ": " + target + " exists");
                return;
            }
        }
        else
        {
            if (::mkdir(target.c_str(), 0775) != 0)
                throw Poco::CreateFileException(target, errno);
            setCustomPermissions(target, false);
        }
        std::vector<std::string> children;
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(source); it != end; ++it)
            children.push_back(it.path().toString());
        for (const std::string& child : children)
        {
            if (m_activity.isStopped())
                return;
            // Links are never followed: a link to a parent would copy forever, one outside the roots would leak.
            struct stat childInfo;
            if (::lstat(child.c_str(), &childInfo) != 0 || S_ISLNK(childInfo.st_mode))
                continue;
            if (!isAllowedPath(child, false, true) || !isAllowedFile(child))
                continue;
            copyItem(child, target);
        }
        return;
    }
    if (!S_ISREG(info.st_mode))
        return;
    copyFile(source, target);
}

void FolderCopyActivity::copyFile(const std::string& source, const std::string& target)
{
    FileCopyStep failedAt = FileCopyStep::Transfer;
    const int error = copyFileExclusive(
        source, target, [this]() { return m_activity.isStopped(); }, &failedAt);
    if (error == 0)
    {
        setCustomPermissions(target, false);
        ++m_filesCopied;
        return;
    }
    switch (failedAt)
    {
    case FileCopyStep::OpenSource:
        throw Poco::OpenFileException(source, error);
    case FileCopyStep::CreateTarget:
        if (error == EEXIST)
        {
            logger().warning("Copy skips " + source + ": " + target + " exists");
            return;
        }
        throw Poco::CreateFileException(target, error);
    case FileCopyStep::Transfer:
        if (error == ECANCELED)
            return;
        throw Poco::WriteFileException(target, error);
    }
}

} // namespace Util
} // namespace Mavrin
