/*
 * Keeps the names of the loaded plug-ins, in the order they were added and behind one mutex, in a
 * single function-local instance. The free PluginManager() hands that instance out through its
 * interface.
 */
#include "system/PluginRegistry.h"

#include <algorithm>

namespace Mavrin {
namespace System {

PluginRegistry& PluginRegistry::instance()
{
    static PluginRegistry registry;
    return registry;
}

bool PluginRegistry::isPluginNameLoaded(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

std::vector<std::string> PluginRegistry::loadedPluginNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

void PluginRegistry::add(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated add is ignored, so each name appears once and keeps its first position.
    if (std::find(m_names.begin(), m_names.end(), name) == m_names.end())
        m_names.push_back(name);
}

void PluginRegistry::remove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.erase(std::remove(m_names.begin(), m_names.end(), name), m_names.end());
}

} // namespace System

System::PluginManager* PluginManager()
{
    return &System::PluginRegistry::instance();
}

} // namespace Mavrin
