#ifndef MAVRIN_UTIL_DURABLEFILEWRITER_H
#define MAVRIN_UTIL_DURABLEFILEWRITER_H

#include <cstddef>
#include <string>

#include <sys/types.h>

#include <Poco/Exception.h>

#include "Mavrin/Util/FileDescriptor.h"

namespace Mavrin {
namespace Util {

// A writer that could not start; code() and error() hold the errno value.
class DurableFileException : public Poco::FileException
{
public:
    DurableFileException(const std::string& message, int error) : Poco::FileException(message, error) {}
    int error() const { return code(); }
};

// One file written safely into a folder: an exclusive hidden temporary file
// (O_CREAT|O_EXCL|O_NOFOLLOW, name starting with "."), recorded in the
// temp-file record until it is committed or removed; data synced before the
// rename. Destroying an uncommitted writer removes the temporary.
class DurableFileWriter
{
public:
    explicit DurableFileWriter(const std::string& folder); // throws DurableFileException (a Poco::FileException)
    // The same in the folder open as folderFd (duplicated; the caller keeps
    // its own), for folders whose path is too long to open. folder is the
    // path recorded for the start-up cleanup. mode goes to the new file,
    // less the umask.
    DurableFileWriter(int folderFd, const std::string& folder, mode_t mode);
    ~DurableFileWriter();
    DurableFileWriter(const DurableFileWriter&) = delete;
    DurableFileWriter& operator=(const DurableFileWriter&) = delete;

    int write(const char* data, std::size_t size); // 0 or an errno value
    // fsync, then rename to folder/finalName. replace=true renames over an
    // existing file; replace=false picks the first free name "stem (N).ext",
    // shortening the stem so the name fits NAME_MAX bytes. 0 or an errno value.
    int commit(const std::string& finalName, bool replace);
    // fsync, then rename to folder/finalName only while that name is free:
    // EEXIST when it is taken (by anything, a link included).
    int commitNew(const std::string& finalName);
    // The temporary file, for a writer that fills it itself; -1 after commit.
    int descriptor() const { return m_fd.get(); }
    const std::string& finalPath() const; // after commit
    const std::string& temporaryPath() const;
    long long written() const;

    // name for n == 0, else "stem (n).ext" cut to at most maxBytes bytes:
    // the stem loses its last whole UTF-8 characters, the extension stays
    // unless it alone leaves no room. "" when nothing fits.
    static std::string freeName(const std::string& name, int n, std::size_t maxBytes = 255);

private:
    void open(mode_t mode);
    void discard();
    // fsync and close: the steps of a commit before the rename.
    int seal(const std::string& finalName);
    void committed(const std::string& name);

    std::string m_folder;
    std::string m_temporaryName;
    std::string m_temporaryPath;
    std::string m_finalPath;
    Mavrin::Util::FileDescriptor m_folderFd;
    Mavrin::Util::FileDescriptor m_fd;
    long long m_written;
    long long m_flushed;
    bool m_committed;
};

} // namespace Util
} // namespace Mavrin

#endif
