#ifndef MAVRIN_SYSTEM_PLUGINHOST_H
#define MAVRIN_SYSTEM_PLUGINHOST_H

#include <string>
#include <vector>

#include <Poco/ClassLoader.h>

#include "Mavrin/System/Service.h"

namespace Mavrin {
namespace System {

class MessageDispatcher;

// Loads the plug-in libraries APPROOT/plugins/<name>/lib<name>.so (in name
// order), creates each plug-in object through the library's class manifest
// and drives it: init with its folder, startup with a dispatcher, shutdown.
// A library that cannot be loaded, lacks an export or fails to construct is
// logged on "PluginHost" and skipped. Owns the plug-in objects; every object
// is destroyed before its library is unloaded.
class PluginHost
{
public:
    struct PluginInfo
    {
        std::string name; // GetPluginName
        std::string version;
        std::string description;
        std::string type;
        std::string url;
        std::string folder; // ends with "/"
        std::string className;
    };

    PluginHost();
    // Shuts down and unloads whatever is still loaded.
    ~PluginHost();

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    void loadAll(const std::string& pluginsDir, MessageDispatcher* dispatcher);
    // Loads folder/lib<name>.so; false (logged) when it was skipped.
    bool load(const std::string& name, const std::string& folder, MessageDispatcher* dispatcher);
    // Reverse order: stops deliveries to each plug-in, calls shutdown, and
    // destroys the object. The libraries stay loaded until unloadAll.
    void shutdownAll();
    // Reverse order; call once nothing holds code of the libraries any more.
    void unloadAll();

    std::vector<PluginInfo> plugins() const;

private:
    struct Plugin
    {
        PluginInfo info;
        std::string libraryPath;
        std::string serviceName;
        Service* service;
    };

    void destroy(Plugin& plugin);

    Poco::ClassLoader<Service> m_loader;
    std::vector<Plugin> m_plugins;
};

} // namespace System
} // namespace Mavrin

#endif
