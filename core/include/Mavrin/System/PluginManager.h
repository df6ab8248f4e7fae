#ifndef MAVRIN_SYSTEM_PLUGINMANAGER_H
#define MAVRIN_SYSTEM_PLUGINMANAGER_H

#include <string>
#include <vector>

namespace Mavrin {
namespace System {

// The loaded plug-ins, by name.
class PluginManager
{
public:
    virtual ~PluginManager() {}
    virtual bool isPluginNameLoaded(const std::string& name) const = 0;
    virtual std::vector<std::string> loadedPluginNames() const = 0;
};

} // namespace System

System::PluginManager* PluginManager();

} // namespace Mavrin

#endif
