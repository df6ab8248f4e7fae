#ifndef MAVRIN_TESTS_QUORVALE_STORETESTSUPPORT_H
#define MAVRIN_TESTS_QUORVALE_STORETESTSUPPORT_H

// Helpers of the share store tests: a temporary folder per test, a working
// directory switch for the device scripts, and a capture of the "Quorvalepro" log.

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/System/Settings.h"
#include "TempFolder.h"

namespace StoreTest {

using Mavrin::Test::TempFolder;

inline void writeFile(const std::string& path, const std::string& content, bool executable = false)
{
    {
        std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
        out << content;
    }
    if (executable)
        Poco::File(path).setExecutable(true);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the test inside another working directory and restores the old one.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::string& folder)
    {
        char buffer[4096];
        if (::getcwd(buffer, sizeof(buffer)))
            m_previous = buffer;
        m_ok = ::chdir(folder.c_str()) == 0;
    }
    ~WorkingDirectory()
    {
        if (!m_previous.empty() && ::chdir(m_previous.c_str()) != 0)
        {
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

struct LogLine
{
    Poco::Message::Priority priority;
    std::string text;
};

class CaptureChannel : public Poco::Channel
{
public:
    void log(const Poco::Message& msg) override
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_lines.push_back(LogLine{msg.getPriority(), msg.getText()});
    }
    std::vector<LogLine> lines()
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_lines.clear();
    }

private:
    Poco::FastMutex m_mutex;
    std::vector<LogLine> m_lines;
};

// Captures every line of the "Quorvalepro" logger while it lives.
class LogCapture
{
public:
    LogCapture() : m_channel(new CaptureChannel), m_logger(Poco::Logger::get("Quorvalepro"))
    {
        m_previousChannel = m_logger.getChannel();
        m_previousLevel = m_logger.getLevel();
        m_logger.setChannel(m_channel);
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~LogCapture()
    {
        m_logger.setChannel(m_previousChannel);
        m_logger.setLevel(m_previousLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() { return m_channel->lines(); }
    void clear() { m_channel->clear(); }
    bool has(const std::string& text)
    {
        for (const LogLine& line : lines())
            if (line.text == text)
                return true;
        return false;
    }
    bool has(const std::string& text, Poco::Message::Priority priority)
    {
        for (const LogLine& line : lines())
            if (line.text == text && line.priority == priority)
                return true;
        return false;
    }
    int count(const std::string& text)
    {
        int n = 0;
        for (const LogLine& line : lines())
            if (line.text == text)
                ++n;
        return n;
    }
    bool hasContaining(const std::string& part)
    {
        for (const LogLine& line : lines())
            if (line.text.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    Poco::AutoPtr<CaptureChannel> m_channel;
    Poco::Logger& m_logger;
    Poco::Channel::Ptr m_previousChannel;
    int m_previousLevel;
};


// Guest users of the real core, kept in the given app root. The password
// hash runs with the fewest iterations the core allows, to keep tests fast.
class GuestUsers
{
public:
    explicit GuestUsers(const std::string& appRoot)
    {
        Mavrin::Settings().set("AppRoot", appRoot);
        Mavrin::Settings().set("PasswordHashIterations", "1000");
    }

    int add(const std::string& name, const std::string& password = "pass-word-1")
    {
        Mavrin::Data::GuestUser user(name, password);
        if (!m_manager.guestUserAdd(user))
            return -1;
        return user.getId();
    }

private:
    Mavrin::Data::GuestUserManager m_manager;
};

// A device configuration file with the given items inside "nuvelle".
inline std::string deviceConfig(const std::string& items)
{
    return "<config><nuvelle>" + items + "</nuvelle></config>";
}

inline std::string deviceItem(const std::string& name, const std::string& path, const std::string& readList = "",
                              const std::string& writeList = "", const std::string& invalidUsers = "")
{
    return "<item><name>" + name + "</name><path>" + path + "</path><read_list>" + readList +
           "</read_list><write_list>" + writeList + "</write_list><invalid_users>" + invalidUsers +
           "</invalid_users></item>";
}

// Writes "Nuvelle.xml" into folder with a modification time of its own, so
// that every rewrite counts as a change even within one clock tick.
inline void writeDeviceConfig(const std::string& folder, const std::string& content)
{
    static long long tick = 0;
    const std::string path = folder + "/Nuvelle.xml";
    writeFile(path, content);
    Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(1600000000 + (++tick)));
}

} // namespace StoreTest

#endif
