#ifndef MAVRIN_QUORVALE_ZIPJOBS_H
#define MAVRIN_QUORVALE_ZIPJOBS_H

#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "support/Responder.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTMLForm;
}
}

namespace Mavrin {
namespace Data {
class GuestUserManager;
}

namespace Quorvale {

class CompressFolderActivity;
class Downloads;
class ErrorPages;
class Quorvale;
class QuorvaleDB;
class ZipSpool;

// A share folder as one zip archive: starting a job, polling it, fetching
// the finished archive from the zip spool, dropping jobs nobody polls any
// more. At most MaxZipJobs jobs run or hold a finished archive at a time, and
// the spool's archives stay within ZipSpoolBytes; a start beyond either
// answers the busy text. A visitor without credentials holds at most one job
// per address, and such visitors together at most MaxZipJobs - 1. Job ids
// are random; a job answers only whoever started it. Destroying it stops
// every job and waits for its worker.
class ZipJobs
{
public:
    typedef Responder::MessagePtr MessagePtr;
    typedef std::map<std::string, boost::shared_ptr<CompressFolderActivity>> JobTable;

    // recordPath is "zipjobs.list" in the plug-in's data folder, where an
    // older version listed the archives it was writing into shares;
    // spoolFolder is "spool" in the same folder; guests may be null.
    ZipJobs(const Responder& responder, const ErrorPages& errorPages, Downloads& downloads,
            const boost::shared_ptr<QuorvaleDB>& db, Mavrin::Data::GuestUserManager* guests,
            const std::string& recordPath, const std::string& spoolFolder);
    ~ZipJobs();

    // The zip queries "startzip", "zipstatus" and "downloadaszip" on a share
    // folder; false, with nothing answered, when the form has none of them.
    bool answerZipQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                        const std::string& folder, int guestId);
    // The plug-in's timer: jobs that nobody polls any more are dropped.
    void onTimer(const void* sender, MessagePtr& request);
    // Deletes what an earlier run left: every file in the spool, and the
    // temporary archives an older version's record lists.
    void removeLeftZipTemporaries();

    // The jobs' own threads (MaxZipJobs of them in use at most), so that
    // the owner's background work on Poco's default pool always finds one.
    Poco::ThreadPool& zipThreads();
    const JobTable& jobs() const { return m_jobs; }
    const std::string& recordPath() const { return m_recordPath; }
    ZipSpool& spool() const { return *m_spool; }

private:
    ZipJobs(const ZipJobs&) = delete;
    ZipJobs& operator=(const ZipJobs&) = delete;

    const Responder& m_responder;
    const ErrorPages& m_errorPages;
    Downloads& m_downloads;
    boost::shared_ptr<QuorvaleDB> m_db;
    Mavrin::Data::GuestUserManager* m_guests;
    std::string m_recordPath;
    std::shared_ptr<ZipSpool> m_spool;
    int m_maxZipJobs;
    // Jobs wait for their workers, which run on the pool: the jobs are
    // declared after it, so they go first.
    std::unique_ptr<Poco::ThreadPool> m_pool;
    JobTable m_jobs;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
