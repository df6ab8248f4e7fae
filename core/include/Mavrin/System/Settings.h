#ifndef MAVRIN_SYSTEM_SETTINGS_H
#define MAVRIN_SYSTEM_SETTINGS_H

#include <atomic>
#include <string>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include "Mavrin/Data/VariantRow.h"

namespace Mavrin {
namespace System {

// The runtime's settings: APPROOT/mavrin.properties, overridden by the start
// settings row of the launcher. Every key has a default so a bare app root runs.
class Settings
{
public:
    Settings();

    // Reads APPROOT/mavrin.properties (if present) and applies the start row.
    void load(const Mavrin::Data::VariantRow& startSettings);
    // For tests and the runtime itself: set one value in memory.
    void set(const std::string& key, const std::string& value);

    std::string getString(const std::string& key, const std::string& defaultValue = "") const;
    int getInt(const std::string& key, int defaultValue) const;
    bool getBool(const std::string& key, bool defaultValue) const;
    bool has(const std::string& key) const;
    // Grows with every load and set: what a value was derived from is stale
    // once this differs.
    unsigned long generation() const { return m_generation.load(std::memory_order_acquire); }

    // Absolute, without a trailing separator.
    std::string appRoot() const;
    std::string profileRoot() const;     // APPROOT/profile
    std::string userDataDir() const;     // APPROOT/profile/userdata
    std::string coreDataDir() const;     // APPROOT/profile/core
    std::string pluginsDir() const;      // APPROOT/plugins
    std::string logsDir() const;         // APPROOT/logs
    // StorageRoots split on ";", each absolute (default APPROOT/storage).
    std::vector<std::string> storageRoots() const;

    int httpPort() const;               // HttpPort (8080)
    std::string httpBindAddress() const; // HTTPBindAddress (127.0.0.1)
    std::string ownerName() const;      // OwnerName (owner)

private:
    mutable Poco::FastMutex m_mutex;
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> m_config;
    std::atomic<unsigned long> m_generation{0};
};

} // namespace System

// The process-wide settings.
System::Settings& Settings();

} // namespace Mavrin

#endif
