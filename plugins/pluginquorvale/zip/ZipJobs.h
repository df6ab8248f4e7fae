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

// A share folder as one zip archive: starting a job, polling it, fetching
// the finished archive, dropping jobs nobody polls any more, and a record of
// the archives still being written so that a killed process leaves none.
// Destroying it stops every job and waits for its worker.
class ZipJobs
{
public:
    typedef Responder::MessagePtr MessagePtr;
    typedef std::map<std::string, boost::shared_ptr<CompressFolderActivity>> JobTable;

    // recordPath is "zipjobs.list" in the plug-in's data folder; guests may be null.
    ZipJobs(const Responder& responder, const ErrorPages& errorPages, Downloads& downloads,
            const boost::shared_ptr<QuorvaleDB>& db, Mavrin::Data::GuestUserManager* guests,
            const std::string& recordPath);
    ~ZipJobs();

    // The zip queries "startzip", "zipstatus" and "downloadaszip" on a share
    // folder; false, with nothing answered, when the form has none of them.
    bool answerZipQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                        const std::string& folder, int guestId);
    // The plug-in's timer: jobs that nobody polls any more are dropped.
    void onTimer(const void* sender, MessagePtr& request);
    // Deletes the temporary archives the record lists: jobs a killed process left.
    void removeLeftZipTemporaries();

    // The jobs' own threads (MaxZipJobs of them in use at most), so that
    // the owner's background work on Poco's default pool always finds one.
    Poco::ThreadPool& zipThreads();
    const JobTable& jobs() const { return m_jobs; }
    const std::string& recordPath() const { return m_recordPath; }

private:
    ZipJobs(const ZipJobs&) = delete;
    ZipJobs& operator=(const ZipJobs&) = delete;

    // Rewrites the record with the jobs still writing and the temporary
    // archive of the job being started.
    void recordZipJobs(const std::string& started);

    const Responder& m_responder;
    const ErrorPages& m_errorPages;
    Downloads& m_downloads;
    boost::shared_ptr<QuorvaleDB> m_db;
    Mavrin::Data::GuestUserManager* m_guests;
    std::string m_recordPath;
    int m_maxZipJobs;
    // Jobs wait for their workers, which run on the pool: the jobs are
    // declared after it, so they go first.
    std::unique_ptr<Poco::ThreadPool> m_pool;
    JobTable m_jobs;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
