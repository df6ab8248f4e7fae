/*
 * Writes one file into a folder held open by descriptor. Data goes to an exclusively created
 * hidden ".part-" file, which is recorded in TempFileRecord until it is committed or discarded.
 * write pushes the data out in full and starts writeback every 8 MiB. commit and commitNew first
 * seal the file (fsync, close), then rename it into place, fsync the folder and drop the record.
 * After construction every file operation goes through the folder descriptor rather than the path,
 * and an uncommitted writer removes its temporary when destroyed.
 */
#include "util/DurableFileWriter.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <Poco/UUIDGenerator.h>

#include "util/TempFileRecord.h"

namespace Mavrin {
namespace Util {

namespace {

// Writing back starts while data still arrives, so that the final fsync
// finds little left to do.
const long long WRITEBACK_BYTES = 8 * 1024 * 1024;

// Names "stem (N).ext" tried before giving up.
const int MAX_FREE_NAMES = 10000;

// The length of text cut to at most maxBytes without splitting a UTF-8 sequence.
std::size_t utf8Cut(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t cut = maxBytes;
    // A byte 10xxxxxx continues a sequence, so the cut steps back to its lead byte: "aé" (61 C3
    // A9) cut to 2 bytes keeps 1.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

bool validName(const std::string& name)
{
    // Rejects names that would leave the folder or name it, and embedded NUL bytes that would cut
    // the C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int renameNoReplace(int folderFd, const std::string& from, const std::string& to)
{
    // Returns 0 or an errno value; EEXIST means the target name is taken.
    if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: link() fails on an existing name as well.
    if (::linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0) != 0)
        return errno;
    ::unlinkat(folderFd, from.c_str(), 0);
    return 0;
}

} // namespace

std::string DurableFileWriter::freeName(const std::string& name, int n, std::size_t maxBytes)
{
    // For n 0 the result is the name itself, or "" when it is too long.
    if (n == 0)
        return name.size() <= maxBytes ? name : std::string();
    const std::string suffix = " (" + std::to_string(n) + ")";
    const std::string::size_type dot = name.rfind('.');
    std::string stem = name;
    std::string extension;
    // A leading dot is no extension: ".bashrc" with n 1 gives ".bashrc (1)", while "report.pdf"
    // with n 2 gives "report (2).pdf".
    if (dot != std::string::npos && dot != 0)
    {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // An extension that leaves no room for a stem is cut as part of the name.
    if (extension.size() + suffix.size() >= maxBytes)
    {
        stem = name;
        extension.clear();
    }
    if (suffix.size() + extension.size() >= maxBytes)
        return std::string();
    // room is what the stem may keep; the cut stays on a UTF-8 boundary.
    const std::size_t room = maxBytes - suffix.size() - extension.size();
    const std::size_t keep = utf8Cut(stem, room);
    if (keep == 0)
        return std::string();
    return stem.substr(0, keep) + suffix + extension;
}

DurableFileWriter::DurableFileWriter(const std::string& folder)
    : m_folder(folder), m_written(0), m_flushed(0), m_committed(false)
{
    // Trailing slashes go so the recorded paths have a single separator between folder and name.
    while (m_folder.size() > 1 && m_folder[m_folder.size() - 1] == '/')
        m_folder.erase(m_folder.size() - 1);
    // The folder itself must not be a link: the file lands where it was judged.
    m_folderFd.reset(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_folderFd.valid())
    {
        const int error = errno;
        throw DurableFileException("cannot open the folder " + m_folder + ": " + std::strerror(error), error);
    }
    // 0644, less the umask.
    open(0644);
}

DurableFileWriter::DurableFileWriter(int folderFd, const std::string& folder, mode_t mode)
    : m_folder(folder), m_written(0), m_flushed(0), m_committed(false)
{
    while (m_folder.size() > 1 && m_folder[m_folder.size() - 1] == '/')
        m_folder.erase(m_folder.size() - 1);
    // Duplicated, so the writer closes its own copy and the caller keeps folderFd.
    m_folderFd.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!m_folderFd.valid())
    {
        const int error = errno;
        throw DurableFileException("cannot use the folder " + m_folder + ": " + std::strerror(error), error);
    }
    open(mode);
}

void DurableFileWriter::open(mode_t mode)
{
    m_temporaryName = ".part-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    m_temporaryPath = m_folder + "/" + m_temporaryName;
    // Recorded before the file exists, so a crash right after creation still leaves it listed for
    // cleanup; the record is withdrawn if creation fails.
    if (!TempFileRecord::instance().add(m_temporaryPath))
        throw DurableFileException("cannot record the temporary file " + m_temporaryPath, EIO);
    m_fd.reset(::openat(m_folderFd.get(), m_temporaryName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!m_fd.valid())
    {
        const int error = errno;
        TempFileRecord::instance().remove(m_temporaryPath);
        throw DurableFileException("cannot create " + m_temporaryPath + ": " + std::strerror(error), error);
    }
}

DurableFileWriter::~DurableFileWriter()
{
    if (!m_committed)
        discard();
}

void DurableFileWriter::discard()
{
    m_fd.reset();
    if (m_folderFd.valid() && !m_temporaryName.empty())
        ::unlinkat(m_folderFd.get(), m_temporaryName.c_str(), 0);
    if (!m_temporaryPath.empty())
        TempFileRecord::instance().remove(m_temporaryPath);
    m_temporaryName.clear();
}

int DurableFileWriter::write(const char* data, std::size_t size)
{
    // After a commit the descriptor is gone, so writing then gives EBADF.
    if (!m_fd.valid())
        return EBADF;
    while (size > 0)
    {
        const ssize_t written = ::write(m_fd.get(), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // A write of 0 bytes would loop for ever, so it is reported as EIO.
        if (written == 0)
            return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
        m_written += written;
    }
    // Starts writeback of the bytes since the last flush without waiting for it: after 9 MiB, the
    // range from 0 to 9 MiB is queued and m_flushed becomes 9 MiB.
    if (m_written - m_flushed >= WRITEBACK_BYTES)
    {
        ::sync_file_range(m_fd.get(), m_flushed, m_written - m_flushed, SYNC_FILE_RANGE_WRITE);
        m_flushed = m_written;
    }
    return 0;
}

int DurableFileWriter::seal(const std::string& finalName)
{
    // A second commit finds the descriptor released and gets EBADF.
    if (!m_fd.valid() || m_committed)
        return EBADF;
    if (!validName(finalName))
        return EINVAL;
    // Durable before it gets its name: a stored file survives a crash whole.
    if (::fsync(m_fd.get()) != 0)
        return errno;
    // Closed by hand: a failing close is an answer here, not a leak.
    if (::close(m_fd.release()) != 0)
        return errno;
    return 0;
}

void DurableFileWriter::committed(const std::string& name)
{
    // From here on the destructor leaves the file alone.
    m_committed = true;
    m_finalPath = m_folder + "/" + name;
    // The rename itself is made durable with the folder.
    ::fsync(m_folderFd.get());
    TempFileRecord::instance().remove(m_temporaryPath);
    m_temporaryName.clear();
}

int DurableFileWriter::commit(const std::string& finalName, bool replace)
{
    int error = seal(finalName);
    if (error != 0)
        return error;
    std::string name;
    if (replace)
    {
        // Checked before renaming, as the name is not shortened here.
        if (finalName.size() > NAME_MAX)
            return ENAMETOOLONG;
        if (::renameat(m_folderFd.get(), m_temporaryName.c_str(), m_folderFd.get(), finalName.c_str()) != 0)
            return errno;
        name = finalName;
    }
    else
    {
        error = EEXIST;
        // n 0 tries finalName itself, then " (1)", " (2)" and so on, stopping at the first free
        // name or another error; if all 10000 are taken, EEXIST is returned.
        for (int n = 0; n < MAX_FREE_NAMES && error == EEXIST; ++n)
        {
            name = freeName(finalName, n, NAME_MAX);
            if (name.empty())
                return ENAMETOOLONG;
            error = renameNoReplace(m_folderFd.get(), m_temporaryName, name);
        }
        if (error != 0)
            return error;
    }
    committed(name);
    return 0;
}

int DurableFileWriter::commitNew(const std::string& finalName)
{
    int error = seal(finalName);
    if (error != 0)
        return error;
    if (finalName.size() > NAME_MAX)
        return ENAMETOOLONG;
    error = renameNoReplace(m_folderFd.get(), m_temporaryName, finalName);
    if (error != 0)
        return error;
    committed(finalName);
    return 0;
}

const std::string& DurableFileWriter::finalPath() const
{
    return m_finalPath;
}

const std::string& DurableFileWriter::temporaryPath() const
{
    return m_temporaryPath;
}

long long DurableFileWriter::written() const
{
    return m_written;
}

} // namespace Util
} // namespace Mavrin
