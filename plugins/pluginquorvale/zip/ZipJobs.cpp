// A share folder as one zip archive: starting the job, polling it, fetching
// the finished archive from the spool, and dropping jobs that nobody polls
// any more.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <sys/random.h>
#include <unistd.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/Util.h"
#include "zip/ZipJobs.h"
#include "downloads/Downloads.h"
#include "support/ErrorPages.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleHistory.h"
#include "Mavrin/Util/XmlText.h"
#include "zip/CompressFolderActivity.h"
#include "zip/ZipSpool.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

namespace {

const char* const kArchivePrefix = "myzorvikcloud_";
const char* const kFinished = "<result><finished>1</finished></result>";

const char* const kBusyText = "The server is busy making other archives; please try again in a few minutes.";

std::string archiveName(const std::string& id)
{
    return kArchivePrefix + id + ".zip";
}

// One text per folder however the address spells it: links and ".." resolved,
// separators folded, no trailing separator.
std::string folderKey(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved))
        return resolved;
    std::string key = Poco::Path(folder).absolute().toString();
    while (key.size() > 1 && key[key.size() - 1] == '/')
        key.erase(key.size() - 1);
    return key;
}

// Who asks: the owner or a guest by name (the core checked the password),
// anyone else by address.
void starterOf(Responder::MessagePtr& request, std::string& starter, bool& anonymous)
{
    anonymous = false;
    if (request->getAuthRole() == Mavrin::Data::AuthKey::ROLE_OWNER)
        starter = "owner";
    else if (request->getAuthRole() == Mavrin::Data::AuthKey::ROLE_GUEST && !request->getAuthUser().empty())
        starter = "guest:" + request->getAuthUser();
    else
    {
        starter = "address:" + Responder::clientAddress(request);
        anonymous = true;
    }
}

// 128 random bits in hex: nobody fetches a job by guessing its id. Empty
// when the system has no randomness to give.
std::string randomId()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof(bytes))
    {
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return std::string();
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes)
    {
        id += digits[byte >> 4];
        id += digits[byte & 0x0f];
    }
    return id;
}

} // namespace

ZipJobs::ZipJobs(const Responder& responder, const ErrorPages& errorPages, Downloads& downloads,
                 const boost::shared_ptr<QuorvaleDB>& db, Mavrin::Data::GuestUserManager* guests,
                 const std::string& recordPath, const std::string& spoolFolder)
    : m_responder(responder), m_errorPages(errorPages), m_downloads(downloads), m_db(db), m_guests(guests),
      m_recordPath(recordPath), m_spool(std::make_shared<ZipSpool>(spoolFolder, ZipSpool::configuredLimit())),
      m_maxZipJobs(4)
{
}

ZipJobs::~ZipJobs()
{
    // The last owner of a job destroys it, which stops its worker and waits.
    m_jobs.clear();
    m_pool.reset();
}

Poco::ThreadPool& ZipJobs::zipThreads()
{
    if (!m_pool)
    {
        m_maxZipJobs = Mavrin::Settings().getInt("MaxZipJobs", 4);
        if (m_maxZipJobs < 1)
            m_maxZipJobs = 1;
        // One spare thread: a worker that has just reported its end may
        // still hold its thread for a moment.
        m_pool.reset(new Poco::ThreadPool("ZipJobs", 1, m_maxZipJobs + 1));
    }
    return *m_pool;
}

void ZipJobs::removeLeftZipTemporaries()
{
    try
    {
        const int removed = m_spool->prepare();
        if (removed > 0)
            Mavrin::Quorvale::logger().information("Removed " + std::to_string(removed) +
                                                   " archives left in the zip spool " + m_spool->folder());
    }
    catch (Poco::Exception& e)
    {
        Mavrin::Quorvale::logger().error("Zip spool not ready: " + e.displayText());
    }
    if (m_recordPath.empty())
        return;
    std::ifstream in(m_recordPath.c_str());
    std::string path;
    while (std::getline(in, path))
    {
        try
        {
            // Only what a job of ours writes, and only where the path rule allows.
            if (path.empty() || !CompressFolderActivity::isTemporaryName(Poco::Path(path).getFileName()) ||
                !Mavrin::Util::isAllowedPath(path, false, true))
                continue;
            Poco::File left(path);
            if (left.exists() && left.isFile())
            {
                left.remove();
                Mavrin::Quorvale::logger().information("Removed the unfinished archive " + path);
            }
        }
        catch (Poco::Exception& e)
        {
            Mavrin::Quorvale::logger().error("Unfinished archive not removed: " + e.displayText());
        }
    }
    in.close();
    try
    {
        Poco::File record(m_recordPath);
        if (record.exists())
            record.remove();
    }
    catch (Poco::Exception&)
    {
    }
}

