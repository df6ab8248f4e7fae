#include "zip/CompressFolderActivity.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <istream>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <Poco/Zip/ZipCommon.h>

#include <tinyxml.h>

#include "Mavrin/Exception.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/OpenedPath.h"
#include "Mavrin/Util/Util.h"
#include "support/FolderScan.h"
#include "support/FolderTree.h"
#include "support/Log.h"
#include "zip/ZipSpool.h"

namespace Mavrin {
namespace Quorvale {

namespace {

using Mavrin::Util::FileDescriptor;

const char* const kArchivePrefix = "myzorvikcloud_";
const char* const kNoRoomText = "The server is busy making other archives; please try again in a few minutes.";

// A "\" in a name would become a folder separator (and a way out of the
// target folder) for unzippers on Windows; Poco refuses such entries too.
std::string entryComponent(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe)
        if (c == '\\')
            c = '_';
    return safe;
}

std::string sizeExceededText()
{
    return "Zip File Download Size of " +
           Mavrin::Util::readableFileSize(static_cast<long long>(CompressFolderActivity::MaxSourceBytes), 2) +
           " Exceeded";
}

// Within root, or root itself.
bool inside(const std::string& real, const std::string& root)
{
    if (root == "/" || real == root)
        return true;
    return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// The item an O_PATH descriptor stands for, opened for reading: the very
// same inode, whatever its name leads to now.
int reopen(int item, int flags)
{
    const std::string self = "/proc/self/fd/" + std::to_string(item);
    return ::open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

// Reads at most a file's size as it was when the walk met it, so that a
// file that grows meanwhile cannot make its entry outgrow its reservation.
class DescriptorReader : public std::streambuf
{
public:
    DescriptorReader(int fd, unsigned long long size) : m_fd(fd), m_left(size), m_failed(false), m_buffer(65536) {}
    bool failed() const { return m_failed; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (m_left == 0)
            return traits_type::eof();
        const std::size_t wanted = m_left < m_buffer.size() ? static_cast<std::size_t>(m_left) : m_buffer.size();
        ssize_t got;
        do
            got = ::read(m_fd, m_buffer.data(), wanted);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
        {
            m_failed = got < 0;
            m_left = 0;
            return traits_type::eof();
        }
        m_left -= static_cast<unsigned long long>(got);
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    int m_fd;
    unsigned long long m_left;
    bool m_failed;
    std::vector<char> m_buffer;
};

Poco::DateTime modified(const struct stat& info)
{
    return Poco::DateTime(Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(info.st_mtim.tv_sec) * 1000000 +
                                          info.st_mtim.tv_nsec / 1000));
}

// Room an entry may take in the archive: its data (deflate can grow what it
// cannot shrink a little), its headers with the zip64 extras, its name twice.
unsigned long long entryBound(unsigned long long size, std::size_t nameLength)
{
    return size + size / 1024 + 1024 + 2 * static_cast<unsigned long long>(nameLength);
}

// Its central directory record, which is written only when the archive closes.
unsigned long long centralBound(std::size_t nameLength)
{
    return 128 + static_cast<unsigned long long>(nameLength);
}

unsigned int get16(const unsigned char* at)
{
    return static_cast<unsigned int>(at[0]) | static_cast<unsigned int>(at[1]) << 8;
}

unsigned long long get32(const unsigned char* at)
{
    return static_cast<unsigned long long>(get16(at)) | static_cast<unsigned long long>(get16(at + 2)) << 16;
}

unsigned long long get64(const unsigned char* at)
{
    return get32(at) | get32(at + 4) << 32;
}

void put32(unsigned char* at, unsigned long value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void readAt(int fd, unsigned char* data, std::size_t size, unsigned long long offset, const std::string& path)
{
    while (size > 0)
    {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got <= 0)
        {
            if (got < 0 && errno == EINTR)
                continue;
            throw Poco::ReadFileException(path, errno);
        }
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<unsigned long long>(got);
    }
}

void writeAt(int fd, const unsigned char* data, std::size_t size, unsigned long long offset, const std::string& path)
{
    while (size > 0)
    {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put <= 0)
        {
            if (put < 0 && errno == EINTR)
                continue;
            throw Poco::WriteFileException(path, errno);
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<unsigned long long>(put);
    }
}

// Poco says its entries were made on FAT, so Info-ZIP reads their UTF-8
// names as a DOS code page. The central directory is marked as made on Unix
// instead, with Unix modes (regular file 0644, folder 0755 and the DOS folder
// bit); names and the UTF-8 flag stay as written.
void markMadeOnUnix(const std::string& path)
{
    const FileDescriptor archive(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct stat info;
    if (!archive.valid() || ::fstat(archive.get(), &info) != 0)
        throw Poco::OpenFileException(path, errno);
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);
    // The archive has no comment: its end record is its last 22 bytes.
    unsigned char end[22];
    if (size < sizeof(end))
        throw Poco::DataFormatException("zip end record missing", path);
    readAt(archive.get(), end, sizeof(end), size - sizeof(end), path);
    if (get32(end) != 0x06054b50UL || get16(end + 20) != 0)
        throw Poco::DataFormatException("zip end record missing", path);
    unsigned long long directorySize = get32(end + 12);
    unsigned long long directoryOffset = get32(end + 16);
    if (directorySize == 0xffffffffULL || directoryOffset == 0xffffffffULL || get16(end + 10) == 0xffff)
    {
        unsigned char locator[20];
        unsigned char end64[56];
        if (size < sizeof(end) + sizeof(locator))
            throw Poco::DataFormatException("zip64 locator missing", path);
        readAt(archive.get(), locator, sizeof(locator), size - sizeof(end) - sizeof(locator), path);
        if (get32(locator) != 0x07064b50UL)
            throw Poco::DataFormatException("zip64 locator missing", path);
        readAt(archive.get(), end64, sizeof(end64), get64(locator + 8), path);
        if (get32(end64) != 0x06064b50UL)
            throw Poco::DataFormatException("zip64 end record missing", path);
        directorySize = get64(end64 + 40);
        directoryOffset = get64(end64 + 48);
    }
    if (directoryOffset > size || directorySize > size - directoryOffset)
        throw Poco::DataFormatException("zip central directory out of the file", path);
    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    readAt(archive.get(), directory.data(), directory.size(), directoryOffset, path);
    std::size_t at = 0;
    while (at < directory.size())
    {
        unsigned char* record = directory.data() + at;
        if (directory.size() - at < 46 || get32(record) != 0x02014b50UL)
            throw Poco::DataFormatException("zip central directory damaged", path);
        const std::size_t nameLength = get16(record + 28);
        const std::size_t length = 46 + nameLength + get16(record + 30) + get16(record + 32);
        if (directory.size() - at < length)
            throw Poco::DataFormatException("zip central directory damaged", path);
        const bool isFolder = nameLength > 0 && record[46 + nameLength - 1] == '/';
        record[5] = 3; // made on Unix; the low byte keeps the zip version
        put32(record + 38, isFolder ? (040755UL << 16) | 0x10UL : 0100644UL << 16);
        at += length;
    }
    writeAt(archive.get(), directory.data(), directory.size(), directoryOffset, path);
}

} // namespace

ZipJobWorker::ZipJobWorker(CompressFolderActivity& job_) : job(job_), stopped(true), running(false) {}

void ZipJobWorker::start()
{
    start(Poco::ThreadPool::defaultPool());
}

void ZipJobWorker::start(Poco::ThreadPool& pool)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        return;
    stopped = false;
    running = true;
    try
    {
        pool.start(*this);
    }
    catch (...)
    {
        running = false;
        throw;
    }
}

void ZipJobWorker::stop()
{
    stopped = true;
}

void ZipJobWorker::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [this] { return !running; });
}

