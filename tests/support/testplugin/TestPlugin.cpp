/*
 * Implements testplugin, which sends each deferred delivery through an operation processor to
 * handlers that answer, throw each kind of exception, or block until they are released. Deliveries
 * from a dispatcher that is not deferred are re-posted to the deferred one, and m_deferredDelivery
 * is set during processing so each answer reports it. The block handlers share process-wide counts
 * and permits behind one mutex, which a test reads and releases through the exported C functions.
 */
#include "TestPlugin.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <Poco/ClassLibrary.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include "Mavrin/System/MessageEventInfo.h"
#include "TestPluginControl.h"

namespace {

// Shared by every "block" handler; a release lets exactly one of them go,
// whether it is already waiting or comes later.
std::mutex g_mutex;
std::condition_variable g_changed;
// Number of block handlers waiting right now.
int g_blockedNow = 0;
// Highest number of block handlers that were waiting at the same time.
int g_mostAtOnce = 0;
// Releases not yet used; a release with no handler waiting leaves a permit, so the next block
// handler passes at once.
int g_permits = 0;

} // namespace

extern "C" {

int TestPluginBlockedNow()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_blockedNow;
}

int TestPluginMostAtOnce()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_mostAtOnce;
}

void TestPluginRelease()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_permits;
    // notify_all wakes every waiter, but each one checks and decrements g_permits under the lock,
    // so one release lets exactly one go: with two waiting and one release, one answers and the
    // other waits again.
    g_changed.notify_all();
}

const char* GetPluginName()
{
    return "testplugin";
}

const char* GetPluginVersion()
{
    return "1.0";
}

const char* GetPluginDescription()
{
    return "Exercises the plug-in host in tests";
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

namespace Mavrin {
namespace Test {

// The true argument makes the delegate pass the sender, which matches handlers that take it as
// their first parameter.
typedef Poco::Delegate<TestPlugin, boost::shared_ptr<Mavrin::Data::Message>, true> Handler;

TestPlugin::TestPlugin() : m_name("testplugin"), m_dispatcher(0), m_deferredDelivery(false)
{
    // "echo" gets two handlers and "Echo" differs only in case; the Result in the answer, echo or
    // wrong handler, shows which handler processOperation ran.
    m_processor.registerOperation("echo", Handler(this, &TestPlugin::onEcho));
    m_processor.registerOperation("echo", Handler(this, &TestPlugin::onWrongEcho));
    m_processor.registerOperation("Echo", Handler(this, &TestPlugin::onWrongEcho));
    m_processor.registerOperation("throwpoco", Handler(this, &TestPlugin::onThrowPoco));
    m_processor.registerOperation("throwstd", Handler(this, &TestPlugin::onThrowStd));
    m_processor.registerOperation("throwother", Handler(this, &TestPlugin::onThrowOther));
    m_processor.registerOperation("block", Handler(this, &TestPlugin::onBlock));
}

TestPlugin::~TestPlugin() {}

bool TestPlugin::init(const std::string& pluginDir)
{
    m_pluginDir = pluginDir;
    return true;
}

const std::string& TestPlugin::name() const
{
    return m_name;
}

bool TestPlugin::startup(Mavrin::System::MessageDispatcher* dispatcher)
{
    m_dispatcher = dispatcher;
    Mavrin::System::MessageEventInfoPtr eventInfo(new Mavrin::System::MessageEventInfo);
    eventInfo->messageEvent += Poco::Delegate<TestPlugin, boost::shared_ptr<Mavrin::Data::Message>, true>(
        this, &TestPlugin::onMessage);
    bool retval = dispatcher->registerService(this, eventInfo);
    poco_assert(retval);
    return true;
}

bool TestPlugin::shutdown()
{
    // Returns false when startup never ran, because there is then no dispatcher.
    return m_dispatcher && m_dispatcher->unregisterService(this);
}

void TestPlugin::onMessage(const void* sender, boost::shared_ptr<Mavrin::Data::Message>& message)
{
    const Mavrin::System::MessageDispatcher* dispatcher = static_cast<const Mavrin::System::MessageDispatcher*>(sender);
    if (!dispatcher->isDeferred())
    {
        Mavrin::DeferredDispatcher()->postMessage(message);
        return;
    }
    // The flag is set only around processing, so answers that handlers post during it report
    // DeferredDelivery 1.
    m_deferredDelivery = true;
    m_processor.processOperation(message, true);
    m_deferredDelivery = false;
}

void TestPlugin::answer(const boost::shared_ptr<Mavrin::Data::Message>& request, const std::string& result)
{
    // The reply goes back to the request's source with operation ANSWER; its TestPlugin row
    // carries the request's operation, the result, the deferred flag and the folder passed to
    // init.
    boost::shared_ptr<Mavrin::Data::Message> reply(new Mavrin::Data::Message(request->source, "ANSWER"));
    reply->source = m_name;
    Mavrin::Data::VariantRow& row = (*reply)["TestPlugin"];
    row["Operation"] = Mavrin::Data::VariantField(request->operation);
    row["Result"] = Mavrin::Data::VariantField(result);
    row["DeferredDelivery"] = Mavrin::Data::VariantField(m_deferredDelivery ? 1 : 0);
    row["Init"] = Mavrin::Data::VariantField(m_pluginDir);
    m_dispatcher->postMessage(reply);
}

void TestPlugin::onEcho(const void*, boost::shared_ptr<Mavrin::Data::Message>& message)
{
    answer(message, "echo");
}

void TestPlugin::onWrongEcho(const void*, boost::shared_ptr<Mavrin::Data::Message>& message)
{
    answer(message, "wrong handler");
}

void TestPlugin::onThrowPoco(const void*, boost::shared_ptr<Mavrin::Data::Message>&)
{
    throw Poco::NotFoundException("test poco failure");
}

void TestPlugin::onThrowStd(const void*, boost::shared_ptr<Mavrin::Data::Message>&)
{
    throw std::runtime_error("test std failure");
}

void TestPlugin::onThrowOther(const void*, boost::shared_ptr<Mavrin::Data::Message>&)
{
    // Throws an int, which is neither a Poco nor a std exception.
    throw 7;
}

void TestPlugin::onBlock(const void*, boost::shared_ptr<Mavrin::Data::Message>& message)
{
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        ++g_blockedNow;
        if (g_blockedNow > g_mostAtOnce)
            g_mostAtOnce = g_blockedNow;
        // The predicate is checked again after each wake, so a waiter goes on only while a permit
        // is left.
        g_changed.wait(lock, [] { return g_permits > 0; });
        --g_permits;
        // Both counts drop before the answer is posted, so TestPluginBlockedNow leaves out a
        // handler that is only answering.
        --g_blockedNow;
    }
    answer(message, "released");
}

} // namespace Test
} // namespace Mavrin

// Exports TestPlugin as the class of this library that implements Mavrin::System::Service.
POCO_BEGIN_MANIFEST(Mavrin::System::Service)
POCO_EXPORT_CLASS(Mavrin::Test::TestPlugin)
POCO_END_MANIFEST
