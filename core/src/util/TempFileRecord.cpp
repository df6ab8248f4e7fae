#include "util/TempFileRecord.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/FileDescriptor.h"

namespace Mavrin {
namespace Util {

namespace {

// One line per change: "+path" when a file is started, "-path" when it is
// done. A path holds no line break once escaped.
std::string escaped(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path)
    {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 1 < text.size())
        {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        }
        else
        {
            out += text[i];
        }
    }
    return out;
}

bool writeAll(int fd, const std::string& text)
{
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The folder that holds path, opened, and the last name of path. A path too
// long for one call (a file deep in a tree) is opened folder by folder.
Mavrin::Util::FileDescriptor openFolderOf(const std::string& path, std::string& name)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return Mavrin::Util::FileDescriptor();
    name = path.substr(slash + 1);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (folder.size() < PATH_MAX)
        return Mavrin::Util::FileDescriptor(::open(folder.c_str(), flags));
    Mavrin::Util::FileDescriptor at(::open("/", flags));
    std::string::size_type begin = 1;
    while (at.valid() && begin < folder.size())
    {
        std::string::size_type end = folder.find('/', begin);
        if (end == std::string::npos)
            end = folder.size();
        if (end > begin)
            at.reset(::openat(at.get(), folder.substr(begin, end - begin).c_str(), flags));
        begin = end + 1;
    }
    return at;
}

} // namespace

TempFileRecord& TempFileRecord::instance()
{
    // One record per app root; a test run may start the core in several.
    static Poco::FastMutex mutex;
    static std::map<std::string, std::unique_ptr<TempFileRecord>> records;
    const std::string file = Mavrin::Settings().coreDataDir() + "/temporary-files";
    Poco::FastMutex::ScopedLock lock(mutex);
    std::unique_ptr<TempFileRecord>& record = records[file];
    if (!record)
        record.reset(new TempFileRecord(file));
    return *record;
}

void TempFileRecord::cleanAtStart()
{
    const int removed = instance().clean();
    if (removed > 0)
        Poco::Logger::get("HTTPFront").information("Removed " + std::to_string(removed) +
                                                   " temporary files left by an earlier run");
}

TempFileRecord::TempFileRecord(const std::string& recordFile) : m_file(recordFile)
{
}

bool TempFileRecord::append(char mark, const std::string& path, bool sync)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    Mavrin::Util::FileDescriptor fd(::open(m_file.c_str(), flags, 0600));
    if (!fd.valid() && errno == ENOENT)
    {
        try
        {
            Poco::File(Poco::Path(m_file).parent()).createDirectories();
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
        fd.reset(::open(m_file.c_str(), flags, 0600));
    }
    if (!fd.valid())
        return false;
    bool done = writeAll(fd.get(), std::string(1, mark) + escaped(path) + "\n");
    if (done && sync)
        done = ::fdatasync(fd.get()) == 0;
    return done;
}

bool TempFileRecord::add(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Synced: the line must be on disk before the file it names can be.
    if (!append('+', path, true))
        return false;
    m_open.insert(path);
    return true;
}

void TempFileRecord::remove(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_open.erase(path) == 0)
        return;
    if (m_open.empty())
    {
        // Nothing is being written: the record starts over, so it never grows.
        if (::truncate(m_file.c_str(), 0) == 0)
            return;
    }
    // Not synced: a lost line only makes the next start remove a path that
    // no longer exists (temporary names are never reused).
    append('-', path, false);
}

int TempFileRecord::clean()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::set<std::string> left;
    {
        std::ifstream in(m_file.c_str(), std::ios::binary);
        std::string line;
        while (std::getline(in, line))
        {
            if (line.size() < 2)
                continue;
            const std::string path = unescaped(line.substr(1));
            if (line[0] == '+')
                left.insert(path);
            else if (line[0] == '-')
                left.erase(path);
        }
    }
    int removed = 0;
    for (const std::string& path : left)
    {
        if (m_open.count(path))
            continue;
        // Only what this record could have made: a hidden regular file.
        std::string name;
        const Mavrin::Util::FileDescriptor folder = openFolderOf(path, name);
        struct stat info;
        if (name.size() < 2 || name[0] != '.' || !folder.valid() ||
            ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0)
            ++removed;
        else
            Poco::Logger::get("HTTPFront").warning("Could not remove the temporary file " + path);
    }
    // Rewritten with what this process still writes (nothing at a start).
    const std::string fresh = m_file + ".new";
    Mavrin::Util::FileDescriptor fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid())
    {
        std::string text;
        for (const std::string& path : m_open)
            text += "+" + escaped(path) + "\n";
        const bool written = writeAll(fd.get(), text) && ::fdatasync(fd.get()) == 0;
        fd.reset();
        if (!written || ::rename(fresh.c_str(), m_file.c_str()) != 0)
            ::unlink(fresh.c_str());
    }
    return removed;
}

} // namespace Util
} // namespace Mavrin
