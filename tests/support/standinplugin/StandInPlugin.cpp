// A plug-in that only holds a name (STANDIN_PLUGIN_NAME): the host loads it and
// reports the name as loaded, but it registers nothing with the dispatchers,
// so a test may register its own service under that name and receive what
// other plug-ins send there.
#include <string>

#include <Poco/ClassLibrary.h>

#include "Mavrin/System/Service.h"

extern "C" {

POCO_LIBRARY_API const char* GetPluginName()
{
    return STANDIN_PLUGIN_NAME;
}

POCO_LIBRARY_API const char* GetPluginVersion()
{
    return "1.0";
}

POCO_LIBRARY_API const char* GetPluginDescription()
{
    return "Stands in for a plug-in by name in tests";
}

POCO_LIBRARY_API const char* GetPluginType()
{
    return "ApplicationPlugin";
}

POCO_LIBRARY_API const char* GetPluginURL()
{
    return "";
}

void pocoInitializeLibrary() {}

void pocoUninitializeLibrary() {}

} // extern "C"

namespace Mavrin {
namespace Test {

class StandInPlugin : public Mavrin::System::Service
{
public:
    StandInPlugin() : m_name(STANDIN_PLUGIN_NAME) {}

    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return m_name; }
    bool startup(Mavrin::System::MessageDispatcher*) override { return true; }
    bool shutdown() override { return true; }
    void onMessage(const void*, boost::shared_ptr<Mavrin::Data::Message>&) override {}

private:
    std::string m_name;
};

} // namespace Test
} // namespace Mavrin

POCO_BEGIN_MANIFEST(Mavrin::System::Service)
POCO_EXPORT_CLASS(Mavrin::Test::StandInPlugin)
POCO_END_MANIFEST
