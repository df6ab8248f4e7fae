#ifndef MAVRIN_QUORVALE_SHARESIZES_H
#define MAVRIN_QUORVALE_SHARESIZES_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Mavrin {
namespace Quorvale {

class LaneJobs;

// The sizes of shared folders that the upload limit is judged by, as
// getSharedFolderSize counts them. A count runs as a lane job, never on the
// lane; every asker of a folder whose count is under way waits for that one
// count. A counted size is kept, and grown by each upload reported finished,
// for at most MAX_AGE, so that a stream of uploads into a large share does
// not count it again for each. Used on the lane only.
class ShareSizes
{
public:
    // Runs on the lane: the folder's size, or known false when it could not be read.
    typedef std::function<void(long long size, bool known)> Answer;

    static constexpr std::chrono::seconds MAX_AGE{60};
    // Folders kept at once; the least recently counted goes first.
    static constexpr std::size_t MOST_FOLDERS = 256;

    explicit ShareSizes(LaneJobs& jobs);

    ShareSizes(const ShareSizes&) = delete;
    ShareSizes& operator=(const ShareSizes&) = delete;

    // Answers at once from a kept size, else when the count posts back.
    void ask(const std::string& folder, Answer answer);
    // An upload of bytes into the folder (or below it) was stored.
    void added(const std::string& folder, long long bytes);

private:
    typedef std::chrono::steady_clock Clock;

    struct Folder
    {
        long long size = 0;
        bool known = false;
        bool counting = false;
        Clock::time_point countedAt;
        std::vector<Answer> waiters;
    };

    void counted(const std::string& folder, long long size, bool known);
    void makeRoom();

    LaneJobs& m_jobs;
    std::map<std::string, Folder> m_folders;
};

} // namespace Quorvale
} // namespace Mavrin

#endif
