#ifndef MAVRIN_TEST_LOGCAPTURE_H
#define MAVRIN_TEST_LOGCAPTURE_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

namespace Mavrin {
namespace Test {

// Collects the lines written to one named Poco logger while it lives, next
// to the logger's own channel; restores channel and level on destruction.
// Attach it after the runtime has started: starting the runtime resets
// every logger's channel.
class LogCapture
{
public:
    struct Line
    {
        int priority; // Poco::Message::Priority
        std::string source;
        std::string text;
    };

    explicit LogCapture(const std::string& loggerName, int level = Poco::Message::PRIO_TRACE);
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    std::vector<std::string> texts() const;
    // Lines whose text contains fragment.
    std::vector<Line> matching(const std::string& fragment) const;
    bool contains(const std::string& fragment) const { return !matching(fragment).empty(); }
    // Lines whose whole text is text (of the given priority, when one is given).
    int count(const std::string& text) const;
    bool has(const std::string& text) const { return count(text) > 0; }
    bool has(const std::string& text, int priority) const;
    // Waits until a line containing fragment has arrived; false after timeoutMs.
    bool waitFor(const std::string& fragment, long timeoutMs = 10000) const;
    void clear();

private:
    class CaptureChannel;
    friend class CaptureChannel;

    void add(const Poco::Message& message);

    std::string m_loggerName;
    Poco::AutoPtr<Poco::Channel> m_previousChannel;
    int m_previousLevel;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Line> m_lines;
};

} // namespace Test
} // namespace Mavrin

#endif
