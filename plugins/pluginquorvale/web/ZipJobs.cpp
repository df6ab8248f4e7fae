// A share folder as one zip archive: starting the job, polling it, fetching
// the finished archive, and dropping jobs that nobody polls any more.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/Util.h"
#include "service/QuorvalePlugin.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleHistory.h"
#include "Mavrin/Util/XmlText.h"
#include "worker/CompressFolderActivity.h"

namespace Mavrin {
namespace Quorvale {

namespace {

// Archives are named this prefix + job id + ".zip".
const char* const kArchivePrefix = "myzorvikcloud_";
// Sent for a status query on a job that is unknown, not running or belongs to another folder.
const char* const kFinished = "<result><finished>1</finished></result>";

const char* const kBusyText = "The server is busy making other archives; please try again in a few minutes.";

// Example: id "1234" gives the prefix followed by "1234.zip".
std::string archiveName(const std::string& id)
{
    return kArchivePrefix + id + ".zip";
}

// One text per folder however the address spells it: links and ".." resolved,
// separators folded, no trailing separator.
std::string folderKey(const std::string& folder)
{
    // realpath answers only for a folder that exists. Otherwise Poco's absolute form is used, with
    // trailing '/' trimmed: "/data/share/" becomes "/data/share", while "/" stays "/".
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved))
        return resolved;
    std::string key = Poco::Path(folder).absolute().toString();
    while (key.size() > 1 && key[key.size() - 1] == '/')
        key.erase(key.size() - 1);
    return key;
}

} // namespace

// Created on first use. maxZipJobs comes from the "MaxZipJobs" setting, default 4 and at least 1,
// and the pool allows one more thread than that: 4 gives at most 5. answerZipQuery calls this
// before it compares against maxZipJobs.
Poco::ThreadPool& QuorvalePlugin::zipThreads()
{
    if (!zipPool)
    {
        maxZipJobs = Mavrin::Settings().getInt("MaxZipJobs", 4);
        if (maxZipJobs < 1)
            maxZipJobs = 1;
        // One spare thread: a worker that has just reported its end may
        // still hold its thread for a moment.
        zipPool.reset(new Poco::ThreadPool("ZipJobs", 1, maxZipJobs + 1));
    }
    return *zipPool;
}

// Lists the temporary paths of unfinished jobs plus started, which is passed in because the new
// job is not yet in zipJobs. The list goes to a ".new" file that is renamed over the record, so
// the record holds either the old list or the whole new one. A failure is logged and the job still
// starts. An empty record path disables it.
void QuorvalePlugin::recordZipJobs(const std::string& started)
{
    if (zipRecordPath.empty())
        return;
    std::vector<std::string> temporaries;
    for (const auto& entry : zipJobs)
        if (!entry.second->finished)
            temporaries.push_back(entry.second->temporaryPath());
    temporaries.push_back(started);
    try
    {
        const std::string next = zipRecordPath + ".new";
        {
            std::ofstream out(next.c_str(), std::ios::out | std::ios::trunc);
            for (const std::string& path : temporaries)
                out << path << "\n";
            out.flush();
            if (!out)
                throw Poco::WriteFileException(next);
        }
        Poco::File(next).renameTo(zipRecordPath);
    }
    catch (Poco::Exception& e)
    {
        Poco::Logger::get("Quorvalepro").error("Zip job record not written: " + e.displayText());
    }
}

// Meant to run against the record left by a previous run. It removes each listed file whose name
// has the temporary pattern and whose path passes the allowed-path rule, then deletes the record.
// A failing line is logged and the loop moves on; a failure to delete the record is ignored.
void QuorvalePlugin::removeLeftZipTemporaries()
{
    if (zipRecordPath.empty())
        return;
    std::ifstream in(zipRecordPath.c_str());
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
                Poco::Logger::get("Quorvalepro").information("Removed the unfinished archive " + path);
            }
        }
        catch (Poco::Exception& e)
        {
            Poco::Logger::get("Quorvalepro").error("Unfinished archive not removed: " + e.displayText());
        }
    }
    in.close();
    try
    {
        Poco::File record(zipRecordPath);
        if (record.exists())
            record.remove();
    }
    catch (Poco::Exception&)
    {
    }
}

