/*
 * Makes scaled pictures into the core's picture cache on a lazily grown thread pool, once per
 * picture while its make is queued or under way. order() joins the entry m_makes holds for the
 * same makeKey or creates and queues one, starting a thread while queued work outnumbers idle
 * ones; makeHere() runs a new make on the caller or waits on a future joined to one under way.
 * work() pops the queue; run() produces, drops the m_makes entry and calls every waiter outside
 * the lock. stop() drops queued makes, joins the threads, then tells the dropped waiters.
 */
#include "pictures/PictureMaker.h"

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <utility>

#include <Poco/Exception.h>

#include "Mavrin/Data/Image.h"
#include "Mavrin/Exception.h"
#include "Mavrin/System/LocalCacheDBHolder.h"
#include "Mavrin/System/MavrinCacheDB.h"
#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace Quorvale {

namespace {

typedef boost::shared_ptr<Mavrin::Data::RawData> Picture;

// Folder, kind, key and stamp joined by newlines; the stamp makes a changed file's picture a
// separate make.
std::string makeKey(const PictureOrder& order)
{
    return order.folder + '\n' + (order.thumbnail ? "t" : "s") + '\n' + order.key + '\n' + order.stamp;
}

} // namespace

// Zero or a negative count becomes one thread.
PictureMaker::PictureMaker(int threads)
    : m_limit(std::max(1, threads)), m_idle(0), m_waiting(0), m_stopping(false)
{
}

PictureMaker::~PictureMaker()
{
    stop();
}

int PictureMaker::threadsFromSettings()
{
    // hardware_concurrency may report 0, taken as 1; the setting is clamped to 1..cores, so 20 on
    // 8 cores gives 8 and 0 gives 1.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int setting = Mavrin::Settings().getInt("PictureThreads", cores);
    return std::min(cores, std::max(1, setting));
}

void PictureMaker::order(const PictureOrder& order, Done done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopping)
        {
            // Counted for every accepted order, new or joined; run and stop take it off.
            ++m_waiting;
            // operator[] inserts an empty entry when the picture has no make yet; it is filled
            // just below.
            MakePtr& make = m_makes[makeKey(order)];
            if (make)
            {
                make->waiters.push_back(std::move(done));
                return;
            }
            make = std::make_shared<Make>();
            make->order = order;
            make->waiters.push_back(std::move(done));
            m_queue.push_back(make);
            // A thread more only while queued work outnumbers the idle ones.
            if (m_queue.size() > static_cast<std::size_t>(m_idle) && static_cast<int>(m_threads.size()) < m_limit)
            {
                try
                {
                    m_threads.emplace_back(&PictureMaker::work, this);
                }
                catch (const std::system_error&)
                {
                    // The threads there are serve the queue; the next order tries again.
                }
            }
            m_queued.notify_one();
            return;
        }
    }
    // Told on the caller's thread, outside the lock.
    done(Picture(), "Pictures are no longer made");
}

Picture PictureMaker::makeHere(const PictureOrder& order, std::string& error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    MakePtr& make = m_makes[makeKey(order)];
    if (make)
    {
        std::shared_ptr<std::promise<std::pair<Picture, std::string>>> result =
            std::make_shared<std::promise<std::pair<Picture, std::string>>>();
        std::future<std::pair<Picture, std::string>> made = result->get_future();
        // The waiter fulfils a promise; the future is read after unlocking, so the making thread
        // can take the lock to call it.
        make->waiters.push_back([result](const Picture& picture, const std::string& reason) {
            result->set_value(std::make_pair(picture, reason));
        });
        ++m_waiting;
        lock.unlock();
        std::pair<Picture, std::string> outcome = made.get();
        error = outcome.second;
        return outcome.first;
    }
    make = std::make_shared<Make>();
    make->order = order;
    MakePtr own = make;
    // The new make is registered but not queued, so later askers join it while this thread runs
    // it.
    lock.unlock();
    return run(own, error);
}

void PictureMaker::stop()
{
    std::vector<std::thread> threads;
    std::vector<MakePtr> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        for (const MakePtr& make : m_queue)
        {
            std::map<std::string, MakePtr>::iterator it = m_makes.find(makeKey(make->order));
            if (it != m_makes.end() && it->second == make)
                m_makes.erase(it);
            m_waiting -= static_cast<int>(make->waiters.size());
            dropped.push_back(make);
        }
        m_queue.clear();
        // Threads are swapped out and joined outside the lock, so workers can take it to finish
        // their current picture.
        threads.swap(m_threads);
    }
    m_queued.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    // Dropped waiters hear only after every thread has ended.
    for (const MakePtr& make : dropped)
        for (Done& done : make->waiters)
            done(Picture(), "Pictures are no longer made");
}

int PictureMaker::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

void PictureMaker::setProbe(std::function<void(const PictureOrder&)> probe)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_probe = std::move(probe);
}

void PictureMaker::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        ++m_idle;
        // Counted idle while waiting, which order() uses to decide on a new thread; stopping wins
        // over queued work.
        m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_stopping)
            return;
        MakePtr make = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        std::string error;
        run(make, error);
        lock.lock();
    }
}

Picture PictureMaker::run(const MakePtr& make, std::string& error)
{
    Picture picture;
    error.clear();
    try
    {
        picture = produce(make->order);
    }
    catch (const Mavrin::Exception& e)
    {
        error = e.message();
    }
    catch (const Poco::Exception& e)
    {
        error = e.displayText();
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    std::vector<Done> waiters;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entry goes before the waiters hear, so a later order starts a new make, which
        // produce then finds in the cache.
        std::map<std::string, MakePtr>::iterator it = m_makes.find(makeKey(make->order));
        if (it != m_makes.end() && it->second == make)
            m_makes.erase(it);
        waiters.swap(make->waiters);
        m_waiting -= static_cast<int>(waiters.size());
    }
    // Called outside the lock, so a callback may order again without deadlock.
    for (Done& done : waiters)
        done(picture, error);
    return picture;
}

Picture PictureMaker::produce(const PictureOrder& order)
{
    Mavrin::System::LocalCacheDBHolder holder;
    boost::shared_ptr<Mavrin::System::MavrinCacheDB> cache = holder.GetCacheDB(order.folder);
    if (!cache)
        throw Mavrin::Exception("Cannot Find CacheDB");
    // Made by another asker since this one looked.
    if (order.thumbnail ? cache->isThumbPresent(order.key, order.stamp) : cache->isSlidePresent(order.key, order.stamp))
    {
        Picture cached = order.thumbnail ? cache->getThumbImage(order.key) : cache->getSlideImage(order.key);
        if (cached)
            return cached;
    }

    std::function<void(const PictureOrder&)> probe;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock and called outside it.
        probe = m_probe;
    }
    if (probe)
        probe(order);

    Mavrin::Data::Image image(order.path);
    image.resizeImage(order.width, order.height);
    Picture picture;
    image.saveToRawData(0, picture);
    if (order.thumbnail)
    {
        // The old entry under the key is deleted before the new one goes in with the current
        // stamp.
        cache->deleteThumbImage(order.key);
        cache->addThumbImage(order.key, picture, order.stamp);
    }
    else
    {
        cache->deleteSlideImage(order.key);
        cache->addSlideImage(order.key, picture, order.stamp);
    }
    return picture;
}

} // namespace Quorvale
} // namespace Mavrin
