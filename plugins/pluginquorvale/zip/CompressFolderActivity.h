#ifndef MAVRIN_QUORVALE_COMPRESSFOLDERACTIVITY_H
#define MAVRIN_QUORVALE_COMPRESSFOLDERACTIVITY_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Quorvale {

class CompressFolderActivity;
class ZipSpool;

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
// zip spool (never into a share), first under the hidden name of
// temporaryName() and renamed once complete, so that no truncated archive
// ever carries the final name. The walk goes by descriptors without
// recursion; names beginning with "." and what the share listings hide are
// left out at every depth. The job reserves its room in the spool as it
// writes: a job that finds no room fails with the busy text. The share page
// polls its progress, fetches the finished archive, or the timer abandons it
// when nobody polled for more than a minute. Destroying a job stops the
// worker, waits for its end and deletes an archive that was not handed over.
class CompressFolderActivity
{
public:
    // Sources above this many bytes are not zipped (500 MiB).
    static const unsigned long long MaxSourceBytes = 524288000ULL;
    // A job whose last poll lies more than this many whole seconds back is abandoned.
    static const long AbandonSeconds = 60;

    CompressFolderActivity(const std::string& folder, const std::string& zipName,
                           const std::shared_ptr<ZipSpool>& spool);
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

    // True once the worker has finished an archive that still waits in the
    // spool for its download.
    bool holdsArchive() const;
    // Gives the finished archive to its download: the job no longer deletes
    // it, and the caller takes over the spool bytes returned.
    unsigned long long handOverArchive();

    // The archive's full path: the spool folder + "/" + zip name.
    std::string archivePath() const;
    // Where the archive is written until it is complete: "." + zip name + ".part".
    static std::string temporaryName(const std::string& zipName) { return "." + zipName + ".part"; }
    std::string temporaryPath() const;
    // True for a name temporaryName gives.
    static bool isTemporaryName(const std::string& name);

    // Fields in this order; the worker writes finished, zipSize and
    // errorMessage before it ends, and they are read once finished is true.
    ZipJobWorker poolActivity;
    const std::string folder;
    const std::string zipName;
    std::atomic<bool> finished;
    int zipSize;
    // Who started the job ("owner", "guest:" + name, or "address:" + the
    // address of a visitor without credentials); only they poll and fetch it.
    std::string starter;
    bool anonymousStarter = false;

private:
    // Shared between the worker and the pollers: only under mutex.
    std::string message;
    Poco::Mutex mutex;
    Poco::Timestamp lastPoll;

public:
    std::string errorMessage;

private:
    void addProgress(const std::string& name);
    void deleteArchive();
    void deleteTemporary();

    std::shared_ptr<ZipSpool> m_spool;
    // The spool bytes the job holds: the worker's while it runs, then the
    // finished archive's size until it is handed over or deleted.
    unsigned long long m_held;
    bool m_handedOver;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
