#ifndef MAVRIN_UTIL_FOLDERCOPYACTIVITY_H
#define MAVRIN_UTIL_FOLDERCOPYACTIVITY_H

#include <atomic>
#include <functional>
#include <string>

#include "Mavrin/Util/JoinableActivity.h"

namespace Mavrin {
namespace Util {

// The step at which copyFileExclusive failed.
enum class FileCopyStep
{
    OpenSource,
    CreateTarget,
    Transfer
};

// Copies the bytes of one file into a new file (mode 0664 before the umask).
// A symbolic link is never followed, neither as from nor as to, and to must
// not exist yet (one that appears meanwhile is not overwritten either). The
// bytes go to a hidden temporary file beside to, recorded for the start-up
// cleanup, and are synced before the file is renamed to to: a copy cut
// short, even by a crash, leaves nothing under the name. stopped, when
// given, is asked between chunks. Returns 0, ECANCELED when stopped, or the
// errno value of the failure, whose step goes to failedAt when given.
int copyFileExclusive(const std::string& from, const std::string& to,
                      const std::function<bool()>& stopped = std::function<bool()>(),
                      FileCopyStep* failedAt = nullptr);

// Removes path and everything below it, symbolic links as links, walking
// through open folders without recursion, so that a tree of any depth goes.
// 0 or the errno value of the first item that could not go (what could, went).
int removeFolderTree(const std::string& path);

// Copies a file or a whole folder tree into a destination folder on Poco's
// default thread pool; stoppable between files, never overwrites, applies
// the device permissions. Each file is written as copyFileExclusive writes
// it, and the tree is walked without recursion through open folders, so a
// tree of any depth is copied. The source must pass the path rule for reading and
// isAllowedFile, the destination folder the rule for writing and lie outside
// a source folder's own tree (links resolved); symbolic links
// and special files inside a tree are skipped, an existing target item is
// left as it is (an existing folder gets only its missing files). A file
// whose copy is stopped or fails is removed; a failure ends the job, failed()
// then true and error() its errno value (0 when the job was refused before
// it wrote). The destructor stops and waits; the job may be deleted as soon
// as a wait has returned.
class FolderCopyActivity
{
public:
    FolderCopyActivity(const std::string& source, const std::string& destinationFolder);
    ~FolderCopyActivity();

    JoinableActivity<FolderCopyActivity>& activity() { return m_activity; }

    int filesCopied() const { return m_filesCopied; }
    bool failed() const { return m_failed; }
    int error() const { return m_error; }

private:
    void run();
    void copyItem();
    void fail(int error, const std::string& what);

    std::string m_source;
    std::string m_destinationFolder;
    std::atomic<int> m_filesCopied;
    std::atomic<bool> m_failed;
    std::atomic<int> m_error;
    JoinableActivity<FolderCopyActivity> m_activity;
};

} // namespace Util
} // namespace Mavrin

#endif
