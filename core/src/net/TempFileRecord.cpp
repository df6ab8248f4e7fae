#include "net/TempFileRecord.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/FileDescriptor.h"

namespace Mavrin {
namespace Net {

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
        const std::string::size_type slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        struct stat info;
        if (name.size() < 2 || name[0] != '.' || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlink(path.c_str()) == 0)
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

} // namespace Net
} // namespace Mavrin
