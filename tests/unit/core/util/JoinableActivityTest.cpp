// A pool job that its owner may delete as soon as wait returns.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>

#include "Mavrin/Util/JoinableActivity.h"

namespace {

using Mavrin::Util::JoinableActivity;

// A job whose run can be held inside, counted, stopped or made to throw.
class Job
{
public:
    Job() : activity(this, &Job::run) {}

    void run()
    {
        ++runs;
        entered.set();
        if (hold)
            released.wait();
        while (loopUntilStopped && !activity.isStopped())
            Poco::Thread::yield();
        if (fail)
            throw std::runtime_error("job failed");
    }

    std::atomic<int> runs{0};
    bool hold = false;
    bool loopUntilStopped = false;
    bool fail = false;
    Poco::Event entered;
    Poco::Event released{Poco::Event::EVENT_MANUALRESET};
    JoinableActivity<Job> activity;
};

// The pool thread must be out of the object when wait returns; a sanitizer
// build sees the freed memory touched if it is not.
TEST(JoinableActivityTest, JobIsDeletedRightAfterWaitReturns)
{
    for (int round = 0; round < 300; ++round)
    {
        std::unique_ptr<Job> job(new Job);
        job->activity.start();
        job->activity.wait();
        EXPECT_FALSE(job->activity.isRunning());
        EXPECT_EQ(1, job->runs.load());
    }
}

TEST(JoinableActivityTest, WaitReturnsOnlyOnceTheRunHasEnded)
{
    Job job;
    job.hold = true;
    job.activity.start();
    ASSERT_TRUE(job.entered.tryWait(20000));
    EXPECT_TRUE(job.activity.isRunning());
    job.activity.start();
    job.released.set();
    job.activity.wait();
    EXPECT_FALSE(job.activity.isRunning());
    EXPECT_EQ(1, job.runs.load());
}

// A bounded wait gives up while the run is held, and the job stays usable.
TEST(JoinableActivityTest, BoundedWaitThrowsWhileRunningAndReturnsOnceEnded)
{
    Job job;
    job.hold = true;
    job.activity.start();
    ASSERT_TRUE(job.entered.tryWait(20000));
    EXPECT_THROW(job.activity.wait(10), Poco::TimeoutException);
    EXPECT_TRUE(job.activity.isRunning());
    job.released.set();
    EXPECT_NO_THROW(job.activity.wait(20000));
    EXPECT_FALSE(job.activity.isRunning());
    EXPECT_EQ(1, job.runs.load());
}

TEST(JoinableActivityTest, StopIsSeenByTheRunAndARestartRunsAgain)
{
    Job job;
    job.loopUntilStopped = true;
    job.activity.start();
    ASSERT_TRUE(job.entered.tryWait(20000));
    EXPECT_FALSE(job.activity.isStopped());
    job.activity.stop();
    job.activity.wait();
    EXPECT_TRUE(job.activity.isStopped());
    job.loopUntilStopped = false;
    job.activity.start();
    job.activity.wait();
    EXPECT_EQ(2, job.runs.load());
}

TEST(JoinableActivityTest, RunThatThrowsStillEnds)
{
    Job job;
    job.fail = true;
    job.activity.start();
    job.activity.wait();
    EXPECT_FALSE(job.activity.isRunning());
}

TEST(JoinableActivityTest, StartWithoutAFreeThreadThrowsAndLeavesTheJobEnded)
{
    Poco::ThreadPool pool(1, 1);
    Job busy;
    busy.hold = true;
    busy.activity.start(pool);
    ASSERT_TRUE(busy.entered.tryWait(20000));

    Job refused;
    EXPECT_THROW(refused.activity.start(pool), Poco::NoThreadAvailableException);
    EXPECT_FALSE(refused.activity.isRunning());
    refused.activity.wait();
    EXPECT_EQ(0, refused.runs.load());

    busy.released.set();
    busy.activity.wait();
    pool.joinAll();
}

TEST(JoinableActivityTest, NeverStartedJobWaitsNotAndDeletes)
{
    std::unique_ptr<Job> job(new Job);
    job->activity.wait();
    EXPECT_FALSE(job->activity.isRunning());
    job.reset();
}

} // namespace
