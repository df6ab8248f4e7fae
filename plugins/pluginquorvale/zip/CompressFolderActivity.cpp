#include "zip/CompressFolderActivity.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>

#include <sys/stat.h>

#include <Poco/DateTime.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Zip/ZipCommon.h>

#include <tinyxml.h>

#include "Mavrin/Exception.h"
#include "Mavrin/Util/Util.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

const char* const kArchivePrefix = "myzorvikcloud_";


// Links that lead out of the storage roots, special files and anything the
// path rule refuses never reach the archive, at any depth.
bool allowedEntry(const std::string& path)
{
    return Mavrin::Util::isAllowedFile(path) && Mavrin::Util::isAllowedPath(path, false, true);
}

bool isHidden(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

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

std::string realFolder(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

// Entries are reached through folders already inside the zipped one, so
// only a link can lead out of it: only links cost a resolution.
bool staysInside(const std::string& path, const std::string& rootReal)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    if (!S_ISLNK(info.st_mode))
        return true;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return false;
    const std::string real = resolved;
    if (rootReal == "/" || real == rootReal)
        return true;
    return real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
           real[rootReal.size()] == '/';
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

CompressFolderActivity::CompressFolderActivity(const std::string& folder_, const std::string& zipName_)
    : poolActivity(*this), folder(folder_), zipName(zipName_), finished(false),
      zipSize(0)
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
    }
    catch (...)
    {
    }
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
            deleteArchive();
        deleteTemporary();
        finished = true;
        ls.trace() << "CompressActivity Completed. " << std::endl;
    }
    catch (Poco::Exception& e)
    {
        deleteTemporary();
        ls.error() << "doActivity" << "Exception caught : " << e.message() << std::endl;
    }
    catch (Mavrin::Exception& e)
    {
        deleteTemporary();
        ls.error() << "doActivity" << "Exception caught : " << e.message() << std::endl;
    }
    catch (...)
    {
        deleteTemporary();
        ls.error() << "doActivity" << "Unknown Exception caught : " << std::endl;
    }
}

