#ifndef MAVRIN_TESTS_QUORVALE_STORETESTSUPPORT_H
#define MAVRIN_TESTS_QUORVALE_STORETESTSUPPORT_H

// Helpers of the share store tests: a temporary folder per test, a working
// directory switch for the device scripts, and a capture of the "Quorvalepro" log.

#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include "LogCapture.h"
#include "Mavrin/Data/GuestUser.h"
#include "Mavrin/Data/GuestUserManager.h"
#include "Mavrin/System/Settings.h"
#include "TempFolder.h"
#include "WorkingDirectory.h"

namespace StoreTest {

using Mavrin::Test::TempFolder;

using Mavrin::Test::readFile;
using Mavrin::Test::writeFile;

using Mavrin::Test::WorkingDirectory;

typedef Mavrin::Test::LogCapture::Line LogLine;

// Captures every line of the "Quorvalepro" logger while it lives.
class LogCapture : public Mavrin::Test::LogCapture
{
public:
    LogCapture() : Mavrin::Test::LogCapture("Quorvalepro") {}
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
