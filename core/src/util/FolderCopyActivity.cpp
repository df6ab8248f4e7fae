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
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (input.get() < 0)
        throw Poco::OpenFileException(source, errno);
    // O_EXCL: an existing target, or one that appears meanwhile, is never overwritten.
    FileDescriptor output(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664));
    if (output.get() < 0)
    {
        if (errno == EEXIST)
        {
            logger().warning("Copy skips " + source + ": " + target + " exists");
            return;
        }
        throw Poco::CreateFileException(target, errno);
    }
    std::vector<char> buffer(COPY_BUFFER_BYTES);
    bool complete = false;
    int error = 0;
    while (!m_activity.isStopped())
    {
        const ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
        if (got == 0)
        {
            complete = true;
            break;
        }
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        ssize_t written = 0;
        while (written < got)
        {
            const ssize_t put = ::write(output.get(), buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0)
            {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            written += put;
        }
        if (error)
            break;
    }
    const int fd = output.release();
    if (::close(fd) != 0 && complete)
    {
        complete = false;
        error = errno;
    }
    if (!complete)
    {
        // A stopped or failed copy leaves nothing half-written under the final name.
        ::unlink(target.c_str());
        if (error)
            throw Poco::WriteFileException(target, error);
        return;
    }
    setCustomPermissions(target, false);
    ++m_filesCopied;
}

} // namespace Util
} // namespace Mavrin
