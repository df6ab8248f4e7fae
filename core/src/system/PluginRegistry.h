#ifndef MAVRIN_SYSTEM_PLUGINREGISTRY_H
#define MAVRIN_SYSTEM_PLUGINREGISTRY_H

#include <mutex>
#include <string>
#include <vector>

#include "Mavrin/System/PluginManager.h"

namespace Mavrin {
namespace System {

// The process-wide answer to "which plug-ins are loaded"; kept by the plug-in host.
class PluginRegistry : public PluginManager
{
public:
    static PluginRegistry& instance();

    bool isPluginNameLoaded(const std::string& name) const override;
    std::vector<std::string> loadedPluginNames() const override;

    void add(const std::string& name);
    void remove(const std::string& name);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names; // load order
};

} // namespace System
} // namespace Mavrin

#endif
