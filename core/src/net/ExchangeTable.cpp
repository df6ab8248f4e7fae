/*
 * Keeps track of the HTTP front's requests that wait for an answer message, each filed under a
 * random token. open() puts an Exchange in the pending map. answer(), release() after a last
 * silent delivery, expire() and cancelAll() each try to finish it, and complete() keeps only the
 * first outcome. A caller either blocks in wait() or passes a notify, which is handed to
 * LaneTurn::holdAnswer. While a lane turn is active, a waiting thread is woken only through that
 * hold. An answer whose turn's writes failed is swapped for an error reply.
 */
#include "net/ExchangeTable.h"

#include <Poco/UUIDGenerator.h>

#include <cerrno>

#include <sys/random.h>

#include "Mavrin/System/LaneTurn.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::Message;

// m_waited is true exactly when no notify is given, so such an exchange is expected to be
// collected through wait().
Exchange::Exchange(const std::string& token, Notify notify)
    : m_token(token), m_outcome(PENDING), m_inFlight(0), m_everPosted(false), m_waited(!notify),
      m_notify(std::move(notify))
{
}

// Never blocks; answer is null for every outcome but ANSWERED.
Exchange::Outcome Exchange::outcome(boost::shared_ptr<Message>& answer)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    answer = m_answer;
    return m_outcome;
}

Exchange::Outcome Exchange::wait(long timeoutMs, boost::shared_ptr<Message>& answer)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    // The loop absorbs spurious wake-ups, and each tryWait starts a full timeoutMs again.
    while (m_outcome == PENDING)
    {
        if (!m_condition.tryWait(m_mutex, timeoutMs))
        {
            // A timeout sets TIMED_OUT on the exchange itself, so a later complete() with an
            // answer is ignored; the table entry stays until the caller closes or expires it.
            if (m_outcome == PENDING)
                m_outcome = TIMED_OUT;
            break;
        }
    }
    answer = m_answer;
    return m_outcome;
}

namespace {

// An answer whose turn's writes were not committed leaves as this failure;
// a file send (a read: its row is a log line) leaves as it is.
boost::shared_ptr<Message> unwritten(const boost::shared_ptr<Message>& answer)
{
    // Zero means the turn's writes went through, so the answer passes unchanged.
    const int failure = Mavrin::System::LaneTurn::heldAnswerFailure();
    if (!failure || !answer)
        return answer;
    const Message::RowMap::const_iterator row = answer->rows().find("HTTPResponse");
    if (row != answer->rows().end() && row->second.fields().count("SEND_FILE"))
        return answer;
    // The replacement keeps the source and the SyncProxyService row, so its token still matches;
    // failure 507 gives status 507 with the disk-full text, any other failure the plain text.
    boost::shared_ptr<Message> failed(new Message("SyncProxyService", "SYNC"));
    failed->source = answer->source;
    const Message::RowMap::const_iterator token = answer->rows().find("SyncProxyService");
    if (token != answer->rows().end())
        (*failed)["SyncProxyService"] = token->second;
    Mavrin::Data::VariantRow& response = (*failed)["HTTPResponse"];
    response["Status"] = Mavrin::Data::VariantField(failure);
    response["Content-Type"] = Mavrin::Data::VariantField(std::string("text/plain; charset=utf-8"));
    const std::string text = failure == 507 ? "The change could not be written: the disk is full."
                                            : "The change could not be written.";
    failed->setRawData(text.data(), text.size());
    return failed;
}

} // namespace

void Exchange::finish(Outcome outcome, const boost::shared_ptr<Message>& answer)
{
    // A waiting thread, too, wakes only when the lane's turn has ended: the
    // writes the turn made for the exchange are committed by then.
    if (m_waited && Mavrin::System::LaneTurn::active())
    {
        // The captured pointer keeps the exchange alive until the held completion runs, and
        // unwritten() is applied then, once the turn's write result is known.
        std::shared_ptr<Exchange> self = shared_from_this();
        Mavrin::System::LaneTurn::holdAnswer([self, outcome, answer] { self->complete(outcome, unwritten(answer)); });
        return;
    }
    complete(outcome, answer);
}

void Exchange::failUnwritten()
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Only an answer is checked, because the other outcomes carry no message to replace.
    if (m_outcome == ANSWERED)
        m_answer = unwritten(m_answer);
}

void Exchange::complete(Outcome outcome, const boost::shared_ptr<Message>& answer)
{
    Notify notify;
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        // Only the first outcome counts: a late answer after a timeout, or a cancel after silence,
        // stops here.
        if (m_outcome != PENDING)
            return;
        m_outcome = outcome;
        m_answer = answer;
        m_condition.broadcast();
        // Moving the notify out under the lock makes it run at most once, and outside the lock.
        notify.swap(m_notify);
    }
    // An answer given on a lane leaves when the lane's turn has ended, after
    // the turn's grouped writes are committed.
    if (!notify)
        return;
    // failUnwritten() runs before the notify, so the notified side reads the error reply instead
    // of an answer whose writes were lost.
    std::shared_ptr<Exchange> self = shared_from_this();
    Mavrin::System::LaneTurn::holdAnswer([self, notify] {
        self->failUnwritten();
        notify();
    });
}