long long CompressFolderActivity::compressFolderToZip(std::string sourceFolder, std::string archiveName,
                                                      std::string& error)
{
    // The archive is written into the folder: it must be one the path rule allows.
    if (!Mavrin::Util::isAllowedPath(sourceFolder, false, true))
    {
        error = std::string("Error when creating Zip File: ") + Poco::FileAccessDeniedException().what();
        return -1;
    }

    const std::string finalPath = sourceFolder + "/" + archiveName;
    const std::string path = sourceFolder + "/" + temporaryName(archiveName);
    Poco::FileOutputStream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    Mavrin::Util::setCustomPermissions(path, false);
    Poco::Zip::Compress compress(out, true);
    unsigned long long total = 0;
    Poco::DirectoryIterator it(sourceFolder);
    const Poco::DirectoryIterator end;
    openFolders.clear();
    rootReal = realFolder(sourceFolder);

    try
    {
        enterFolder(sourceFolder);
        for (; it != end; ++it)
        {
            if (poolActivity.isStopped())
                return -1;
            const std::string name = it.name();
            const std::string childPath = it.path().toString();
            if (isHidden(name) || !allowedEntry(childPath) || !staysInside(childPath, rootReal))
                continue;
            Poco::File child(childPath);
            if (child.isDirectory())
            {
                Poco::Path entry(it.path());
                entry.makeDirectory();
                Poco::Path entryName(false);
                entryName.pushDirectory(entryComponent(name));
                if (recursiveZipFolder(entry, compress, total, entryName, error) < 0)
                    return -1;
            }
            else if (child.isFile() && name.compare(0, std::string(kArchivePrefix).size(), kArchivePrefix) != 0)
            {
                total += child.getSize();
                if (total > MaxSourceBytes)
                {
                    error = sizeExceededText();
                    return -1;
                }
                Poco::Path entryName(false);
                entryName.setFileName(entryComponent(name));
                try
                {
                    addOneFile(childPath, name, compress, entryName);
                }
                catch (Poco::Exception&)
                {
                    logger().error("Zip Exception Ignoring processing file " + name);
                }
                catch (std::exception&)
                {
                    logger().error("Zip Exception Ignoring processing file " + name);
                }
            }
        }
        compress.close();
        out.close();
        if (!out.good())
            throw Poco::WriteFileException(path);
        Poco::File(path).renameTo(finalPath);
        Mavrin::Util::setCustomPermissions(finalPath, false);
        return static_cast<long long>(Poco::File(finalPath).getSize());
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

long long CompressFolderActivity::recursiveZipFolder(const Poco::Path& entry, Poco::Zip::Compress& compress,
                                                     unsigned long long& total, const Poco::Path& entryName,
                                                     std::string& error)
{
    if (poolActivity.isStopped())
        return -1;
    const std::string dirPath = entry.toString();
    Poco::File dir(dirPath);
    if (!dir.isDirectory())
        throw Mavrin::Exception("Not a directory: " + dirPath);
    // A link back to a folder that is being walked would never end.
    if (!enterFolder(dirPath))
        return static_cast<long long>(total);

    struct Leave
    {
        CompressFolderActivity* job;
        ~Leave() { job->leaveFolder(); }
    } leave{this};

    compress.addDirectory(entryName, Poco::DateTime(dir.getLastModified()));
    const Poco::DirectoryIterator end;
    for (Poco::DirectoryIterator it(entry); it != end && !poolActivity.isStopped(); ++it)
    {
        const std::string name = it.name();
        const std::string childPath = it.path().toString();
        if (!allowedEntry(childPath) || !staysInside(childPath, rootReal))
            continue;
        Poco::File child(childPath);
        if (child.isDirectory())
        {
            Poco::Path childEntry(entry);
            childEntry.pushDirectory(name);
            Poco::Path childName(entryName);
            childName.pushDirectory(entryComponent(name));
            if (recursiveZipFolder(childEntry, compress, total, childName, error) < 0)
                return -1;
        }
        else if (child.isFile())
        {
            total += child.getSize();
            if (total > MaxSourceBytes)
            {
                error = sizeExceededText();
                return -1;
            }
            Poco::Path fileName(entryName);
            fileName.setFileName(entryComponent(name));
            addOneFile(childPath, name, compress, fileName);
        }
    }
    if (poolActivity.isStopped())
        return -1;
    return static_cast<long long>(total);
}

void CompressFolderActivity::addOneFile(const std::string& path, const std::string& name,
                                        Poco::Zip::Compress& compress, const Poco::Path& entryName)
{
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    compress.addFile(in, Poco::DateTime(Poco::File(path).getLastModified()), entryName,
                     Poco::Zip::ZipCommon::CM_DEFLATE, Poco::Zip::ZipCommon::CL_SUPERFAST);
    addProgress(name);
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
        }
    }
    deleteArchive();
    deleteTemporary();
}

namespace {

void removeIfAllowed(const std::string& path)
{
    try
    {
        if (!Mavrin::Util::isAllowedPath(path, false, true))
            return;
        Poco::File archive(path);
        if (archive.exists())
            archive.remove();
    }
    catch (...)
    {
    }
}

} // namespace

void CompressFolderActivity::deleteArchive()
{
    removeIfAllowed(archivePath());
}

void CompressFolderActivity::deleteTemporary()
{
    removeIfAllowed(temporaryPath());
}

bool CompressFolderActivity::enterFolder(const std::string& path)
{
    const std::string real = realFolder(path);
    for (const std::string& open : openFolders)
        if (open == real)
            return false;
    openFolders.push_back(real);
    return true;
}

void CompressFolderActivity::leaveFolder()
{
    if (!openFolders.empty())
        openFolders.pop_back();
}

} // namespace Quorvale
} // namespace Mavrin
