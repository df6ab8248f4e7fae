#ifndef MAVRIN_QUORVALE_LANEJOBS_H
#define MAVRIN_QUORVALE_LANEJOBS_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Mavrin {
namespace Quorvale {

// Slow work the plug-in's lane hands on, so that the lane's turns stay short:
// each job runs on a bounded pool of threads and returns what the lane does
// with its result, which the lane runs in a later turn of its own (woken by
// one message, the operation named at construction, while any result waits).
// A job keeps what it needs by value; its request stays open through what it
// captures. Stopping waits for the jobs under way; jobs not begun and results
// not taken are dropped, which finishes their requests unanswered.
class LaneJobs
{
public:
    // Runs on the lane.
    typedef std::function<void()> Resume;
    // Runs on a pool thread; what it returns runs on the lane (empty: nothing).
    typedef std::function<Resume()> Job;

    // pluginName and operation: where the wake message goes. At most threads
    // threads (at least one).
    LaneJobs(const std::string& pluginName, const std::string& operation, int threads);
    ~LaneJobs();

    LaneJobs(const LaneJobs&) = delete;
    LaneJobs& operator=(const LaneJobs&) = delete;

    // The pool size for the share plug-in: half the cores, two to four.
    static int defaultThreads();

    // Queues the job; kind names it for the probe. A job that throws returns nothing.
    void submit(const std::string& kind, Job job);
    // On the lane, for the wake message: runs every result that waits.
    void resume();
    void stop();

    const std::string& operation() const { return m_operation; }
    // Jobs queued or under way.
    std::size_t pending() const;

    // For tests: called on the pool thread before each job, with its kind.
    void setProbe(std::function<void(const std::string& kind)> probe);

private:
    struct Queued
    {
        std::string kind;
        Job job;
    };

    void work();
    void deliver(Resume resume);

    const std::string m_pluginName;
    const std::string m_operation;
    const int m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<Queued> m_queue;
    std::vector<std::thread> m_threads;
    std::vector<Resume> m_ready;
    std::size_t m_running;
    int m_idle;
    bool m_wakePosted;
    bool m_stopping;
    std::function<void(const std::string&)> m_probe;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
