/*
 * Taps a named Poco logger by replacing its channel with a splitter that feeds both the previous
 * channel and a private capture channel, so messages still reach their usual place. Captured lines
 * are kept in a mutex-guarded vector, and a condition variable wakes waitFor whenever a line
 * arrives. The queries work on a copy taken under the lock, and the destructor restores the saved
 * channel and level.
 */
#include "LogCapture.h"

#include <chrono>

#include <Poco/Logger.h>
#include <Poco/SplitterChannel.h>

namespace Mavrin {
namespace Test {

class LogCapture::CaptureChannel : public Poco::Channel
{
public:
    // The capture channel keeps a reference back to its LogCapture and forwards every message to
    // add.
    explicit CaptureChannel(LogCapture& owner) : m_owner(owner) {}
    void log(const Poco::Message& message) override { m_owner.add(message); }

private:
    LogCapture& m_owner;
};

LogCapture::LogCapture(const std::string& loggerName, int level) : m_loggerName(loggerName)
{
    Poco::Logger& logger = Poco::Logger::get(loggerName);
    m_previousChannel = logger.getChannel();
    m_previousLevel = logger.getLevel();
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    // A logger that had no channel gets only the capture channel.
    if (m_previousChannel)
        splitter->addChannel(m_previousChannel);
    splitter->addChannel(new CaptureChannel(*this));
    logger.setChannel(splitter);
    // The level defaults to PRIO_TRACE, so lines below the logger's previous level are captured
    // too.
    logger.setLevel(level);
}

LogCapture::~LogCapture()
{
    Poco::Logger& logger = Poco::Logger::get(m_loggerName);
    logger.setChannel(m_previousChannel);
    logger.setLevel(m_previousLevel);
}

void LogCapture::add(const Poco::Message& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Line line = {message.getPriority(), message.getSource(), message.getText()};
    m_lines.push_back(line);
    // Waiters are woken on every line and check their own predicate again.
    m_arrived.notify_all();
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> result;
    for (const Line& line : lines())
        result.push_back(line.text);
    return result;
}

std::vector<LogCapture::Line> LogCapture::matching(const std::string& fragment) const
{
    std::vector<Line> result;
    for (const Line& line : lines())
    {
        if (line.text.find(fragment) != std::string::npos)
            result.push_back(line);
    }
    return result;
}

int LogCapture::count(const std::string& text) const
{
    int found = 0;
    for (const Line& line : lines())
        if (line.text == text)
            ++found;
    return found;
}

bool LogCapture::has(const std::string& text, int priority) const
{
    for (const Line& line : lines())
        if (line.text == text && line.priority == priority)
            return true;
    return false;
}

bool LogCapture::waitFor(const std::string& fragment, long timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before any wait, so a line that arrived before the call returns
    // true at once; on each wake it scans all lines again.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Line& line : m_lines)
        {
            if (line.text.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    });
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

} // namespace Test
} // namespace Mavrin
