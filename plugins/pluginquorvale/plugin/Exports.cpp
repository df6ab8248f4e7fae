// The library's face to the plug-in host: the description exports and the
// class manifest through which the host constructs the plug-in object.
#include <Poco/ClassLibrary.h>

#include "Mavrin/System/Service.h"
#include "support/PluginConstants.h"
#include "plugin/QuorvalePlugin.h"

extern "C" {

const char* GetPluginName()
{
    return Mavrin::Quorvale::Names::PluginName.c_str();
}

const char* GetPluginVersion()
{
    return Mavrin::Quorvale::Names::PluginVersion.c_str();
}

const char* GetPluginDescription()
{
    return "Share files and photos directly from your desktop";
}

const char* GetPluginType()
{
    return "ApplicationPlugin";
}

const char* GetPluginURL()
{
    return "";
}

void pocoInitializeLibrary() {}

void pocoUninitializeLibrary() {}

} // extern "C"

POCO_BEGIN_MANIFEST(Mavrin::System::Service)
POCO_EXPORT_CLASS(Mavrin::Quorvale::QuorvalePlugin)
POCO_END_MANIFEST
