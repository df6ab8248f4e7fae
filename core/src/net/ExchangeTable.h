#ifndef MAVRIN_NET_EXCHANGETABLE_H
#define MAVRIN_NET_EXCHANGETABLE_H

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace Net {

// One request waiting for its answer, known by its token.
class Exchange : public std::enable_shared_from_this<Exchange>
{
public:
    enum Outcome
    {
        PENDING,
        ANSWERED,  // a SYNC message with the token arrived
        SILENT,    // every message carrying the token was delivered or dropped, none answered
        CANCELLED, // the front is stopping
        TIMED_OUT
    };

    // Called once, on the thread that finishes the exchange, when an outcome is
    // set (on a lane: when its turn ends).
    typedef std::function<void()> Notify;

    explicit Exchange(const std::string& token, Notify notify = Notify());

    const std::string& token() const { return m_token; }
    // Blocks until an outcome or until timeoutMs passed (TIMED_OUT).
    Outcome wait(long timeoutMs, boost::shared_ptr<Mavrin::Data::Message>& answer);
    // The outcome so far (PENDING while none) and its answer.
    Outcome outcome(boost::shared_ptr<Mavrin::Data::Message>& answer);

private:
    friend class ExchangeTable;
    void finish(Outcome outcome, const boost::shared_ptr<Mavrin::Data::Message>& answer);
    void complete(Outcome outcome, const boost::shared_ptr<Mavrin::Data::Message>& answer);
    // Held until the turn's writes ended: their failure replaces the answer.
    void failUnwritten();

    const std::string m_token;
    Poco::Mutex m_mutex;
    Poco::Condition m_condition;
    Outcome m_outcome;
    boost::shared_ptr<Mavrin::Data::Message> m_answer;
    int m_inFlight; // messages carrying the token, posted and not yet delivered; guarded by the table
    bool m_everPosted;
    const bool m_waited; // a thread waits in wait(); no notify
    Notify m_notify;
};

// The pending exchanges of the HTTP front. Answers are matched by token; the
// delivery hooks count, per pending token, the messages still on their way,
// so that an exchange whose last message was delivered without an answer is
// finished at once instead of waiting for the timeout.
class ExchangeTable
{
public:
    ExchangeTable();

    // A new exchange under a fresh random token; notify runs when it is
    // finished (answer, silence, cancel or expire), never under a lock.
    std::shared_ptr<Exchange> open(Exchange::Notify notify = Exchange::Notify());
    // Finishes a pending exchange with TIMED_OUT.
    void expire(const std::shared_ptr<Exchange>& exchange);
    void close(const std::shared_ptr<Exchange>& exchange);
    // Finishes every pending exchange with CANCELLED.
    void cancelAll();
    // An answer for its token; false when no exchange waits for it.
    bool answer(const boost::shared_ptr<Mavrin::Data::Message>& message);

    // Delivery hooks (any thread). posted() reads the token while the poster
    // still owns the message; the later hooks only use the message's address.
    void posted(const Mavrin::Data::Message& message);
    void deliveryFinished(const Mavrin::Data::Message& message);
    void dropped(const Mavrin::Data::Message& message);

    std::size_t pendingCount() const;

    static std::string tokenOf(const Mavrin::Data::Message& message);

private:
    struct Track
    {
        std::string token;
        int count;
    };
    void release(const Mavrin::Data::Message& message);

    mutable Poco::FastMutex m_mutex;
    std::map<std::string, std::shared_ptr<Exchange>> m_pending;
    std::map<const Mavrin::Data::Message*, Track> m_tracks;
};

} // namespace Net
} // namespace Mavrin

#endif