bool QuorvalePlugin::answerZipQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                                    const std::string& folder, int guestId)
{
    if (form.has("startzip"))
    {
        Poco::ThreadPool& threads = zipThreads();
        // One folder is zipped once at a time: a second start joins the running job.
        const std::string key = folderKey(folder);
        // Only running jobs count: finished jobs still waiting to be fetched neither block the
        // limit nor get joined.
        int running = 0;
        for (const auto& entry : zipJobs)
        {
            if (!entry.second->activity().isRunning())
                continue;
            if (folderKey(entry.second->folder) == key)
            {
                sendSyncResponse(request, "<result><id>" + entry.first + "</id></result>");
                return true;
            }
            ++running;
        }
        const std::string busy =
            "<result><error>" + Mavrin::Util::xmlEscape(Mavrin::PoManager()->getTranslation(kBusyText)) + "</error></result>";
        if (running >= maxZipJobs)
        {
            sendSyncResponse(request, busy);
            return true;
        }

        // The id is the UTC timestamp, raised by one until no job holds it.
        Poco::Timestamp::UtcTimeVal stamp = Poco::Timestamp().utcTime();
        // Two starts within one clock tick must not share an archive.
        while (zipJobs.count(std::to_string(stamp)))
            ++stamp;
        const std::string id = std::to_string(stamp);
        boost::shared_ptr<CompressFolderActivity> job(new CompressFolderActivity(folder, archiveName(id)));
        // Recorded before the start, so an archive interrupted by a crash is already listed for
        // removeLeftZipTemporaries.
        recordZipJobs(job->temporaryPath());
        try
        {
            job->activity().start(threads);
        }
        catch (Poco::NoThreadAvailableException&)
        {
            sendSyncResponse(request, busy);
            return true;
        }
        zipJobs.insert(std::make_pair(id, job));
        sendSyncResponse(request, "<result><id>" + id + "</id></result>");
        return true;
    }

    // A job answers only on the folder it zips: another share's address
    // neither reads its progress nor takes its archive.
    const std::string id = form.get("id", "");
    // Status and download look the job up by id. The folder is then compared as plain text, not
    // through folderKey, so a different spelling of the same folder does not match.
    std::map<std::string, boost::shared_ptr<CompressFolderActivity>>::iterator found = zipJobs.find(id);
    if (found != zipJobs.end() && found->second->folder != folder)
        found = zipJobs.end();

    if (form.has("zipstatus"))
    {
        // An unknown or stopped job reads as finished; the download request then reports whether
        // the archive exists or failed.
        if (id.empty() || found == zipJobs.end() || !found->second->activity().isRunning())
        {
            sendSyncResponse(request, kFinished);
            return true;
        }
        sendSyncResponse(request, "<result><finished>0</finished>" + found->second->getMessage() + "</result>");
        return true;
    }

    // No zip query in the form, so the caller goes on to serve the path itself.
    if (!form.has("downloadaszip"))
        return false;

    if (id.empty())
    {
        sendSyncHTTPResponse(request, getErrorHTML("Bad ID specified for Download"), 200);
        return true;
    }
    if (found == zipJobs.end())
    {
        sendSyncHTTPResponse(request, getErrorHTML("Unable to find Zip ID"), 200);
        return true;
    }
    boost::shared_ptr<CompressFolderActivity> job = found->second;
    if (!job->finished)
    {
        sendSyncHTTPResponse(request, getErrorHTML("Zip is not complete for Download"), 200);
        return true;
    }
    // A zipSize of -1 marks a failed job. It is dropped and its error message is shown.
    if (job->zipSize == -1)
    {
        const std::string error = job->errorMessage;
        zipJobs.erase(found);
        sendSyncHTTPResponse(request, getErrorHTML(error), 200);
        return true;
    }

    const std::string name = archiveName(id);
    // The archive is sent from the zipped folder under its archive name, with the size the job
    // recorded.
    sendChunkedFile(request, dispatcher, folder + "/" + name, name, static_cast<unsigned long long>(job->zipSize),
                    guestId, true);
    boost::shared_ptr<Mavrin::Data::GuestUser> guest;
    // History is written only when a guest manager exists and finds the guest.
    if (guestUserManager)
        guest = guestUserManager->guestUserGet(guestId);
    if (guest)
    {
        QuorvaleHistory entry(share.shareid, folder + " Zip", job->zipSize,
                              Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT),
                              guestId, guest->getName(), false);
        db->addHistory(entry);
    }
    // The job is removed once sending starts, so a second download of the same id gets "Unable to
    // find Zip ID".
    zipJobs.erase(id);
    return true;
}

void QuorvalePlugin::onTimer(const void*, MessagePtr& request)
{
    // Only timer messages that pass checkOwner sweep the jobs.
    if (!checkOwner(request))
        return;
    for (std::map<std::string, boost::shared_ptr<CompressFolderActivity>>::iterator it = zipJobs.begin();
         it != zipJobs.end();)
    {
        // An abandoned job is told to abandon its zip and then erased. erase returns the next
        // iterator, so the loop stays valid.
        if (it->second->isAbandoned())
        {
            it->second->abandonZip();
            it = zipJobs.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

} // namespace Quorvale
} // namespace Mavrin
