#ifndef MAVRIN_QUORVALE_PICTUREMAKER_H
#define MAVRIN_QUORVALE_PICTUREMAKER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/RawData.h"

namespace Mavrin {
namespace Quorvale {

// One picture to make: the file scaled into width x height as JPEG, kept in
// the core's picture cache of its folder (a thumbnail or a view picture)
// under key and the file's stamp.
struct PictureOrder
{
    std::string path;
    std::string folder;
    std::string key;
    std::string stamp;
    bool thumbnail = true;
    int width = 0;
    int height = 0;
};

// Makes the pictures that the cache lacks beside the share plug-in's lane: on
// a bounded pool of threads, started as orders come, or on the thread of a
// background job. A picture asked for while it is being made, or waiting to
// be, is made once and every asker gets that one result. The result is in the
// cache before anybody hears of it, and a maker looks in the cache again
// before it decodes, so that a later asker finds the picture there instead of
// making it again. Stopping ends the threads after their current picture;
// orders not begun are told they were not made.
class PictureMaker
{
public:
    // The picture, or null and why it was not made. Runs on the thread that
    // made the picture, outside the maker's lock.
    typedef std::function<void(const boost::shared_ptr<Mavrin::Data::RawData>& picture, const std::string& error)>
        Done;

    // At most threads threads (at least one).
    explicit PictureMaker(int threads);
    ~PictureMaker();

    PictureMaker(const PictureMaker&) = delete;
    PictureMaker& operator=(const PictureMaker&) = delete;

    // The pool size of the setting "PictureThreads": one thread per core, at
    // most the setting's value (default the number of cores).
    static int threadsFromSettings();

    // Queues the order, or joins the make of the same picture under way.
    void order(const PictureOrder& order, Done done);
    // Makes the picture on the calling thread, or waits for its make under
    // way; null with the reason in error when it was not made.
    boost::shared_ptr<Mavrin::Data::RawData> makeHere(const PictureOrder& order, std::string& error);

    void stop();

    int threadLimit() const { return m_limit; }
    // Askers whose picture is not made yet.
    int waiting() const;

    // For tests: called on the making thread before each decode.
    void setProbe(std::function<void(const PictureOrder&)> probe);

private:
    struct Make
    {
        PictureOrder order;
        std::vector<Done> waiters;
    };
    typedef std::shared_ptr<Make> MakePtr;

    void work();
    // Makes the picture and tells the waiters; the picture, or null and why not.
    boost::shared_ptr<Mavrin::Data::RawData> run(const MakePtr& make, std::string& error);
    boost::shared_ptr<Mavrin::Data::RawData> produce(const PictureOrder& order);

    const int m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<MakePtr> m_queue;
    // Every make under way or queued, by picture.
    std::map<std::string, MakePtr> m_makes;
    std::vector<std::thread> m_threads;
    int m_idle;
    int m_waiting;
    bool m_stopping;
    std::function<void(const PictureOrder&)> m_probe;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
