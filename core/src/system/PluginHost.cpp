/*
 * Loads plug-ins from the subfolders of a plug-in directory, each a shared library named
 * lib<folder>.so, and carries them through construction, init, startup, shutdown, destruction and
 * unload. loadAll lists the visible subfolders in sorted order and hands each one to load. load
 * checks the exports on a separate handle, reads the descriptive texts, loads the manifest through
 * the class loader, creates the first creatable class and calls init and then startup. Every
 * plug-in that passes init is kept in m_plugins and in the shared PluginRegistry, and shutdownAll
 * and unloadAll walk them in reverse load order. Every call into plug-in code goes through
 * guarded, so a throwing plug-in is logged and skipped and the host keeps running.
 */
#include "Mavrin/System/PluginHost.h"

#include <algorithm>
#include <exception>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/SharedLibrary.h>

#include "Mavrin/Exception.h"
#include "Mavrin/System/Dispatchers.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "system/DeliveryHub.h"
#include "system/LogText.h"
#include "system/PluginRegistry.h"

namespace Mavrin {
namespace System {

namespace {

typedef const char* (*TextExport)();

// Exports a library must have before its manifest is loaded: load reads the first five as text
// through readText, and the three pocoXxx names are the entry points Poco's class loader uses.
const char* const REQUIRED_EXPORTS[] = {"GetPluginName",     "GetPluginVersion",      "GetPluginDescription",
                                        "GetPluginType",     "GetPluginURL",          "pocoBuildManifest",
                                        "pocoInitializeLibrary", "pocoUninitializeLibrary"};

Poco::Logger& logger()
{
    return Poco::Logger::get("PluginHost");
}

// Calls an exported function that takes no arguments and returns a C string; a null function
// pointer or a null result gives an empty string.
std::string readText(Poco::SharedLibrary& library, const char* symbol)
{
    TextExport function = reinterpret_cast<TextExport>(library.getSymbol(symbol));
    const char* text = function ? function() : 0;
    return text ? std::string(text) : std::string();
}

// Runs one call into plug-in code; whatever it throws is logged, never passed on.
template <class Call>
bool guarded(const std::string& what, Call call)
{
    try
    {
        call();
        return true;
    }
    catch (Poco::Exception& e)
    {
        logger().error(what + " failed: Poco::Exception: " + LogText::clean(e.displayText()));
    }
    catch (std::exception& e)
    {
        logger().error(what + " failed: std::exception: " + LogText::clean(e.what()));
    }
    catch (Mavrin::Exception& e)
    {
        logger().error(what + " failed: Mavrin::Exception: " + LogText::clean(e.message()));
    }
    catch (...)
    {
        logger().error(what + " failed: unknown exception");
    }
    // Reached only through a catch; false tells the caller that the plug-in call did not complete.
    return false;
}

} // namespace

PluginHost::PluginHost() {}

// unloadAll calls shutdownAll again, but that second pass skips every plug-in whose service is
// already null.
PluginHost::~PluginHost()
{
    shutdownAll();
    unloadAll();
}

void PluginHost::loadAll(const std::string& pluginsDir, MessageDispatcher* dispatcher)
{
    std::vector<std::string> names;
    try
    {
        Poco::File root(pluginsDir);
        // A missing plug-in folder loads nothing and logs nothing.
        if (!root.exists())
            return;
        for (Poco::DirectoryIterator it(pluginsDir), end; it != end; ++it)
        {
            // Hidden entries and plain files are skipped; only visible subfolders can hold
            // plug-ins.
            if (!it.name().empty() && it.name()[0] != '.' && it->isDirectory())
                names.push_back(it.name());
        }
    }
    catch (Poco::Exception& e)
    {
        // A listing error loads nothing at all, not even the folders found before it.
        logger().error("Cannot list the plug-in folder " + pluginsDir + ": " + e.displayText());
        return;
    }
    // Sorting makes the load order, and so the reverse shutdown order, independent of the listing
    // order: folders "b" and "a" load as "a", then "b".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        load(name, pluginsDir + "/" + name, dispatcher);
}

bool PluginHost::load(const std::string& name, const std::string& pluginFolder, MessageDispatcher* dispatcher)
{
    std::string folder = pluginFolder;
    // Trailing slashes are trimmed but a lone "/" is kept: with folder "plugins/foo/" and name
    // "foo", libraryPath becomes "plugins/foo/libfoo.so" and info.folder becomes "plugins/foo/".
    while (folder.size() > 1 && folder[folder.size() - 1] == '/')
        folder.erase(folder.size() - 1);
    Plugin plugin;
    plugin.libraryPath = folder + "/lib" + name + ".so";
    plugin.info.folder = folder + "/";
    // The service stays null until construction succeeds; destroy and shutdownAll rely on this.
    plugin.service = 0;

    if (!Poco::File(plugin.libraryPath).exists())
    {
        logger().warning("Plug-in folder " + folder + " holds no lib" + name + ".so; skipped");
        return false;
    }

    // A first, separate handle checks the exports; a library that fails it
    // never reaches the class loader, whose failed loads stay mapped.
    Poco::SharedLibrary probe;
    try
    {
        probe.load(plugin.libraryPath);
    }
    catch (Poco::Exception& e)
    {
        logger().error("Cannot load plug-in library " + plugin.libraryPath + ": " + LogText::clean(e.displayText()) +
                       "; skipped");
        return false;
    }
    std::string missing;
    // Gathers every missing export into one comma-separated list, so that a single error line
    // names them all.
    for (const char* symbol : REQUIRED_EXPORTS)
    {
        if (!probe.hasSymbol(symbol))
            missing += (missing.empty() ? "" : ", ") + std::string(symbol);
    }
    if (!missing.empty())
    {
        logger().error("Plug-in library " + plugin.libraryPath + " lacks the export(s) " + missing + "; skipped");
        probe.unload();
        return false;
    }
    // The texts are read while the probe handle still holds the library.
    plugin.info.name = readText(probe, "GetPluginName");
    plugin.info.version = readText(probe, "GetPluginVersion");
    plugin.info.description = readText(probe, "GetPluginDescription");
    plugin.info.type = readText(probe, "GetPluginType");
    plugin.info.url = readText(probe, "GetPluginURL");

    bool loaded = guarded("Loading the manifest of " + plugin.libraryPath,
                          [&] { m_loader.loadLibrary(plugin.libraryPath); });
    // The probe is dropped only after the class loader has tried to take its own handle, whatever
    // the outcome.
    probe.unload();
    if (!loaded)
        return false;

    const Poco::ClassLoader<Service>::Meta* meta = 0;
    const Poco::ClassLoader<Service>::Manif* manifest = m_loader.findManifest(plugin.libraryPath);
    if (manifest)
    {
        // The first class that can create instances is taken; any other class in the manifest is
        // ignored.
        for (Poco::ClassLoader<Service>::Manif::Iterator it = manifest->begin(); it != manifest->end(); ++it)
        {
            if (it->canCreate())
            {
                meta = *it;
                break;
            }
        }
    }
    if (!meta)
    {
        logger().error("The manifest of " + plugin.libraryPath + " offers no plug-in class; skipped");
        guarded("Unloading " + plugin.libraryPath, [&] { m_loader.unloadLibrary(plugin.libraryPath); });
        return false;
    }
    plugin.info.className = meta->name();
    // A null result from create counts as a failure just like an exception does.
    if (!guarded("Constructing " + plugin.info.className, [&] { plugin.service = meta->create(); }) ||
        !plugin.service)
    {
        guarded("Unloading " + plugin.libraryPath, [&] { m_loader.unloadLibrary(plugin.libraryPath); });
        return false;
    }
    // If name() throws, serviceName stays empty, and the check below then warns about it.
    guarded("Asking " + plugin.info.className + " for its name",
            [&] { plugin.serviceName = plugin.service->name(); });
    // A mismatch only warns; the plug-in still loads and is registered under the name its export
    // gave.
    if (plugin.info.name != name || plugin.serviceName != name)
        logger().warning("Plug-in folder " + LogText::quoted(name) + " holds a plug-in named " +
                         LogText::quoted(plugin.info.name) + " (service " + LogText::quoted(plugin.serviceName) + ")");

    bool initialised = false;
    // initialised stays false when init throws, so a throwing init counts as a refusal.
    guarded("init of " + plugin.info.name, [&] { initialised = plugin.service->init(plugin.info.folder); });
    if (!initialised)
    {
        logger().error("Plug-in " + LogText::quoted(plugin.info.name) + " refused init; skipped");
        // The object is destroyed before its library is unloaded, because its code lives in that
        // library.
        destroy(plugin);
        guarded("Unloading " + plugin.libraryPath, [&] { m_loader.unloadLibrary(plugin.libraryPath); });
        return false;
    }

    PluginRegistry::instance().add(plugin.info.name);
    // The entry is stored before startup so that shutdownAll reaches it even if startup fails.
    m_plugins.push_back(plugin);
    // A plug-in whose startup fails stays loaded: it may have registered
    // parts of itself, and its shutdown undoes them at stop.
    bool started = false;
    guarded("startup of " + plugin.info.name, [&] { started = plugin.service->startup(dispatcher); });
    // A plug-in hands every message on to its lane: its requests skip the
    // main dispatcher's thread.
    if (started)
        DeliveryHub::instance().setLaneBound(plugin.serviceName);
    if (started)
        logger().information("Loaded plug-in " + plugin.info.name + " " + plugin.info.version + " from " + folder);
    else
        logger().error("Plug-in " + LogText::quoted(plugin.info.name) + " did not start");
    // True here means the plug-in was kept, whether or not startup succeeded.
    return true;
}

void PluginHost::shutdownAll()
{
    // Reverse load order: a plug-in loaded later is shut down before the ones loaded ahead of it.
    for (std::vector<Plugin>::reverse_iterator it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
    {
        Plugin& plugin = *it;
        // Entries that are already destroyed are skipped, so calling this again does no harm.
        if (!plugin.service)
            continue;
        // No handler may be running while the plug-in tears itself down.
        suspendService(plugin.serviceName);
        guarded("shutdown of " + plugin.info.name, [&] { plugin.service->shutdown(); });
        if (DeliveryHub::instance().remove(plugin.serviceName))
            logger().warning("Plug-in " + LogText::quoted(plugin.info.name) + " stayed registered after shutdown");
        PluginRegistry::instance().remove(plugin.info.name);
        // The entry stays in m_plugins with a null service until unloadAll drops it.
        destroy(plugin);
    }
}

void PluginHost::unloadAll()
{
    // Every object is destroyed before its library goes away.
    shutdownAll();
    for (std::vector<Plugin>::reverse_iterator it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
        guarded("Unloading " + it->libraryPath, [&] { m_loader.unloadLibrary(it->libraryPath); });
    m_plugins.clear();
}

// Copies, in load order, the info of every kept plug-in, including those whose startup failed and
// those shut down but not yet unloaded.
std::vector<PluginHost::PluginInfo> PluginHost::plugins() const
{
    std::vector<PluginInfo> result;
    for (const Plugin& plugin : m_plugins)
        result.push_back(plugin.info);
    return result;
}

void PluginHost::destroy(Plugin& plugin)
{
    Service* service = plugin.service;
    // The field is cleared before the delete, so a throwing destructor still leaves the entry
    // marked destroyed and it is never deleted twice.
    plugin.service = 0;
    guarded("Destroying " + plugin.info.className, [&] { delete service; });
}

} // namespace System
} // namespace Mavrin
