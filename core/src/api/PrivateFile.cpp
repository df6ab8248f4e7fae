/*
 * Reads, writes and sets permissions on small owner-only files under the core data folder. write
 * puts the new content in a sibling path+".tmp", syncs it, renames it over the target and then
 * syncs the folder. read accepts at most 64 KiB and leaves its output untouched on failure.
 * errnoText turns the current errno into exception text, so each caller builds its message before
 * any later call can change errno.
 */
#include "api/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/FileDescriptor.h"

namespace Mavrin {
namespace API {

namespace {

std::string errnoText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::string PrivateFile::coreDir()
{
    std::string dir = Mavrin::Settings().coreDataDir();
    Poco::File folder(dir);
    if (!folder.exists())
    {
        // Parents get Poco's default mode; only the last folder is made by mkdir, so only it gets
        // 0700 (less the umask). EEXIST is accepted because another thread or process may create
        // it between the exists check and the mkdir.
        Poco::File(Poco::Path(dir).parent()).createDirectories();
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw Poco::FileException(errnoText("Cannot create", dir));
    }
    return dir;
}

bool PrivateFile::read(const std::string& path, std::string& content)
{
    const Mavrin::Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    std::string data;
    char buffer[4096];
    for (;;)
    {
        ssize_t got = ::read(fd.get(), buffer, sizeof(buffer));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            // Any read error other than an interrupted call is reported like a missing file.
            return false;
        }
        if (got == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
        // These files are a few bytes long; anything large is not ours.
        if (data.size() > 65536)
            return false;
    }
    // The caller's string is replaced only here, so every failed read leaves it as it was.
    content.swap(data);
    return true;
}

void PrivateFile::write(const std::string& path, const std::string& content)
{
    std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    // A leftover temporary from an earlier failed write is unlinked first; O_EXCL then makes the
    // open fail rather than reuse a file that reappeared in between.
    Mavrin::Util::FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        throw Poco::FileException(errnoText("Cannot create", temporary));
    std::size_t written = 0;
    while (written < content.size())
    {
        ssize_t put = ::write(fd.get(), content.data() + written, content.size() - written);
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            // The message is built before fd.reset and unlink, either of which may overwrite
            // errno.
            std::string error = errnoText("Cannot write", temporary);
            fd.reset();
            ::unlink(temporary.c_str());
            throw Poco::FileException(error);
        }
        written += static_cast<std::size_t>(put);
    }
    // Closed by hand: a failing close means the data may not be there.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
    {
        // fsync makes the content durable before the rename points the name at it; release hands
        // the descriptor to close, so the FileDescriptor does not close it a second time.
        std::string error = errnoText("Cannot write", temporary);
        ::unlink(temporary.c_str());
        throw Poco::FileException(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::string error = errnoText("Cannot replace", path);
        ::unlink(temporary.c_str());
        throw Poco::FileException(error);
    }
    // The rename only survives a power cut once the folder itself is synced.
    const Mavrin::Util::FileDescriptor folder(
        ::open(Poco::Path(path).parent().toString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced does not fail the write, since the rename has
    // already replaced the target.
    if (folder.valid())
        ::fsync(folder.get());
}

// The chmod result is ignored, so a missing file or a failed change goes unreported.
void PrivateFile::restrict(const std::string& path)
{
    ::chmod(path.c_str(), 0600);
}

} // namespace API
} // namespace Mavrin
