/*
 * Keeps the shared folder sizes that upload limits are judged by. ask answers from a kept size
 * when it is fresh, or queues the answer and starts one count as a lane job; counted runs back on
 * the lane, answers every waiter and keeps or drops the size. added grows a kept size by each
 * stored upload so that it stays usable until MAX_AGE without a recount. makeRoom evicts the entry
 * counted longest ago before a new folder is added.
 */
#include "shares/ShareSizes.h"

#include <exception>
#include <utility>

#include <Poco/Exception.h>

#include "shares/SharedFolderSize.h"
#include "support/LaneJobs.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {


ShareSizes::ShareSizes(LaneJobs& jobs) : m_jobs(jobs) {}

void ShareSizes::ask(const std::string& folder, Answer answer)
{
    std::map<std::string, Folder>::iterator found = m_folders.find(folder);
    if (found == m_folders.end())
    {
        // Room is made before inserting; when every entry is counting, nothing is removed and the
        // map grows past MOST_FOLDERS.
        makeRoom();
        found = m_folders.insert(std::make_pair(folder, Folder())).first;
    }
    Folder& entry = found->second;
    // For example, a size counted 30 seconds ago is answered at once; one counted 61 seconds ago
    // is counted again.
    if (entry.known && !entry.counting && Clock::now() - entry.countedAt < MAX_AGE)
    {
        answer(entry.size, true);
        return;
    }
    entry.waiters.push_back(std::move(answer));
    // A count is already running, so this asker only waits for its result.
    if (entry.counting)
        return;
    entry.counting = true;
    // The job holds a raw pointer, so this object must outlive every count it started.
    ShareSizes* sizes = this;
    m_jobs.submit("size count", [sizes, folder]() -> LaneJobs::Resume {
        long long size = 0;
        bool known = true;
        try
        {
            size = getSharedFolderSize(folder);
        }
        catch (const Poco::Exception& e)
        {
            logger().error("The size of " + folder + " is not known: " + e.displayText());
            known = false;
        }
        // The job returns this resume, which posts the result back to run on the lane.
        return [sizes, folder, size, known] { sizes->counted(folder, size, known); };
    });
}

void ShareSizes::added(const std::string& folder, long long bytes)
{
    // A count under way may or may not see the file; what it finds is taken as it is.
    std::map<std::string, Folder>::iterator found = m_folders.find(folder);
    // Ignored while a count runs, when no size is known, or for zero or negative bytes.
    if (found != m_folders.end() && found->second.known && !found->second.counting && bytes > 0)
        found->second.size += bytes;
}

void ShareSizes::counted(const std::string& folder, long long size, bool known)
{
    std::map<std::string, Folder>::iterator found = m_folders.find(folder);
    // An entry may be gone by now, and then there is nobody to answer.
    if (found == m_folders.end())
        return;
    Folder& entry = found->second;
    entry.counting = false;
    entry.known = known;
    entry.size = size;
    entry.countedAt = Clock::now();
    std::vector<Answer> waiters;
    // Swapped out before calling, so an answer that asks again lands in a fresh list.
    waiters.swap(entry.waiters);
    // An unknown size is not kept, so the next ask starts a new count.
    if (!known)
        m_folders.erase(found);
    for (Answer& answer : waiters)
    {
        try
        {
            answer(size, known);
        }
        catch (const Poco::Exception& e)
        {
            logger().error("An upload check after the size count failed: " + e.displayText());
        }
        catch (const std::exception& e)
        {
            logger().error(std::string("An upload check after the size count failed: ") + e.what());
        }
        // Reset after the call so that whatever it captured is released at once.
        answer = Answer();
    }
}

void ShareSizes::makeRoom()
{
    if (m_folders.size() < MOST_FOLDERS)
        return;
    // The entry counted longest ago goes; running counts are skipped so that their waiters still
    // find their entry.
    std::map<std::string, Folder>::iterator oldest = m_folders.end();
    for (std::map<std::string, Folder>::iterator it = m_folders.begin(); it != m_folders.end(); ++it)
    {
        if (it->second.counting)
            continue;
        if (oldest == m_folders.end() || it->second.countedAt < oldest->second.countedAt)
            oldest = it;
    }
    if (oldest != m_folders.end())
        m_folders.erase(oldest);
}

} // namespace Quorvale
} // namespace Mavrin
