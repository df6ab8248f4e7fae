#ifndef MAVRIN_TESTS_CORE_SETTINGSSCOPE_H
#define MAVRIN_TESTS_CORE_SETTINGSSCOPE_H

#include <map>
#include <string>

#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace Test {

// Sets process-wide settings for one test and puts the earlier values back;
// a key that had no value gets the value it reads as by default.
class SettingsScope
{
public:
    SettingsScope() = default;
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;
    ~SettingsScope()
    {
        // AppRoot first: the default of StorageRoots depends on it.
        auto appRoot = m_saved.find("AppRoot");
        if (appRoot != m_saved.end())
            Mavrin::Settings().set("AppRoot", appRoot->second.second);
        for (const auto& saved : m_saved)
            if (saved.first != "AppRoot")
                Mavrin::Settings().set(saved.first, saved.second.first ? saved.second.second : defaultOf(saved.first));
    }

    void set(const std::string& key, const std::string& value)
    {
        if (m_saved.find(key) == m_saved.end())
            m_saved[key] = std::make_pair(Mavrin::Settings().has(key), Mavrin::Settings().getString(key, ""));
        Mavrin::Settings().set(key, value);
    }

private:
    // What a key that had no value reads as by default; settings offer no removal.
    static std::string defaultOf(const std::string& key)
    {
        if (key == "StorageRoots")
            return Mavrin::Settings().appRoot() + "/storage";
        if (key == "HTTPBindAddress")
            return "127.0.0.1";
        if (key == "HttpPort")
            return "8080";
        return "";
    }

    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

} // namespace Test
} // namespace Mavrin

#endif
