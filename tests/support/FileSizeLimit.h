#ifndef MAVRIN_TESTS_FILESIZELIMIT_H
#define MAVRIN_TESTS_FILESIZELIMIT_H

#include <csignal>

#include <sys/resource.h>

namespace Mavrin {
namespace Test {

// A full disk for the length of a scope: no file of this process grows past
// bytes (RLIMIT_FSIZE), and a write beyond fails with EFBIG instead of the
// signal that would end the process. Both are restored at the end.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        struct rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_previous;
    void (*m_previousHandler)(int);
};

} // namespace Test
} // namespace Mavrin

#endif
