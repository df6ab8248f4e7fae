/*
 * Copies, removes and moves file trees through folder descriptors rather than paths, never
 * following links. Single files are copied through a DurableFileWriter in the target folder, so a
 * target appears only whole. copyMembers and removeAt walk depth-first without recursion: a stack
 * of levels holds each folder's pending names and its device and inode. Climbing back up through
 * ".." checks that identity, so a tree moved during the walk ends it with EBUSY instead of leading
 * elsewhere. Paths are kept alongside only for reports and the writer's record.
 */
#include "util/FileTree.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Mavrin/Util/FileDescriptor.h"
#include "Mavrin/Util/Util.h"
#include "util/DurableFileWriter.h"

namespace Mavrin {
namespace Util {
namespace FileTree {

namespace {

// Buffer for the read and write fallback.
const size_t COPY_BUFFER_BYTES = 256 * 1024;
// Bytes the kernel copies between two asks whether the copy is stopped.
const size_t COPY_CHUNK_BYTES = 1024 * 1024;

// O_NOFOLLOW makes a link in a folder's place fail with ELOOP instead of being entered.
const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isStopped(const std::function<bool()>& stopped)
{
    // No callback means the copy is never stopped.
    return stopped && stopped();
}

// Read and write, for file systems the kernel cannot copy between.
int transferByBuffer(int input, int output, const std::function<bool()>& stopped)
{
    std::vector<char> buffer(COPY_BUFFER_BYTES);
    // The stop callback is asked once per buffer; a stopped copy returns ECANCELED.
    while (!isStopped(stopped))
    {
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        // 0 bytes read is the end of input.
        if (got == 0)
            return 0;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Short writes continue from where they ended, so every byte read is written once.
        for (ssize_t written = 0; written < got;)
        {
            const ssize_t put = ::write(output, buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0)
            {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += put;
        }
    }
    return ECANCELED;
}

// The bytes of input into output from both current offsets: 0, ECANCELED or an errno value.
int transfer(int input, int output, const std::function<bool()>& stopped)
{
    while (!isStopped(stopped))
    {
        // Null offsets make the kernel use and advance both descriptors' own offsets; 0 copied
        // means the end of input.
        const ssize_t copied = ::copy_file_range(input, nullptr, output, nullptr, COPY_CHUNK_BYTES, 0);
        if (copied == 0)
            return 0;
        if (copied < 0)
        {
            if (errno == EINTR)
                continue;
            // Both offsets have moved by what was copied, so the buffer goes on from there.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                return transferByBuffer(input, output, stopped);
            return errno;
        }
    }
    return ECANCELED;
}

int failure(FileCopyStep* failedAt, FileCopyStep step, int error)
{
    // The step is recorded only when the caller asked for it.
    if (failedAt)
        *failedAt = step;
    return error;
}

// Device and inode together name a folder whatever path leads to it.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
};

int identify(int fd, Identity& identity)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return errno;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return 0;
}

// The names in the folder open as fd, without "." and "..". 0 or an errno value.
int namesIn(int fd, std::vector<std::string>& names)
{
    // Duplicated because closedir closes the descriptor it was handed, and fd must stay open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    DIR* dir = ::fdopendir(copy);
    if (!dir)
    {
        const int error = errno;
        ::close(copy);
        return error;
    }
    // The copy shares its offset with fd, which may have been read before.
    ::rewinddir(dir);
    int error = 0;
    while (true)
    {
        // readdir returns null both at the end and on failure; only a changed errno tells them
        // apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry)
        {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return error;
}

// The folder above the one open as fd, as long as it is still the folder
// expected (the tree was not moved meanwhile); else EBUSY.
FileDescriptor climb(int fd, const Identity& expected, int& error)
{
    // Opened through "..", so the folder above is reached even when the path to the tree has
    // changed; the identity check decides whether it is the right one.
    FileDescriptor up(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid())
    {
        error = errno;
        return up;
    }
    Identity found;
    error = identify(up.get(), found);
    if (error == 0 && !(found == expected))
        error = EBUSY;
    if (error != 0)
        up.reset();
    return up;
}

// The folder that holds path, opened, and the last name of path.
FileDescriptor openParent(const std::string& path, std::string& name, int& error)
{
    std::string folder;
    Mavrin::Util::splitFolder(path, name, folder);
    error = 0;
    // A path whose last name is empty, "." or "..", or that has no folder part, is refused with
    // EINVAL.
    if (name.empty() || name == "." || name == ".." || folder.empty())
    {
        error = EINVAL;
        return FileDescriptor();
    }
    FileDescriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        error = errno;
    return parent;
}

std::string below(const std::string& folder, const std::string& name)
{
    // Avoids a doubled slash under the root: "/" and "x" give "/x".
    return folder == "/" ? folder + name : folder + "/" + name;
}

// removeTree for parentFd/name, whose path is path.
bool removeAt(int parentFd, const std::string& name, const std::string& path, std::vector<Failure>& failures)
{
    // The entry itself, not a link's target, is examined and removed; one already gone counts as
    // removed.
    struct stat info;
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno == ENOENT)
            return true;
        failures.push_back(Failure{path, errno});
        return false;
    }
    if (!S_ISDIR(info.st_mode))
    {
        if (::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        failures.push_back(Failure{path, errno});
        return false;
    }

    struct Level
    {
        std::string name;
        Identity identity;
        std::vector<std::string> pending;
        // A child that could not go keeps this folder, but its siblings are still tried.
        bool failed = false;
    };
    std::vector<Level> levels(1);
    levels.back().name = name;
    FileDescriptor current(::openat(parentFd, name.c_str(), FOLDER_FLAGS));
    int error = current.valid() ? 0 : errno;
    if (error == 0)
        error = identify(current.get(), levels.back().identity);
    if (error == 0)
        error = namesIn(current.get(), levels.back().pending);
    if (error != 0)
    {
        if (error == ENOENT)
            return true;
        failures.push_back(Failure{path, error});
        return false;
    }
    // at follows the walk for failure reports; every removal goes through current.
    std::string at = path;
    while (true)
    {
        Level& level = levels.back();
        if (!level.pending.empty())
        {
            const std::string child = std::move(level.pending.back());
            level.pending.pop_back();
            struct stat childInfo;
            if (::fstatat(current.get(), child.c_str(), &childInfo, AT_SYMLINK_NOFOLLOW) != 0)
            {
                if (errno != ENOENT)
                {
                    failures.push_back(Failure{below(at, child), errno});
                    level.failed = true;
                }
                continue;
            }
            if (!S_ISDIR(childInfo.st_mode))
            {
                if (::unlinkat(current.get(), child.c_str(), 0) != 0 && errno != ENOENT)
                {
                    failures.push_back(Failure{below(at, child), errno});
                    level.failed = true;
                }
                continue;
            }
            Level next;
            next.name = child;
            FileDescriptor folder(::openat(current.get(), child.c_str(), FOLDER_FLAGS));
            error = folder.valid() ? 0 : errno;
            if (error == 0)
                error = identify(folder.get(), next.identity);
            if (error == 0)
                error = namesIn(folder.get(), next.pending);
            if (error != 0)
            {
                if (error != ENOENT)
                {
                    failures.push_back(Failure{below(at, child), error});
                    level.failed = true;
                }
                continue;
            }
            // Under the root the separator is already there.
            if (at != "/")
                at += '/';
            at += child;
            current = std::move(folder);
            levels.push_back(std::move(next));
            continue;
        }
        // This folder is as empty as it gets: it goes from the folder above.
        const std::string emptied = level.name;
        const bool failed = level.failed;
        if (levels.size() == 1)
        {
            // The top folder's descriptor is closed before the folder is removed from parentFd.
            current.reset();
            if (failed)
                return false;
            if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                return true;
            failures.push_back(Failure{path, errno});
            return false;
        }
        // Climbing checks that the folder above is still the one the walk came down from; if not,
        // the walk stops with that error.
        FileDescriptor up = climb(current.get(), levels[levels.size() - 2].identity, error);
        if (!up.valid())
        {
            failures.push_back(Failure{at, error});
            return false;
        }
        levels.pop_back();
        // Drops "/name" from at, or only "name" when at was "/name": "/a/b" with "b" gives "/a",
        // and "/b" with "b" gives "/".
        at.resize(at.size() - emptied.size() - (at.size() - emptied.size() == 1 ? 0 : 1));
        current = std::move(up);
        // A folder that kept a child is left in place, and so is each folder above it.
        if (failed)
            levels.back().failed = true;
        else if (::unlinkat(current.get(), emptied.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        {
            failures.push_back(Failure{below(at, emptied), errno});
            levels.back().failed = true;
        }
    }
}

} // namespace

int copyFileAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toFolder,
               const std::string& toName, bool replace, const CopyRules& rules, FileCopyStep* failedAt)
{
    // With O_NOFOLLOW, a link as the source fails instead of copying its target.
    FileDescriptor input(::openat(fromFolderFd, fromName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!input.valid())
        return failure(failedAt, FileCopyStep::OpenSource, errno);
    struct stat existing;
    // An early answer when not replacing; commitNew still checks at the rename, so a name taken
    // meanwhile also gives EEXIST.
    if (!replace && ::fstatat(toFolderFd, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return failure(failedAt, FileCopyStep::CreateTarget, EEXIST);
    std::unique_ptr<DurableFileWriter> writer;
    try
    {
        // The temporary lives in the target folder, so the final rename never crosses a file
        // system.
        writer.reset(new DurableFileWriter(toFolderFd, toFolder, rules.fileMode));
    }
    catch (const DurableFileException& e)
    {
        return failure(failedAt, FileCopyStep::CreateTarget, e.error());
    }
    int error = transfer(input.get(), writer->descriptor(), rules.stopped);
    // The writer's mode is reduced by the umask; exactModes sets it as given.
    if (error == 0 && rules.exactModes && ::fchmod(writer->descriptor(), rules.fileMode) != 0)
        error = errno;
    // A failed or stopped copy leaves nothing: the writer takes its temporary with it.
    if (error != 0)
        return failure(failedAt, FileCopyStep::Transfer, error);
    // Replacing renames over whatever holds the name; otherwise only a free name is taken.
    error = replace ? writer->commit(toName, true) : writer->commitNew(toName);
    // EEXIST from the rename is reported as CreateTarget, so callers can tell a taken name from a
    // failed write.
    if (error == EEXIST && !replace)
        return failure(failedAt, FileCopyStep::CreateTarget, error);
    if (error != 0)
        return failure(failedAt, FileCopyStep::Transfer, error);
    return 0;
}

int copyMembers(int fromFd, const std::string& fromPath, int toFd, const std::string& toPath, const CopyRules& rules,
                CopyReport& report)
{
    // Records the first failure in the report and returns it; the walk stops there.
    auto fail = [&report](int error, const std::string& path) {
        report.error = error;
        report.failedPath = path;
        return error;
    };
    struct Level
    {
        std::string name;
        Identity from;
        Identity to;
        std::vector<std::string> pending;
    };
    // Duplicates, so moving down and up the tree never closes the caller's descriptors.
    FileDescriptor from(::fcntl(fromFd, F_DUPFD_CLOEXEC, 0));
    FileDescriptor to(::fcntl(toFd, F_DUPFD_CLOEXEC, 0));
    if (!from.valid() || !to.valid())
        return fail(errno, toPath);
    std::vector<Level> levels(1);
    int error = identify(from.get(), levels.back().from);
    if (error == 0)
        error = identify(to.get(), levels.back().to);
    if (error == 0)
        error = namesIn(from.get(), levels.back().pending);
    if (error != 0)
        return fail(error, fromPath);
    std::string fromAt = fromPath;
    std::string toAt = toPath;
    while (true)
    {
        // Checked once per entry, on top of the checks inside each file copy.
        if (isStopped(rules.stopped))
            return fail(ECANCELED, fromAt);
        Level& level = levels.back();
        if (level.pending.empty())
        {
            if (levels.size() == 1)
                return 0;
            // A finished folder: both sides climb, each checked against its identity, and both
            // paths lose "/name".
            const Level& above = levels[levels.size() - 2];
            FileDescriptor fromUp = climb(from.get(), above.from, error);
            if (!fromUp.valid())
                return fail(error, fromAt);
            FileDescriptor toUp = climb(to.get(), above.to, error);
            if (!toUp.valid())
                return fail(error, toAt);
            fromAt.resize(fromAt.size() - level.name.size() - 1);
            toAt.resize(toAt.size() - level.name.size() - 1);
            from = std::move(fromUp);
            to = std::move(toUp);
            levels.pop_back();
            continue;
        }
        const std::string name = std::move(level.pending.back());
        level.pending.pop_back();
        // Hidden names start with a dot; they are skipped unless rules.hidden is set.
        if (!rules.hidden && name[0] == '.')
            continue;
        struct stat info;
        // Only regular files and folders are copied; links, devices and entries that cannot be
        // examined are passed over.
        if (::fstatat(from.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            continue;
        // Paths are made only where they are needed: a deep tree's are long.
        auto source = [&fromAt, &name]() { return fromAt + "/" + name; };
        auto target = [&toAt, &name]() { return toAt + "/" + name; };
        // admit sees the source folder path and the name, and can leave any entry out.
        if (rules.admit && !rules.admit(fromAt, name))
            continue;
        if (S_ISREG(info.st_mode))
        {
            FileCopyStep step = FileCopyStep::Transfer;
            // Never replacing: a taken name while merging is reported through skipped, a source
            // that vanished is passed over, and anything else ends the walk.
            error = copyFileAt(from.get(), name, to.get(), toAt, name, false, rules, &step);
            if (error == 0)
                ++report.files;
            else if (error == EEXIST && step == FileCopyStep::CreateTarget && rules.merge)
            {
                if (rules.skipped)
                    rules.skipped(target());
            }
            else if (!(error == ENOENT && step == FileCopyStep::OpenSource))
                return fail(error, step == FileCopyStep::OpenSource ? source() : target());
            continue;
        }
        // An existing folder of that name is entered and merged into when rules.merge allows it.
        const bool made = ::mkdirat(to.get(), name.c_str(), rules.folderMode) == 0;
        if (!made && (errno != EEXIST || !rules.merge))
            return fail(errno, target());
        FileDescriptor toBelow(::openat(to.get(), name.c_str(), FOLDER_FLAGS));
        if (!toBelow.valid())
        {
            // Merging: a file or a link already holds the folder's name.
            if (!made && (errno == ENOTDIR || errno == ELOOP))
            {
                if (rules.skipped)
                    rules.skipped(target());
                continue;
            }
            return fail(errno, target());
        }
        // Only folders made here get their mode set; existing ones keep theirs.
        if (made && rules.exactModes && ::fchmod(toBelow.get(), rules.folderMode) != 0)
            return fail(errno, target());
        FileDescriptor fromBelow(::openat(from.get(), name.c_str(), FOLDER_FLAGS));
        if (!fromBelow.valid())
        {
            // A source folder gone meanwhile is passed over.
            if (errno == ENOENT)
                continue;
            return fail(errno, source());
        }
        Level next;
        next.name = name;
        error = identify(fromBelow.get(), next.from);
        if (error == 0)
            error = identify(toBelow.get(), next.to);
        if (error == 0)
            error = namesIn(fromBelow.get(), next.pending);
        if (error != 0)
            return fail(error, source());
        (fromAt += '/') += name;
        (toAt += '/') += name;
        from = std::move(fromBelow);
        to = std::move(toBelow);
        levels.push_back(std::move(next));
    }
}

bool removeTree(const std::string& path, std::vector<Failure>& failures)
{
    std::string name;
    int error = 0;
    // A missing parent folder means there is nothing to remove.
    FileDescriptor parent = openParent(path, name, error);
    if (!parent.valid())
    {
        if (error == ENOENT)
            return true;
        failures.push_back(Failure{path, error});
        return false;
    }
    return removeAt(parent.get(), name, path, failures);
}

int copyTree(const std::string& from, const std::string& to, bool infinite, bool replace)
{
    struct stat info;
    // lstat, so a link as the source is refused with EPERM like any other non-file.
    if (::lstat(from.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return EPERM;
    std::string fromName;
    std::string toName;
    int error = 0;
    FileDescriptor fromParent = openParent(from, fromName, error);
    if (!fromParent.valid())
        return error;
    FileDescriptor toParent = openParent(to, toName, error);
    if (!toParent.valid())
        return error;
    std::string toFolder;
    // The target's folder path, for the writer's temporary-file record.
    Mavrin::Util::splitFolder(to, toName, toFolder);
    struct stat existing;
    const bool exists = ::fstatat(toParent.get(), toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !replace)
        return EEXIST;
    const CopyRules rules;
    // A folder in the way goes first; a file in the way keeps its content until the copy takes its name.
    if (exists && (S_ISDIR(info.st_mode) || S_ISDIR(existing.st_mode)))
    {
        std::vector<Failure> failures;
        if (!removeAt(toParent.get(), toName, to, failures))
            return failures.front().error;
    }
    if (S_ISREG(info.st_mode))
        return copyFileAt(fromParent.get(), fromName, toParent.get(), toFolder, toName, replace, rules);
    if (::mkdirat(toParent.get(), toName.c_str(), rules.folderMode) != 0)
        return errno;
    // Without infinite, only the empty folder itself is made.
    if (!infinite)
        return 0;
    FileDescriptor fromFolder(::openat(fromParent.get(), fromName.c_str(), FOLDER_FLAGS));
    FileDescriptor toFolderFd(::openat(toParent.get(), toName.c_str(), FOLDER_FLAGS));
    CopyReport report;
    if (!fromFolder.valid() || !toFolderFd.valid())
        report.error = errno;
    else
        copyMembers(fromFolder.get(), from, toFolderFd.get(), to, rules, report);
    if (report.error == 0)
        return 0;
    // Half a folder is no copy: what was made goes again.
    toFolderFd.reset();
    std::vector<Failure> ignored;
    removeAt(toParent.get(), toName, to, ignored);
    return report.error;
}

int moveTree(const std::string& from, const std::string& to)
{
    // A rename on one file system moves the tree at once; EXDEV means the tree would span two, so
    // it is copied and the source removed.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return errno;
    // A failed copy has already removed what it made.
    const int error = copyTree(from, to, true);
    if (error != 0)
        return error;
    std::vector<Failure> failures;
    // When the source cannot be fully removed, the copy stays and the first removal error is
    // returned.
    return removeTree(from, failures) ? 0 : failures.front().error;
}

} // namespace FileTree
} // namespace Util
} // namespace Mavrin
