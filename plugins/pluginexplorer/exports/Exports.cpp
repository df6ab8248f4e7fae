// The library's entry points for the core's plug-in host.
#include <Poco/ClassLibrary.h>

#include "ExplorerPlugin.h"
#include "Mavrin/System/Service.h"

extern "C" {

// Each C-linkage query answers the host with a string literal, so the returned pointer stays valid
// while the library is loaded.
POCO_LIBRARY_API const char* GetPluginName()
{
    return "explorer";
}

POCO_LIBRARY_API const char* GetPluginVersion()
{
    return "2.38.0.19922";
}

POCO_LIBRARY_API const char* GetPluginDescription()
{
    return "Web based File Manager";
}

POCO_LIBRARY_API const char* GetPluginType()
{
    return "ApplicationPlugin";
}

POCO_LIBRARY_API const char* GetPluginURL()
{
    return "";
}

// Poco calls these two hooks on load and unload; neither does any work.
void pocoInitializeLibrary() {}

void pocoUninitializeLibrary() {}

} // extern "C"

// The manifest lets the Poco class loader build ExplorerPlugin under its Service base class.
POCO_BEGIN_MANIFEST(Mavrin::System::Service)
POCO_EXPORT_CLASS(Mavrin::Explorer::ExplorerPlugin)
POCO_END_MANIFEST
