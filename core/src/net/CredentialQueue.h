#ifndef MAVRIN_NET_CREDENTIALQUEUE_H
#define MAVRIN_NET_CREDENTIALQUEUE_H

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "net/LoginGuard.h"

namespace Mavrin {
namespace Net {

// The login checks of requests, off the I/O threads: the part that needs no
// password derivation runs on a worker at once; derivations wait in a queue,
// not on a worker, and at most `slots` of them run at once. So a flood of
// wrong passwords never keeps the workers from the requests of guests whose
// passwords were found right a few minutes ago, nor from anonymous ones.
class CredentialQueue
{
public:
    typedef std::function<void()> Job;
    // Runs a job on a worker thread.
    typedef std::function<void(Job)> Poster;

    explicit CredentialQueue(unsigned slots);

    // Sets verdict and key from the credentials through logins, then calls done
    // (on a worker). The referenced values must live until done.
    void check(LoginGuard& logins, const std::string& peer, const Credentials& credentials,
               LoginGuard::Verdict& verdict, Mavrin::Data::AuthKey& key, const Poster& post, Job done);

private:
    CredentialQueue(const CredentialQueue&) = delete;
    CredentialQueue& operator=(const CredentialQueue&) = delete;

    void submit(const Poster& post, Job job);
    void finished();

    const unsigned m_slots;
    std::mutex m_mutex;
    unsigned m_running;
    std::deque<std::pair<Poster, Job>> m_waiting;
};

} // namespace Net
} // namespace Mavrin

#endif
