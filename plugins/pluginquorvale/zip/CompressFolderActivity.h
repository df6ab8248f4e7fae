#ifndef MAVRIN_QUORVALE_COMPRESSFOLDERACTIVITY_H
#define MAVRIN_QUORVALE_COMPRESSFOLDERACTIVITY_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>
#include <Poco/Zip/Compress.h>

namespace Mavrin {
namespace Quorvale {

class CompressFolderActivity;

// Starts, stops and waits for one job's worker on a thread pool. Unlike
// Poco::Activity, the worker's last touch of this object is the release of
// the lock under which it reports its end, so once wait() has returned the
// job may be freed at once.
class ZipJobWorker : public Poco::Runnable
{
public:
    explicit ZipJobWorker(CompressFolderActivity& job);

    // On Poco's default pool, or on the given one; throws
    // Poco::NoThreadAvailableException when the pool has no thread left.
    void start();
    void start(Poco::ThreadPool& pool);
    void stop();
    void wait();
    // Throws Poco::TimeoutException when the worker is still running after milliseconds.
    void wait(long milliseconds);
    // True before the first start and after stop().
    bool isStopped() const;
    bool isRunning() const;

    void run() override;

private:
    CompressFolderActivity& job;
    std::atomic<bool> stopped;
    mutable std::mutex mutex;
    std::condition_variable ended;
    bool running;
};

// One zip job of a share folder: writes "myzorvikcloud_<id>.zip" into the
// folder it compresses, first under the hidden name of temporaryName() and
// renamed once complete, so that no truncated archive ever carries the final
// name. The share page polls its progress, fetches the finished archive, or
// the timer abandons it when nobody polled for more than a minute.
// Destroying a job stops the worker and waits for its end.
class CompressFolderActivity
{
public:
    // Sources above this many bytes are not zipped (500 MiB).
    static const unsigned long long MaxSourceBytes = 524288000ULL;
    // A job whose last poll lies more than this many whole seconds back is abandoned.
    static const long AbandonSeconds = 60;

    CompressFolderActivity(const std::string& folder, const std::string& zipName);
    ~CompressFolderActivity();

    CompressFolderActivity(const CompressFolderActivity&) = delete;
    CompressFolderActivity& operator=(const CompressFolderActivity&) = delete;

    ZipJobWorker& activity() { return poolActivity; }

    // The activity's body.
    void run();
    void doActivity();

    // Writes the archive; its size in bytes, or -1 with error set (left
    // empty when the job was stopped).
    long long compressFolderToZip(std::string folder, std::string zipName, std::string& error);
    // Adds one sub-folder and everything below it; the running total, or -1.
    long long recursiveZipFolder(const Poco::Path& entry, Poco::Zip::Compress& compress, unsigned long long& total,
                                 const Poco::Path& entryName, std::string& error);

    // The progress gathered since the last poll (emptied by this call); also
    // counts as a poll.
    std::string getMessage();
    bool isAbandoned();
    bool isAbandoned(const Poco::Timestamp& now);
    // Stops the job, waits for it at most 30 s and deletes the archive.
    void abandonZip();

    // The time of the last poll; setting it lets a caller age a job.
    Poco::Timestamp getLastPoll();
    void setLastPoll(const Poco::Timestamp& when);

    // The archive's full path: folder + "/" + zip name.
    std::string archivePath() const { return folder + "/" + zipName; }
    // Where the archive is written until it is complete: "." + zip name + ".part".
    static std::string temporaryName(const std::string& zipName) { return "." + zipName + ".part"; }
    std::string temporaryPath() const { return folder + "/" + temporaryName(zipName); }
    // True for a name temporaryName gives.
    static bool isTemporaryName(const std::string& name);

    // Fields in this order; the worker writes finished, zipSize and
    // errorMessage before it ends, and they are read once finished is true.
    ZipJobWorker poolActivity;
    const std::string folder;
    const std::string zipName;
    std::atomic<bool> finished;
    int zipSize;

private:
    // Shared between the worker and the pollers: only under mutex.
    std::string message;
    Poco::Mutex mutex;
    Poco::Timestamp lastPoll;

public:
    std::string errorMessage;

private:
    void addOneFile(const std::string& path, const std::string& name, Poco::Zip::Compress& compress,
                    const Poco::Path& entryName);
    void addProgress(const std::string& name);
    void deleteArchive();
    void deleteTemporary();
    bool enterFolder(const std::string& path);
    void leaveFolder();

    // Real paths of the folders being walked, outermost first, and of the
    // zipped folder, outside which no entry is taken (worker thread only).
    std::vector<std::string> openFolders;
    std::string rootReal;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