void ZipJobWorker::wait(long milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running; }))
        throw Poco::TimeoutException("zip job still running");
}

bool ZipJobWorker::isStopped() const
{
    return stopped;
}

bool ZipJobWorker::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

void ZipJobWorker::run()
{
    try
    {
        job.run();
    }
    catch (...)
    {
    }
    // Nothing may touch the job after this block: a waiter may free it as
    // soon as it holds the lock.
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    ended.notify_all();
}

bool CompressFolderActivity::isTemporaryName(const std::string& name)
{
    static const std::string prefix = std::string(".") + kArchivePrefix;
    static const std::string suffix = ".zip.part";
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

CompressFolderActivity::CompressFolderActivity(const std::string& folder_, const std::string& zipName_,
                                               const std::shared_ptr<ZipSpool>& spool)
    : poolActivity(*this), folder(folder_), zipName(zipName_), finished(false), zipSize(0), m_spool(spool), m_held(0),
      m_handedOver(false)
{
}

CompressFolderActivity::~CompressFolderActivity()
{
    // The worker uses the members below the activity, which go first: it
    // must have ended before they do.
    try
    {
        poolActivity.stop();
        poolActivity.wait();
        if (!m_handedOver)
        {
            deleteArchive();
            m_spool->release(m_held);
        }
    }
    catch (...)
    {
    }
}

std::string CompressFolderActivity::archivePath() const
{
    return m_spool->folder() + "/" + zipName;
}

std::string CompressFolderActivity::temporaryPath() const
{
    return m_spool->folder() + "/" + temporaryName(zipName);
}

bool CompressFolderActivity::holdsArchive() const
{
    return finished && zipSize >= 0 && !m_handedOver;
}

unsigned long long CompressFolderActivity::handOverArchive()
{
    m_handedOver = true;
    const unsigned long long held = m_held;
    m_held = 0;
    return held;
}

void CompressFolderActivity::run()
{
    doActivity();
}

void CompressFolderActivity::doActivity()
{
    Poco::LogStream ls(logger(), Poco::Message::PRIO_INFORMATION);
    try
    {
        ls.trace() << "CompressActivity Starting.... " << folder << " file " << zipName << std::endl;
        std::string error;
        const long long size = compressFolderToZip(folder, zipName, error);
        errorMessage = error;
        zipSize = static_cast<int>(size);
        if (zipSize < 0)
        {
            deleteArchive();
            m_spool->release(m_held);
        }
        deleteTemporary();
        finished = true;
        ls.trace() << "CompressActivity Completed. " << std::endl;
        return;
    }
    catch (Poco::Exception& e)
    {
        ls.error() << "doActivity" << "Exception caught : " << e.message() << std::endl;
    }
    catch (Mavrin::Exception& e)
    {
        ls.error() << "doActivity" << "Exception caught : " << e.message() << std::endl;
    }
    catch (...)
    {
        ls.error() << "doActivity" << "Unknown Exception caught : " << std::endl;
    }
    deleteTemporary();
    m_spool->release(m_held);
}

long long CompressFolderActivity::compressFolderToZip(std::string sourceFolder, std::string archiveName,
                                                      std::string& error)
{
    if (!Mavrin::Util::isAllowedPath(sourceFolder, false, true))
    {
        error = std::string("Error when creating Zip File: ") + Poco::FileAccessDeniedException().what();
        return -1;
    }
    // A folder that cannot be read ends the job before the walk (unfinished).
    const int rootFd = ::open(sourceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        throw Poco::FileException("Not a readable folder", sourceFolder, errno);
    FolderTree tree(rootFd);
    std::string rootReal;
    if (!Mavrin::Util::openedRealPath(tree.folder(), rootReal))
        throw Poco::FileException("Not a reachable folder", sourceFolder);

    const std::string finalPath = m_spool->folder() + "/" + archiveName;
    const std::string path = m_spool->folder() + "/" + temporaryName(archiveName);
    const std::string noRoom = Mavrin::PoManager()->getTranslation(kNoRoomText);
    Poco::FileOutputStream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    unsigned long long total = 0;
    // What the central directory will take once the archive closes.
    unsigned long long central = 22 + 56 + 20;
    // The archive's folder entry below the zipped folder, as the walk goes,
    // and the length of its text.
    Poco::Path entryFolder(false);
    std::vector<std::size_t> entryLengths(1, 0);

    // Grows the reservation to what the archive holds now plus what comes
    // next; false when the spool has no room for it.
    auto reserve = [&](unsigned long long coming) {
        const std::streamoff written = out.tellp();
        const unsigned long long now = written > 0 ? static_cast<unsigned long long>(written) : 0;
        return m_spool->resize(m_held, now + central + coming);
    };

    try
    {
        std::string name;
        for (;;)
        {
            if (poolActivity.isStopped())
                return -1;
            if (!tree.next(name))
            {
                if (!tree.leave())
                    break;
                entryFolder.popDirectory();
                entryLengths.pop_back();
                continue;
            }
            // What the folder pages leave out, at every depth (a running
            // upload's hidden part file among it).
            if (!FolderScan::guestSees(name))
                continue;
            const int at = tree.folder();
            struct stat info;
            if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const bool link = S_ISLNK(info.st_mode);
            if (!link && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                continue;
            // Opened without being read: a link's target is judged before it
            // is touched, so no device or FIFO is ever really opened.
            const FileDescriptor item(::openat(at, name.c_str(), O_PATH | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)));
            if (!item.valid() || ::fstat(item.get(), &info) != 0)
                continue;
            // The rules of the share listings: the core's path and file rule
            // on the real path (a path too long to be told cannot be judged
            // and is left out), and a link must lead to a real path inside
            // the zipped folder.
            std::string real;
            if (!Mavrin::Util::openedRealPath(item.get(), real) || !inside(real, rootReal) ||
                !Mavrin::Util::isAllowedOpenedFile(item.get(), real))
                continue;
            const std::string component = entryComponent(name);
            if (S_ISDIR(info.st_mode))
            {
                // A link back to a folder that is being walked would never end.
                if (tree.onPath(info.st_dev, info.st_ino))
                    continue;
                const std::size_t entryLength = entryLengths.back() + component.size() + 1;
                if (!reserve(entryBound(0, entryLength)))
                {
                    error = noRoom;
                    return -1;
                }
                const int child = reopen(item.get(), O_RDONLY | O_DIRECTORY);
                if (!tree.enter(child, link))
                    continue;
                // The walk's own folder path grows in place: at any depth an
                // entry costs no copy of the path above it.
                entryFolder.pushDirectory(component);
                entryLengths.push_back(entryLength);
                compress.addDirectory(entryFolder, modified(info));
                central += centralBound(entryLength);
            }
            else if (S_ISREG(info.st_mode))
            {
                if (tree.depth() == 0 && name.compare(0, std::string(kArchivePrefix).size(), kArchivePrefix) == 0)
                    continue;
                const unsigned long long size = static_cast<unsigned long long>(info.st_size);
                total += size;
                if (total > MaxSourceBytes)
                {
                    error = sizeExceededText();
                    return -1;
                }
                const std::size_t entryLength = entryLengths.back() + component.size();
                if (!reserve(entryBound(size, entryLength)))
                {
                    error = noRoom;
                    return -1;
                }
                struct FileNameReset
                {
                    Poco::Path& path;
                    ~FileNameReset() { path.setFileName(""); }
                } reset{entryFolder};
                entryFolder.setFileName(component);
                try
                {
                    const FileDescriptor content(reopen(item.get(), O_RDONLY));
                    struct stat opened;
                    if (!content.valid() || ::fstat(content.get(), &opened) != 0 || opened.st_ino != info.st_ino ||
                        opened.st_dev != info.st_dev)
                        throw Poco::OpenFileException(name, errno);
                    DescriptorReader reader(content.get(), size);
                    std::istream in(&reader);
                    compress.addFile(in, modified(info), entryFolder, Poco::Zip::ZipCommon::CM_DEFLATE,
                                     Poco::Zip::ZipCommon::CL_SUPERFAST);
                    if (reader.failed())
                        throw Poco::ReadFileException(name);
                    central += centralBound(entryLength);
                    addProgress(name);
                }
                catch (Poco::Exception&)
                {
                    // Below the top a file that cannot be added fails the job.
                    if (tree.depth() != 0)
                        throw;
                    logger().error("Zip Exception Ignoring processing file " + name);
                }
                catch (std::exception&)
                {
                    if (tree.depth() != 0)
                        throw;
                    logger().error("Zip Exception Ignoring processing file " + name);
                }
                // What the entry did not use goes back to the spool.
                reserve(0);
            }
        }
        compress.close();
        out.close();
        if (!out.good())
            throw Poco::WriteFileException(path);
        markMadeOnUnix(path);
        const unsigned long long size = Poco::File(path).getSize();
        if (!m_spool->resize(m_held, size))
        {
            error = noRoom;
            return -1;
        }
        Poco::File(path).renameTo(finalPath);
        return static_cast<long long>(size);
    }
    catch (Poco::Exception& e)
    {
        logger().error(e.what());
        error = std::string("Error when creating Zip File: ") + e.what();
        return -1;
    }
    catch (...)
    {
        error = "Unknown Error when creating Zip File";
        return -1;
    }
}

void CompressFolderActivity::addProgress(const std::string& name)
{
    std::string escaped;
    TiXmlBase::EncodeString(name, &escaped);
    Poco::Mutex::ScopedLock lock(mutex);
    message += "<message>Adding " + escaped + "</message>";
}

std::string CompressFolderActivity::getMessage()
{
    Poco::Mutex::ScopedLock lock(mutex);
    std::string gathered;
    gathered.swap(message);
    lastPoll.update();
    return gathered;
}

bool CompressFolderActivity::isAbandoned()
{
    return isAbandoned(Poco::Timestamp());
}

bool CompressFolderActivity::isAbandoned(const Poco::Timestamp& now)
{
    Poco::Mutex::ScopedLock lock(mutex);
    const Poco::Timestamp::TimeDiff seconds = (now - lastPoll) / Poco::Timestamp::resolution();
    return seconds > AbandonSeconds;
}

Poco::Timestamp CompressFolderActivity::getLastPoll()
{
    Poco::Mutex::ScopedLock lock(mutex);
    return lastPoll;
}

void CompressFolderActivity::setLastPoll(const Poco::Timestamp& when)
{
    Poco::Mutex::ScopedLock lock(mutex);
    lastPoll = when;
}

void CompressFolderActivity::abandonZip()
{
    logger().error("CompressActivity: AbandonZip: Deleting File " + folder + " file " + zipName);
    poolActivity.stop();
    if (poolActivity.isRunning())
    {
        try
        {
            poolActivity.wait(30000);
        }
        catch (Poco::TimeoutException&)
        {
            // The worker still writes: its end (or the destructor) cleans up.
            return;
        }
    }
    if (m_handedOver)
        return;
    deleteArchive();
    deleteTemporary();
    m_spool->release(m_held);
}

namespace {

void removeQuietly(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        logger().error("Zip spool: cannot remove " + path);
}

} // namespace

void CompressFolderActivity::deleteArchive()
{
    removeQuietly(archivePath());
}

void CompressFolderActivity::deleteTemporary()
{
    removeQuietly(temporaryPath());
}

} // namespace Quorvale
} // namespace Mavrin
