/*
 * Carries a request body from the connection to a worker through a locked queue of copied chunks.
 * push, end and fail come from the connection side, while read blocks the worker until data, the
 * end or a failure arrives. The stream interface reads through read in 64 KB pieces, and pausing
 * and resuming the connection follows the buffered byte count between the two water marks.
 */
#include "net/RequestBody.h"

#include <cstring>

namespace Mavrin {
namespace Net {

BodyPipe::BodyPipe(bool present, long long length) : m_present(present), m_length(length)
{
    // With no body the pipe starts ended, so read returns 0 at once.
    if (!present)
        m_ended = true;
}

void BodyPipe::push(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Data after a failure is dropped, since the reader will only see -1.
        if (m_failed)
            return;
        m_chunks.emplace_back(data, size);
        m_buffered += size;
        if (m_buffered > HIGH_WATER)
            m_paused = true;
    }
    m_ready.notify_all();
}

void BodyPipe::end()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        // Clearing the callback means reads after the end never call back into the connection.
        m_resume = nullptr;
    }
    m_ready.notify_all();
}

void BodyPipe::fail()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed = true;
        m_resume = nullptr;
    }
    m_ready.notify_all();
}

bool BodyPipe::full() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

void BodyPipe::onResume(std::function<void()> resume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resume = std::move(resume);
}

bool BodyPipe::broken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

long BodyPipe::read(char* buffer, std::size_t size)
{
    std::function<void()> resume;
    long got = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_failed || !m_chunks.empty() || m_ended; });
        // What a broken body still holds is of no use: the request cannot complete.
        if (m_failed)
            return -1;
        if (m_chunks.empty())
            return 0;
        while (!m_chunks.empty() && static_cast<std::size_t>(got) < size)
        {
            std::string& front = m_chunks.front();
            const std::size_t take = std::min(size - static_cast<std::size_t>(got), front.size() - m_offset);
            std::memcpy(buffer + got, front.data() + m_offset, take);
            got += static_cast<long>(take);
            m_offset += take;
            if (m_offset == front.size())
            {
                m_chunks.pop_front();
                m_offset = 0;
            }
        }
        m_buffered -= static_cast<std::size_t>(got);
        m_delivered += got;
        // Example: pushes pause the pipe past 1 MiB buffered, and 64 KB reads lift the pause only
        // once under 256 KiB, so the connection is not switched on and off with every read.
        if (m_paused && m_buffered < LOW_WATER)
        {
            m_paused = false;
            resume = m_resume;
        }
    }
    // Called after the lock is released, because a callback that calls full or onResume would
    // otherwise block on the same non-recursive mutex.
    if (resume)
        resume();
    return got;
}

bool BodyPipe::discardRest()
{
    if (!m_present)
        return true;
    // A chunked body (length -1) or one over the limit is not read at all.
    if (m_length < 0 || m_length > DISCARD_LIMIT)
        return false;
    char scrap[16384];
    for (;;)
    {
        const long got = read(scrap, sizeof(scrap));
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_delivered counts earlier reads too, so a body partly consumed before the refusal still
        // stops at DISCARD_LIMIT in total.
        if (m_delivered > DISCARD_LIMIT)
            return false;
    }
}

BodyPipe::int_type BodyPipe::underflow()
{
    if (gptr() && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    m_current.resize(65536);
    const long got = read(&m_current[0], m_current.size());
    if (got <= 0)
    {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    setg(&m_current[0], &m_current[0], &m_current[0] + got);
    return traits_type::to_int_type(m_current[0]);
}

} // namespace Net
} // namespace Mavrin
