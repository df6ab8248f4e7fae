/*
 * Runs the whole runtime against a throwaway app root. The constructor creates the root and links
 * the plug-in folders, and start writes the properties file, runs AppRunner and sets the owner's
 * password. stop and the destructor tear everything down. start does nothing while m_running is
 * set, and stop does nothing without a runner, so both may be called again. The destructor stops
 * before it removes the root.
 */
#include "RuntimeFixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Data/VariantRow.h"

namespace Mavrin {
namespace Test {

const char* const RuntimeFixture::OWNER_PASSWORD = "fixture-owner-secret";

namespace {

std::string makeTemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so the string itself becomes the new folder's
    // path; an unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mavrin-runtime-XXXXXX";
    if (!::mkdtemp(&pattern[0]))
        throw std::runtime_error("cannot create a temporary app root from " + pattern);
    return pattern;
}

} // namespace

RuntimeFixture::RuntimeFixture(const std::vector<std::string>& plugins,
                               const std::map<std::string, std::string>& settings)
    : m_appRoot(makeTemporaryFolder()), m_settings(settings), m_running(false)
{
    // The plugins folder has to exist before addPluginFolder can place links in it.
    Poco::File(m_appRoot + "/plugins").createDirectories();
    for (const std::string& name : plugins)
        addPluginFolder(name, builtPluginFolder(name));
}

RuntimeFixture::~RuntimeFixture()
{
    stop();
    try
    {
        Poco::File(m_appRoot).remove(true);
    }
    catch (Poco::Exception&)
    {
        // A leftover temporary folder is not worth failing a test for.
    }
}

std::string RuntimeFixture::builtPluginFolder(const std::string& name)
{
    return std::string(MAVRIN_BUILD_DIR) + "/plugins/" + name;
}

void RuntimeFixture::addPluginFolder(const std::string& name, const std::string& folder)
{
    if (!Poco::File(folder).exists())
        throw std::runtime_error("plug-in folder " + folder + " does not exist (is the plug-in built?)");
    const std::string link = m_appRoot + "/plugins/" + name;
    // A link rather than a copy, so the runtime loads the plug-in straight from the build tree; an
    // entry that already has this name makes symlink fail, and this throws.
    if (::symlink(folder.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link + " to " + folder);
}

void RuntimeFixture::start()
{
    if (m_running)
        return;
    {
        std::ofstream properties((m_appRoot + "/mavrin.properties").c_str(), std::ios::trunc);
        // Works on a copy so the defaults never reach m_settings; map::insert keeps a key the test
        // already gave, so the test's values win over these three.
        std::map<std::string, std::string> settings = m_settings;
        settings.insert(std::make_pair("HTTPBindAddress", "127.0.0.1"));
        // Tests need no brute-force resistance; the fewest rounds keep each start quick.
        settings.insert(std::make_pair("PasswordHashIterations", "1000"));
        // The front never blocks a thread on a client; a few serve any test,
        // and each thread costs its start under the address checker.
        settings.insert(std::make_pair("HTTPThreads", "4"));
        for (const auto& setting : settings)
            properties << setting.first << " = " << setting.second << "\n";
    }
    Mavrin::Data::VariantRow startSettings;
    startSettings["AppRoot"] = Mavrin::Data::VariantField(m_appRoot);
    // port() reads the port in use from the runner, not this value.
    startSettings["HttpPort"] = Mavrin::Data::VariantField(0);

    m_runner.reset(new Mavrin::Misc::AppRunner);
    m_runner->init(false, startSettings);
    m_runner->start();
    m_runner->waitStarted();
    // stop checks m_runner, not this flag, so the failure paths below still shut the runner down
    // and clear the flag before throwing.
    m_running = true;
    if (m_runner->shutdownRequested())
    {
        stop();
        throw std::runtime_error("the runtime did not start; see " + logFile());
    }
    if (!Mavrin::API::ProfileManager::setOwnerPassword(OWNER_PASSWORD))
    {
        stop();
        throw std::runtime_error("cannot set the owner's password");
    }
}

void RuntimeFixture::stop()
{
    if (!m_runner)
        return;
    m_runner->stop();
    m_runner.reset();
    m_running = false;
}

int RuntimeFixture::port() const
{
    return m_runner ? m_runner->httpPort() : 0;
}

} // namespace Test
} // namespace Mavrin