bool ZipJobs::answerZipQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                                    const std::string& folder, int guestId)
{
    std::string starter;
    bool anonymous = false;
    starterOf(request, starter, anonymous);
    if (form.has("startzip"))
    {
        Poco::ThreadPool& threads = zipThreads();
        // One folder is zipped once at a time for one starter: a second start joins the running job.
        const std::string key = folderKey(folder);
        // A finished archive waiting for its download counts like a running job.
        int held = 0;
        int heldAnonymously = 0;
        int heldByStarter = 0;
        for (const auto& entry : m_jobs)
        {
            const CompressFolderActivity& other = *entry.second;
            const bool running = entry.second->activity().isRunning();
            if (running && other.starter == starter && folderKey(other.folder) == key)
            {
                m_responder.sendSyncResponse(request, "<result><id>" + entry.first + "</id></result>");
                return true;
            }
            if (!running && !other.holdsArchive())
                continue;
            ++held;
            if (other.anonymousStarter)
                ++heldAnonymously;
            if (other.starter == starter)
                ++heldByStarter;
        }
        const std::string busy =
            "<result><error>" + Mavrin::Util::xmlEscape(Mavrin::PoManager()->getTranslation(kBusyText)) + "</error></result>";
        // Visitors without credentials hold one job per address, and never
        // the last slot: that one stays for guests and the owner.
        const bool anonymousFull = anonymous && (heldByStarter >= 1 || heldAnonymously >= m_maxZipJobs - 1);
        if (held >= m_maxZipJobs || anonymousFull || m_spool->full())
        {
            m_responder.sendSyncResponse(request, busy);
            return true;
        }

        std::string id = randomId();
        while (!id.empty() && m_jobs.count(id))
            id = randomId();
        if (id.empty())
        {
            m_responder.sendSyncResponse(request, busy);
            return true;
        }
        boost::shared_ptr<CompressFolderActivity> job(new CompressFolderActivity(folder, archiveName(id), m_spool));
        job->starter = starter;
        job->anonymousStarter = anonymous;
        try
        {
            job->activity().start(threads);
        }
        catch (Poco::NoThreadAvailableException&)
        {
            m_responder.sendSyncResponse(request, busy);
            return true;
        }
        m_jobs.insert(std::make_pair(id, job));
        m_responder.sendSyncResponse(request, "<result><id>" + id + "</id></result>");
        return true;
    }

    // A job answers only its starter, on the folder it zips: anyone else,
    // or another share's address, neither reads its progress nor takes its
    // archive, and learns no more than of an unknown id.
    const std::string id = form.get("id", "");
    std::map<std::string, boost::shared_ptr<CompressFolderActivity>>::iterator found = m_jobs.find(id);
    if (found != m_jobs.end() && (found->second->folder != folder || found->second->starter != starter))
        found = m_jobs.end();

    if (form.has("zipstatus"))
    {
        if (id.empty() || found == m_jobs.end() || !found->second->activity().isRunning())
        {
            m_responder.sendSyncResponse(request, kFinished);
            return true;
        }
        m_responder.sendSyncResponse(request, "<result><finished>0</finished>" + found->second->getMessage() + "</result>");
        return true;
    }

    if (!form.has("downloadaszip"))
        return false;

    if (id.empty())
    {
        m_responder.sendSyncHTTPResponse(request, m_errorPages.getErrorHTML("Bad ID specified for Download"), 200);
        return true;
    }
    if (found == m_jobs.end())
    {
        m_responder.sendSyncHTTPResponse(request, m_errorPages.getErrorHTML("Unable to find Zip ID"), 200);
        return true;
    }
    boost::shared_ptr<CompressFolderActivity> job = found->second;
    if (!job->finished)
    {
        m_responder.sendSyncHTTPResponse(request, m_errorPages.getErrorHTML("Zip is not complete for Download"), 200);
        return true;
    }
    if (job->zipSize == -1)
    {
        const std::string error = job->errorMessage;
        m_jobs.erase(found);
        m_responder.sendSyncHTTPResponse(request, m_errorPages.getErrorHTML(error), 200);
        return true;
    }

    const std::string name = archiveName(id);
    const std::string path = job->archivePath();
    // From here the download owns the archive and its spool bytes: they go
    // when its send ends, however it ends.
    const std::shared_ptr<ZipSpool> spool = m_spool;
    std::shared_ptr<unsigned long long> held = std::make_shared<unsigned long long>(job->handOverArchive());
    const std::function<void()> sent = [spool, held, path] {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            Mavrin::Quorvale::logger().error("Quorvale zip cleanup " + path + " failed");
        spool->release(*held);
    };
    try
    {
        const std::string shown = Mavrin::Util::addEndingSeparator(folder) + name;
        m_downloads.sendSpooledFile(request, path, shown, name, guestId, sent);
    }
    catch (...)
    {
        sent();
        m_jobs.erase(id);
        throw;
    }
    boost::shared_ptr<Mavrin::Data::GuestUser> guest;
    if (m_guests)
        guest = m_guests->guestUserGet(guestId);
    if (guest)
    {
        QuorvaleHistory entry(share.shareid, folder + " Zip", job->zipSize,
                              Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT),
                              guestId, guest->getName(), false);
        m_db->addHistory(entry);
    }
    m_jobs.erase(id);
    return true;
}

void ZipJobs::onTimer(const void*, MessagePtr& request)
{
    if (!m_responder.checkOwner(request))
        return;
    for (std::map<std::string, boost::shared_ptr<CompressFolderActivity>>::iterator it = m_jobs.begin();
         it != m_jobs.end();)
    {
        if (it->second->isAbandoned())
        {
            it->second->abandonZip();
            it = m_jobs.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

} // namespace Quorvale
} // namespace Mavrin
