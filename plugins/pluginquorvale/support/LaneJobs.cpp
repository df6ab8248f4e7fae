/*
 * Runs slow jobs on a pool of at most m_limit threads and hands their results back to the lane.
 * submit queues a job and starts a thread only while the queue outnumbers the idle threads. work
 * takes jobs under m_mutex, runs them unlocked, and passes any non-empty result to deliver, which
 * stores it in m_ready and posts one wake message until resume takes the batch. stop marks the
 * pool as stopping, wakes and joins every thread, and drops whatever was queued or ready; every
 * counter and flag is guarded by m_mutex.
 */
#include "support/LaneJobs.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <Poco/Exception.h>

#include "Mavrin/Data/AuthKey.h"
#include "Mavrin/Data/Message.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/MessageUtil.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

LaneJobs::LaneJobs(const std::string& pluginName, const std::string& operation, int threads)
    : m_pluginName(pluginName), m_operation(operation), m_limit(std::max(1, threads)), m_running(0), m_idle(0),
      m_wakePosted(false), m_stopping(false)
{
}

LaneJobs::~LaneJobs()
{
    stop();
}

int LaneJobs::defaultThreads()
{
    // hardware_concurrency may report 0, which counts as one core. Half the cores are kept within
    // 2 to 4: 2 cores give 2, 8 give 4, 16 give 4.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(2, std::min(4, cores / 2));
}

void LaneJobs::submit(const std::string& kind, Job job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // After stop a job is dropped without running.
    if (m_stopping)
        return;
    m_queue.push_back(Queued{kind, std::move(job)});
    // A thread more only while queued work outnumbers the idle ones.
    if (m_queue.size() > static_cast<std::size_t>(m_idle) && static_cast<int>(m_threads.size()) < m_limit)
    {
        try
        {
            m_threads.emplace_back(&LaneJobs::work, this);
        }
        catch (const std::system_error&)
        {
            // The threads there are serve the queue.
        }
    }
    m_queued.notify_one();
}

void LaneJobs::resume()
{
    std::vector<Resume> ready;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the batch is taken, so a result delivered after the swap posts a fresh
        // wake instead of waiting unseen in m_ready.
        m_wakePosted = false;
        ready.swap(m_ready);
    }
    for (Resume& next : ready)
    {
        try
        {
            next();
        }
        catch (const Poco::Exception& e)
        {
            logger().error("A job's result failed on the lane: " + e.displayText());
        }
        catch (const std::exception& e)
        {
            logger().error(std::string("A job's result failed on the lane: ") + e.what());
        }
        // Released one by one: a request a result held ends as soon as its turn is over.
        next = Resume();
    }
}

void LaneJobs::stop()
{
    std::vector<std::thread> threads;
    std::deque<Queued> dropped;
    std::vector<Resume> untaken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
        // Taken out under the lock and destroyed when stop returns, so what the dropped jobs
        // capture is released without the mutex held; a second stop finds no threads to join.
        threads.swap(m_threads);
    }
    m_queued.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken only after the joins, so no result a worker delivered before it exited stays in
        // m_ready.
        untaken.swap(m_ready);
    }
}

std::size_t LaneJobs::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size() + m_running;
}

void LaneJobs::setProbe(std::function<void(const std::string&)> probe)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_probe = std::move(probe);
}

void LaneJobs::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        // m_idle counts the threads parked in this wait, and submit compares the queue against it.
        ++m_idle;
        m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_stopping)
            return;
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        // Copied under the lock so that setProbe may replace it while a job runs.
        std::function<void(const std::string&)> probe = m_probe;
        lock.unlock();
        Resume resume;
        try
        {
            if (probe)
                probe(next.kind);
            resume = next.job();
        }
        catch (const Poco::Exception& e)
        {
            logger().error("A " + next.kind + " job failed: " + e.displayText());
        }
        catch (const std::exception& e)
        {
            logger().error("A " + next.kind + " job failed: " + e.what());
        }
        // What the job kept (its request among it) goes before the next one starts.
        next = Queued();
        if (resume)
            deliver(std::move(resume));
        // m_running drops only after delivery, so pending() still counts a job until its result is
        // in m_ready.
        lock.lock();
        --m_running;
    }
}

void LaneJobs::deliver(Resume resume)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.push_back(std::move(resume));
        // One wake message covers every result queued until resume clears the flag.
        if (m_wakePosted)
            return;
        m_wakePosted = true;
    }
    Mavrin::Data::MessagePtr message = Mavrin::Util::MessageUtil::createNewMessage(m_pluginName, m_operation);
    message->setAuthKey(Mavrin::Data::AuthKey(Mavrin::Data::AuthKey::SOURCE_FULL, Mavrin::Data::AuthKey::ROLE_OWNER,
                                              Mavrin::Data::AuthKey::LOCATION_INTERNAL, ""));
    Mavrin::Dispatcher()->postMessage(message);
}

} // namespace Quorvale
} // namespace Mavrin
