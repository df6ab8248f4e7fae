#ifndef MAVRIN_TESTS_CORE_SETTINGSSCOPE_H
#define MAVRIN_TESTS_CORE_SETTINGSSCOPE_H

#include <map>
#include <string>

#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace Test {

// Sets process-wide settings for one test and puts the earlier values back.
// A key that had no value gets the empty text back, except StorageRoots,
// which gets its default (APPROOT/storage) back.
class SettingsScope
{
public:
    SettingsScope() = default;
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;
    ~SettingsScope()
    {
        for (const auto& saved : m_saved)
            if (saved.first != "StorageRoots")
                Mavrin::Settings().set(saved.first, saved.second.second);
        auto roots = m_saved.find("StorageRoots");
        if (roots != m_saved.end())
            Mavrin::Settings().set("StorageRoots", roots->second.first ? roots->second.second
                                                                        : Mavrin::Settings().appRoot() + "/storage");
    }

    void set(const std::string& key, const std::string& value)
    {
        if (m_saved.find(key) == m_saved.end())
            m_saved[key] = std::make_pair(Mavrin::Settings().has(key), Mavrin::Settings().getString(key, ""));
        Mavrin::Settings().set(key, value);
    }

private:
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

} // namespace Test
} // namespace Mavrin

#endif
