#ifndef MAVRIN_UTIL_JOINABLEACTIVITY_H
#define MAVRIN_UTIL_JOINABLEACTIVITY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

namespace Mavrin {
namespace Util {

// A member function run on a thread pool, with the start, stop, wait and
// isRunning of Poco::Activity. Unlike Poco::Activity, whose run marks itself
// ended before it signals its event (so a wait that looks in between returns
// while the pool thread still uses the object), wait returns only once the
// pool thread has left everything it shares with the object: the owner may
// delete the object as soon as wait returns.
template <class C>
class JoinableActivity : public Poco::Runnable
{
public:
    typedef void (C::*Callback)();

    JoinableActivity(C* owner, Callback method) : m_owner(owner), m_method(method), m_stopped(true), m_running(false)
    {
    }

    ~JoinableActivity() override
    {
        stop();
        wait();
    }

    JoinableActivity(const JoinableActivity&) = delete;
    JoinableActivity& operator=(const JoinableActivity&) = delete;

    // Runs the method on the default pool; does nothing while it runs.
    // Throws what the pool throws when it has no thread, and stays ended.
    void start() { start(Poco::ThreadPool::defaultPool()); }

    void start(Poco::ThreadPool& pool)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
            return;
        m_stopped = false;
        m_running = true;
        try
        {
            pool.start(*this);
        }
        catch (...)
        {
            m_running = false;
            throw;
        }
    }

    void stop() { m_stopped = true; }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [this]() { return !m_running; });
    }

    // Throws Poco::TimeoutException when the method still runs after milliseconds.
    void wait(long milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [this]() { return !m_running; }))
            throw Poco::TimeoutException("activity still running");
    }

    bool isStopped() const { return m_stopped; }
    bool isRunning() const { return m_running; }

    void run() override
    {
        try
        {
            (m_owner->*m_method)();
        }
        catch (...)
        {
            finish();
            throw;
        }
        finish();
    }

private:
    // The pool thread's last touch of the object: a waiter gets the lock
    // only after it is released here.
    void finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_ended.notify_all();
    }

    C* m_owner;
    Callback m_method;
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_running;
    std::mutex m_mutex;
    std::condition_variable m_ended;
};

} // namespace Util
} // namespace Mavrin

#endif