namespace {

// A random (version 4) UUID in its usual text: a token must not be guessable
// by another client. One getrandom(2) call, where the UUID generator opens
// and reads the random device for every token.
std::string randomToken()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof(bytes))
    {
        // A short read continues the loop and EINTR retries; any other error falls back to Poco's
        // generator.
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    }
    // Sets the version 4 nibble and the variant bits that a random UUID carries.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < sizeof(bytes); ++i)
    {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace

ExchangeTable::ExchangeTable() {}

std::shared_ptr<Exchange> ExchangeTable::open(Exchange::Notify notify)
{
    // The token is made before the lock is taken, so getrandom never runs under it.
    std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>(randomToken(), std::move(notify));
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_pending[exchange->token()] = exchange;
    return exchange;
}

void ExchangeTable::close(const std::shared_ptr<Exchange>& exchange)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::map<std::string, std::shared_ptr<Exchange>>::iterator it = m_pending.find(exchange->token());
    // The entry is removed only while it still maps to this very exchange.
    if (it != m_pending.end() && it->second == exchange)
        m_pending.erase(it);
}

void ExchangeTable::expire(const std::shared_ptr<Exchange>& exchange)
{
    close(exchange);
    // If the exchange already has an outcome, complete() leaves it unchanged.
    exchange->finish(Exchange::TIMED_OUT, boost::shared_ptr<Message>());
}

void ExchangeTable::cancelAll()
{
    // The exchanges are finished from a copy, outside the table lock; their entries stay in
    // m_pending.
    std::map<std::string, std::shared_ptr<Exchange>> pending;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        pending = m_pending;
    }
    for (auto& entry : pending)
        entry.second->finish(Exchange::CANCELLED, boost::shared_ptr<Message>());
}

bool ExchangeTable::answer(const boost::shared_ptr<Message>& message)
{
    if (!message)
        return false;
    const std::string token = tokenOf(*message);
    std::shared_ptr<Exchange> exchange;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        std::map<std::string, std::shared_ptr<Exchange>>::iterator it = m_pending.find(token);
        if (it == m_pending.end())
            return false;
        exchange = it->second;
        // The first answer wins; later ones for the same token find no exchange.
        m_pending.erase(it);
    }
    exchange->finish(Exchange::ANSWERED, message);
    return true;
}

void ExchangeTable::posted(const Message& message)
{
    const std::string token = tokenOf(message);
    if (token.empty())
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::map<std::string, std::shared_ptr<Exchange>>::iterator it = m_pending.find(token);
    if (it == m_pending.end())
        return;
    // m_inFlight is changed only under the table's mutex, never under the exchange's own.
    ++it->second->m_inFlight;
    it->second->m_everPosted = true;
    // Tracks are keyed by address, because the later hooks rely only on it. A zero count marks a
    // fresh entry, and a different token marks an address reused by a new message, so either case
    // restarts the track.
    Track& track = m_tracks[&message];
    if (track.count == 0 || track.token != token)
        track = Track{token, 0};
    ++track.count;
}

void ExchangeTable::deliveryFinished(const Message& message)
{
    release(message);
}

void ExchangeTable::dropped(const Message& message)
{
    release(message);
}

void ExchangeTable::release(const Message& message)
{
    std::shared_ptr<Exchange> silent;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        if (m_tracks.empty())
            return;
        std::map<const Message*, Track>::iterator track = m_tracks.find(&message);
        if (track == m_tracks.end())
            return;
        const std::string token = track->second.token;
        // The track goes once every posting at this address is released.
        if (--track->second.count <= 0)
            m_tracks.erase(track);
        std::map<std::string, std::shared_ptr<Exchange>>::iterator it = m_pending.find(token);
        if (it == m_pending.end())
            return;
        // For example, a token posted in two messages reaches 2; the first release leaves 1, and
        // the second reaches 0 and finishes the exchange as SILENT, unless an answer already
        // removed the entry.
        if (--it->second->m_inFlight <= 0 && it->second->m_everPosted)
        {
            silent = it->second;
            m_pending.erase(it);
        }
    }
    if (silent)
        silent->finish(Exchange::SILENT, boost::shared_ptr<Message>());
}

std::size_t ExchangeTable::pendingCount() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_pending.size();
}

std::string ExchangeTable::tokenOf(const Message& message)
{
    const Message::RowMap& rows = message.rows();
    Message::RowMap::const_iterator row = rows.find("SyncProxyService");
    if (row == rows.end())
        return std::string();
    const Mavrin::Data::VariantRow::FieldMap& fields = row->second.fields();
    Mavrin::Data::VariantRow::FieldMap::const_iterator field = fields.find("Token");
    // Only a string Token counts; any other type gives "", which posted() ignores and answer()
    // matches to no exchange.
    if (field == fields.end() || field->second.index() != Mavrin::Data::VariantField::STRING)
        return std::string();
    return boost::get<std::string>(field->second.value());
}

} // namespace Net
} // namespace Mavrin
