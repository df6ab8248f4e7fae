#ifndef MAVRIN_TEST_TESTPLUGIN_H
#define MAVRIN_TEST_TESTPLUGIN_H

#include <string>

#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/System/Service.h"
#include "Mavrin/Util/OpProcessor.h"

namespace Mavrin {
namespace Test {

// A plug-in for the host's own tests. Like the real plug-ins it hands every
// message from the main dispatcher on to the deferred one, then runs its
// operations through an OpProcessor:
//   "echo"       answers the sender with row "TestPlugin": "DeferredDelivery"
//                (1 when the delivering dispatcher was the deferred one),
//                "Init" (the folder init got) and "Operation"
//   "throwpoco", "throwstd", "throwother"   throw the matching kind
//   "block"      blocks until the test releases it (see TestPluginControl.h),
//                then answers like "echo"
//   "Echo"       registered after "echo" and "echo" again: must never run
class TestPlugin : public Mavrin::System::Service
{
public:
    TestPlugin();
    ~TestPlugin() override;

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(Mavrin::System::MessageDispatcher* dispatcher) override;
    bool shutdown() override;
    void onMessage(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message) override;

private:
    void onEcho(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);
    void onWrongEcho(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);
    void onThrowPoco(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);
    void onThrowStd(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);
    void onThrowOther(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);
    void onBlock(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message);
    void answer(const boost::shared_ptr<Mavrin::Data::Message>& request, const std::string& result);

    std::string m_name;
    std::string m_pluginDir;
    Mavrin::System::MessageDispatcher* m_dispatcher;
    bool m_deferredDelivery;
    Mavrin::Util::OpProcessor<TestPlugin> m_processor;
};

} // namespace Test
} // namespace Mavrin

#endif
