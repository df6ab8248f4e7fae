/*
 * Runs login checks on worker threads in two stages. check first tries logins.checkWithoutHash,
 * and only a NEEDS_HASH verdict goes on to the hashed check through submit. submit and finished
 * share m_running and m_waiting under m_mutex. Together they keep at most m_slots hashed checks in
 * flight and queue the rest, each with the poster that will run it.
 */
#include "net/CredentialQueue.h"

#include <algorithm>
#include <utility>

namespace Mavrin {
namespace Net {

namespace {

// Hands the slot on however the job ends.
struct SlotRelease
{
    std::function<void()> release;
    // finished runs from the destructor, so the slot is handed on even when the job throws.
    ~SlotRelease() { release(); }
};

} // namespace

// A slot count of 0 becomes 1, so queued jobs can still run.
CredentialQueue::CredentialQueue(unsigned slots) : m_slots(std::max(1u, slots)), m_running(0) {}

void CredentialQueue::check(LoginGuard& logins, const std::string& peer, const Credentials& credentials,
                            LoginGuard::Verdict& verdict, Mavrin::Data::AuthKey& key, const Poster& post, Job done)
{
    post([this, &logins, &peer, &credentials, &verdict, &key, post, done] {
        verdict = logins.checkWithoutHash(peer, credentials, key);
        if (verdict != LoginGuard::NEEDS_HASH)
        {
            done();
            return;
        }
        submit(post, [&logins, &peer, &credentials, &verdict, &key, done] {
            verdict = logins.checkHashed(peer, credentials, key);
            done();
        });
    });
}

void CredentialQueue::submit(const Poster& post, Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running >= m_slots)
        {
            m_waiting.emplace_back(post, std::move(job));
            return;
        }
        ++m_running;
    }
    post([this, job] {
        SlotRelease slot{[this] { finished(); }};
        job();
    });
}

void CredentialQueue::finished()
{
    std::pair<Poster, Job> next;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.empty())
        {
            // The slot is freed only when nothing waits; otherwise m_running stays as it is and
            // the slot passes straight to the next job.
            --m_running;
            return;
        }
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
    // The slot passes to the next job.
    Job job = std::move(next.second);
    next.first([this, job] {
        SlotRelease slot{[this] { finished(); }};
        job();
    });
}

} // namespace Net
} // namespace Mavrin
