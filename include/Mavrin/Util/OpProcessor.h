/*
 * Routes each message to the plug-in member function registered under the message's operation
 * text, using a chained hash table of Entry pointers. registerOperation files a Poco::Delegate in
 * the bucket picked by hash(name) modulo the bucket count, enlarging the table first so entries
 * never outnumber buckets. processOperation hashes message->operation the same way, scans that one
 * bucket and notifies the matched delegate. Unknown operations are reported unless the caller asks
 * for silence.
 */
#ifndef MAVRIN_UTIL_OPPROCESSOR_H
#define MAVRIN_UTIL_OPPROCESSOR_H

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "Mavrin/Data/Message.h"

namespace Mavrin {
namespace Util {

// Maps operation names to member-function handlers of one plug-in object.
// Filled in the plug-in's constructor, read-only afterwards. No handler's
// exception leaves processOperation: it is logged on "Processor".
template <class Plugin>
class OpProcessor
{
public:
    typedef Poco::Delegate<Plugin, boost::shared_ptr<Mavrin::Data::Message>, true> Handler;

    OpProcessor()
        : m_buckets(bucketCountFor(100)), m_count(0),
          m_ls(new Poco::LogStream(Poco::Logger::get("Processor"), Poco::Message::PRIO_INFORMATION))
    {
    }

    ~OpProcessor()
    {
        // The processor owns the LogStream and every Entry through raw pointers and frees them
        // here. That ownership is why copying is deleted below.
        delete m_ls;
        for (Bucket& bucket : m_buckets)
            for (Entry* entry : bucket)
                delete entry;
    }

    OpProcessor(const OpProcessor&) = delete;
    OpProcessor& operator=(const OpProcessor&) = delete;

    // The first registration of a name wins; a later one is dropped.
    void registerOperation(const std::string& name, Handler handler)
    {
        // Grows before the duplicate check, so entries never outnumber buckets even when the name
        // turns out to be a duplicate. With 193 buckets, the 194th distinct name rehashes the
        // table into 389.
        if (m_count + 1 > m_buckets.size())
            rehash(bucketCountFor(m_count + 1));
        Bucket& bucket = m_buckets[hash(name) % m_buckets.size()];
        for (Entry* entry : bucket)
            if (entry->name == name)
                return;
        bucket.push_back(new Entry(name, handler));
        // m_order records only names that were actually added, so names() lists no dropped
        // duplicate.
        m_order.push_back(name);
        ++m_count;
    }

    bool processOperation(boost::shared_ptr<Mavrin::Data::Message>& message, bool silent)
    {
        const std::string& key = message->operation;
        Entry* match = 0;
        const Bucket& bucket = m_buckets[hash(key) % m_buckets.size()];
        for (Entry* entry : bucket)
        {
            if (entry->name.size() == key.size() && entry->name == key)
            {
                match = entry;
                break;
            }
        }
        if (!match)
        {
            if (!silent)
                m_ls->error() << "OpProcessor: Dropping Unhandled Message : " << key << std::endl;
            return false;
        }
        try
        {
            // Passes the processor as sender. The Delegate's true flag hands that sender pointer
            // to the handler along with the message.
            match->handler.notify(this, message);
        }
        catch (Poco::Exception& e)
        {
            m_ls->error() << "m_ls->error(): Caught unhandled Poco exception [" << e.message() << "]" << std::endl;
        }
        catch (std::exception& e)
        {
            m_ls->error() << "OpProcessor: Caught unhandled std exception [" << e.what() << "]" << std::endl;
        }
        catch (...)
        {
            m_ls->error() << "OpProcessor: Unhandled Exception Processing : " << key << std::endl;
        }
        // Returns true once a handler was found, whether or not it threw, and false only for an
        // unknown operation.
        return true;
    }

    std::size_t bucketCount() const { return m_buckets.size(); }
    std::size_t size() const { return m_count; }

    // Names in registration order, for inspection.
    std::vector<std::string> names() const { return m_order; }

private:
    struct Entry
    {
        Entry(const std::string& n, const Handler& h) : name(n), handler(h) {}
        std::string name;
        Handler handler;
    };
    typedef std::vector<Entry*> Bucket;

    // Multiply by 5 and add each byte, up to the first zero byte.
    static std::uint32_t hash(const std::string& key)
    {
        std::uint32_t h = 0;
        for (char c : key)
        {
            // Bytes after an embedded zero do not change the hash, so such names share a bucket
            // but are still told apart by the full compare. Example: "AB" gives 65, then 65*5+66 =
            // 391; overflow wraps modulo 2^32.
            if (c == '\0')
                break;
            h = h * 5 + static_cast<unsigned char>(c);
        }
        return h;
    }

    static std::size_t bucketCountFor(std::size_t n)
    {
        static const std::size_t primes[] = {53, 97, 193, 389, 769, 1543, 3079, 6151, 12289, 24593, 49157, 98317};
        // 100 names get 193 buckets: the first prime of the series not below n.
        for (std::size_t p : primes)
            if (p >= n)
                return p;
        // Past 98317 the count becomes 2n+1, so 100000 gives 200001.
        return n * 2 + 1;
    }

    void rehash(std::size_t buckets)
    {
        // Moves the existing Entry pointers into the new buckets. No Entry or Handler is copied,
        // and m_order is left untouched.
        std::vector<Bucket> fresh(buckets);
        for (Bucket& bucket : m_buckets)
            for (Entry* entry : bucket)
                fresh[hash(entry->name) % buckets].push_back(entry);
        m_buckets.swap(fresh);
    }

    std::vector<Bucket> m_buckets;
    std::size_t m_count;
    std::vector<std::string> m_order;
    Poco::LogStream* m_ls;
};

} // namespace Util
} // namespace Mavrin

#endif
