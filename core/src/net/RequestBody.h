#ifndef MAVRIN_NET_REQUESTBODY_H
#define MAVRIN_NET_REQUESTBODY_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

namespace Mavrin {
namespace Net {

// A request body on its way from the connection (an I/O thread pushes what
// it reads) to a worker thread (which reads it as a stream, blocking). The
// connection stops reading while more than HIGH_WATER bytes wait; the
// worker's reads call the resume callback once they fall below LOW_WATER.
class BodyPipe : public std::streambuf
{
public:
    static const std::size_t HIGH_WATER = 1024 * 1024;
    static const std::size_t LOW_WATER = 256 * 1024;
    // What a refusal reads and drops before answering, so that a client still
    // sending gets to read it; a larger body ends the connection instead.
    static const long long DISCARD_LIMIT = 16LL * 1024 * 1024;

    BodyPipe(bool present, long long length);

    bool present() const { return m_present; }
    long long length() const { return m_length; }

    // Connection side (any thread).
    void push(const char* data, std::size_t size);
    void end();
    void fail();
    bool full() const;
    void onResume(std::function<void()> resume);

    // Worker side: up to size bytes; 0 at the end of the body; -1 when the
    // connection broke or timed out.
    long read(char* buffer, std::size_t size);
    // Reads and drops the rest when it is at most DISCARD_LIMIT bytes; true
    // when the body was read to its end (the connection may carry another request).
    bool discardRest();
    bool broken() const;

protected:
    int_type underflow() override;

private:
    const bool m_present;
    const long long m_length;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_chunks;
    std::size_t m_offset = 0; // read position in the front chunk
    std::size_t m_buffered = 0;
    long long m_delivered = 0;
    bool m_ended = false;
    bool m_failed = false;
    bool m_paused = false;
    std::function<void()> m_resume;
    std::string m_current; // the chunk the stream reads from
};

} // namespace Net
} // namespace Mavrin

#endif
