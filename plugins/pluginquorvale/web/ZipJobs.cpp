// A share folder as one zip archive: starting the job, polling it, fetching
// the finished archive, and dropping jobs that nobody polls any more.
#include <string>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "service/QuorvalePlugin.h"
#include "store/Quorvale.h"
#include "store/QuorvaleDB.h"
#include "store/QuorvaleHistory.h"
#include "worker/CompressFolderActivity.h"

namespace Mavrin {
namespace Quorvale {

namespace {

const char* const kArchivePrefix = "myzorvikcloud_";
const char* const kFinished = "<result><finished>1</finished></result>";

std::string archiveName(const std::string& id)
{
    return kArchivePrefix + id + ".zip";
}

} // namespace

bool QuorvalePlugin::answerZipQuery(MessagePtr& request, Poco::Net::HTMLForm& form, const Quorvale& share,
                                    const std::string& folder, int guestId)
{
    if (form.has("startzip"))
    {
        Poco::Timestamp::UtcTimeVal stamp = Poco::Timestamp().utcTime();
        // Two starts within one clock tick must not share an archive.
        while (zipJobs.count(std::to_string(stamp)))
            ++stamp;
        const std::string id = std::to_string(stamp);
        boost::shared_ptr<CompressFolderActivity> job(new CompressFolderActivity(folder, archiveName(id)));
        job->activity().start();
        zipJobs.insert(std::make_pair(id, job));
        sendSyncResponse(request, "<result><id>" + id + "</id></result>");
        return true;
    }

    // A job answers only on the folder it zips: another share's address
    // neither reads its progress nor takes its archive.
    const std::string id = form.get("id", "");
    std::map<std::string, boost::shared_ptr<CompressFolderActivity>>::iterator found = zipJobs.find(id);
    if (found != zipJobs.end() && found->second->folder != folder)
        found = zipJobs.end();

    if (form.has("zipstatus"))
    {
        if (id.empty() || found == zipJobs.end() || !found->second->activity().isRunning())
        {
            sendSyncResponse(request, kFinished);
            return true;
        }
        sendSyncResponse(request, "<result><finished>0</finished>" + found->second->getMessage() + "</result>");
        return true;
    }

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
    if (job->zipSize == -1)
    {
        const std::string error = job->errorMessage;
        zipJobs.erase(found);
        sendSyncHTTPResponse(request, getErrorHTML(error), 200);
        return true;
    }

    const std::string name = archiveName(id);
    sendChunkedFile(request, dispatcher, folder + "/" + name, name, static_cast<unsigned long long>(job->zipSize),
                    guestId, true);
    boost::shared_ptr<Mavrin::Data::GuestUser> guest;
    if (guestUserManager)
        guest = guestUserManager->guestUserGet(guestId);
    if (guest)
    {
        QuorvaleHistory entry(share.shareid, folder + " Zip", job->zipSize,
                              Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::SORTABLE_FORMAT),
                              guestId, guest->getName(), false);
        db->addHistory(entry);
    }
    zipJobs.erase(id);
    return true;
}

void QuorvalePlugin::onTimer(const void*, MessagePtr& request)
{
    if (!checkOwner(request))
        return;
    for (std::map<std::string, boost::shared_ptr<CompressFolderActivity>>::iterator it = zipJobs.begin();
         it != zipJobs.end();)
    {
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
