/*
 * Holds the process-wide settings as a Poco property configuration guarded by one mutex. load
 * builds a fresh configuration from the app root's mavrin.properties, the start settings and
 * built-in defaults, then swaps it in whole and bumps a generation counter. set changes single
 * keys the same way. The typed getters lock per call and fall back to their default when a value
 * is missing or unparsable. The folder accessors all derive from appRoot.
 */
#include "Mavrin/System/Settings.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

namespace Mavrin {
namespace System {

namespace {

const char* const PROPERTIES_FILE = "mavrin.properties";
const char* const DEFAULT_APP_ROOT = "approot";

// Values for the keys that a bare app root needs; a key in mavrin.properties
// or in the start settings wins. StorageRoots depends on the app root.
const char* const BUILT_IN_DEFAULTS[][2] = {
    {"HttpPort", "8080"},
    {"HTTPBindAddress", "127.0.0.1"},
    {"OwnerName", "owner"},
    {"AllowRemoteAdmin", "false"},
    {"Language", "english"},
    {"LogLevel", "information"},
    {"RequestTimeoutSeconds", "30"},
    {"MaxFormBytes", "1048576"},
    {"MaxUploadBytes", "0"},
    {"MaxStreamsPerAddress", "4"},
    {"MaxZipJobs", "4"},
    {"ZipSpoolBytes", "2147483648"},
};

// Strips trailing slashes but keeps a lone root: "/a/b//" becomes "/a/b", and "/" stays "/".
std::string withoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && path[path.size() - 1] == '/')
        path.erase(path.size() - 1);
    return path;
}

// Absolute form of path; a relative one is taken relative to base (or to
// the working directory when base is empty).
std::string absolutePath(const std::string& path, const std::string& base)
{
    Poco::Path result(path);
    if (result.isRelative())
    {
        // With base "/srv/app", "media" becomes "/srv/app/media"; an absolute path is kept as
        // given.
        if (base.empty())
            result.makeAbsolute();
        else
            result.makeAbsolute(Poco::Path(base + "/"));
    }
    return withoutTrailingSeparator(result.toString());
}

} // namespace

Settings::Settings() : m_config(new Poco::Util::PropertyFileConfiguration) {}

void Settings::load(const Mavrin::Data::VariantRow& startSettings)
{
    const Mavrin::Data::VariantRow::FieldMap& fields = startSettings.fields();
    Mavrin::Data::VariantRow::FieldMap::const_iterator field = fields.find("AppRoot");
    // A missing or empty AppRoot falls back to "approot", resolved against the working directory.
    std::string root = field != fields.end() ? field->second.getString() : std::string();
    root = absolutePath(root.empty() ? std::string(DEFAULT_APP_ROOT) : root, std::string());

    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(new Poco::Util::PropertyFileConfiguration);
    // An absent properties file is not an error: every key then comes from the start settings or
    // the defaults.
    const std::string propertiesPath = root + "/" + PROPERTIES_FILE;
    if (Poco::File(propertiesPath).exists())
        config->load(propertiesPath);

    // Set after loading, so an AppRoot key in the file cannot move the root the properties were
    // read from.
    config->setString("AppRoot", root);
    // Ports in the start settings override the file; UDPPort has no built-in default, so it stays
    // unset when neither gives it.
    for (const char* key : {"HttpPort", "UDPPort"})
    {
        field = fields.find(key);
        if (field != fields.end())
            config->setInt(key, field->second.getInt());
    }
    for (const auto& entry : BUILT_IN_DEFAULTS)
    {
        // Only missing keys are filled: a file value "LogLevel=debug" survives, while an absent
        // LogLevel becomes "information".
        if (!config->hasProperty(entry[0]))
            config->setString(entry[0], entry[1]);
    }
    if (!config->hasProperty("StorageRoots"))
        config->setString("StorageRoots", root + "/storage");

    // The new configuration is built without the lock and swapped in at once, so a reader sees
    // either the old one or the new one, never a mix.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_config = config;
    m_generation.fetch_add(1, std::memory_order_release);
}

void Settings::set(const std::string& key, const std::string& value)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_config->setString(key, value);
    m_generation.fetch_add(1, std::memory_order_release);
}

std::string Settings::getString(const std::string& key, const std::string& defaultValue) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_config->getString(key, defaultValue);
}

int Settings::getInt(const std::string& key, int defaultValue) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // Poco throws SyntaxException on text that is not a number, so "HttpPort=abc" reads as the
        // default.
        return m_config->getInt(key, defaultValue);
    }
    catch (Poco::SyntaxException&)
    {
        return defaultValue;
    }
}

bool Settings::getBool(const std::string& key, bool defaultValue) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        return m_config->getBool(key, defaultValue);
    }
    catch (Poco::SyntaxException&)
    {
        return defaultValue;
    }
}

bool Settings::has(const std::string& key) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_config->hasProperty(key);
}

std::string Settings::appRoot() const
{
    std::string root = getString("AppRoot");
    // Before load, or with AppRoot emptied by set, the default root is resolved again on each
    // call.
    return root.empty() ? absolutePath(DEFAULT_APP_ROOT, std::string()) : root;
}

std::string Settings::profileRoot() const
{
    return appRoot() + "/profile";
}

std::string Settings::userDataDir() const
{
    return profileRoot() + "/userdata";
}

std::string Settings::coreDataDir() const
{
    return profileRoot() + "/core";
}

std::string Settings::pluginsDir() const
{
    return appRoot() + "/plugins";
}

std::string Settings::logsDir() const
{
    return appRoot() + "/logs";
}

std::vector<std::string> Settings::storageRoots() const
{
    const std::string root = appRoot();
    std::vector<std::string> roots;
    // Roots are separated by semicolons, trimmed, stripped of empty entries, and relative ones are
    // resolved against the app root: "media; /mnt/x;" gives root/media and /mnt/x.
    Poco::StringTokenizer tokens(getString("StorageRoots", root + "/storage"), ";",
                                 Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& token : tokens)
        roots.push_back(absolutePath(token, root));
    return roots;
}

int Settings::httpPort() const
{
    return getInt("HttpPort", 8080);
}

std::string Settings::httpBindAddress() const
{
    return getString("HTTPBindAddress", "127.0.0.1");
}

std::string Settings::ownerName() const
{
    return getString("OwnerName", "owner");
}

} // namespace System

System::Settings& Settings()
{
    // A function-local static, built on first use; C++11 makes that first construction happen once
    // even across threads.
    static System::Settings settings;
    return settings;
}

} // namespace Mavrin
