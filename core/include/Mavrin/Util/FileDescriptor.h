#ifndef MAVRIN_UTIL_FILEDESCRIPTOR_H
#define MAVRIN_UTIL_FILEDESCRIPTOR_H

#include <unistd.h>

namespace Mavrin {
namespace Util {

// Owns a POSIX file descriptor and closes it on every way out; -1 is none.
class FileDescriptor
{
public:
    FileDescriptor() : m_fd(-1) {}
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and holds fd.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace Util
} // namespace Mavrin

#endif
