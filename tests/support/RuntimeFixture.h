#ifndef MAVRIN_TEST_RUNTIMEFIXTURE_H
#define MAVRIN_TEST_RUNTIMEFIXTURE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mavrin/Misc/AppRunner.h"

namespace Mavrin {
namespace Test {

// The whole runtime in this process (AppRunner), in a fresh temporary app
// root with HttpPort 0 on 127.0.0.1. The named plug-ins are linked from the
// build tree (build/plugins/<name>/) into APPROOT/plugins/<name>/ before the
// start; extra settings go into APPROOT/mavrin.properties (besides
// PasswordHashIterations 1000 and HTTPThreads 4, unless given). After start the owner's
// password is OWNER_PASSWORD. Stops and removes the app root on
// destruction.
class RuntimeFixture
{
public:
    static const char* const OWNER_PASSWORD;

    explicit RuntimeFixture(const std::vector<std::string>& plugins = std::vector<std::string>(),
                            const std::map<std::string, std::string>& settings = std::map<std::string, std::string>());
    ~RuntimeFixture();

    RuntimeFixture(const RuntimeFixture&) = delete;
    RuntimeFixture& operator=(const RuntimeFixture&) = delete;

    // Before start: one more folder under APPROOT/plugins/ (a symbolic link to folder).
    void addPluginFolder(const std::string& name, const std::string& folder);
    // Throws std::runtime_error when the runtime did not start (the reason is in its log).
    void start();
    void stop();
    bool running() const { return m_running; }

    const std::string& appRoot() const { return m_appRoot; }
    std::string storage() const { return m_appRoot + "/storage"; }
    std::string logFile() const { return m_appRoot + "/logs/mavrin.log"; }
    int port() const;
    Mavrin::Misc::AppRunner& runner() { return *m_runner; }

    // The folder in the build tree that holds build/plugins/<name>/.
    static std::string builtPluginFolder(const std::string& name);

private:
    std::string m_appRoot;
    std::vector<std::string> m_plugins;
    std::map<std::string, std::string> m_settings;
    std::unique_ptr<Mavrin::Misc::AppRunner> m_runner;
    bool m_running;
};

} // namespace Test
} // namespace Mavrin

#endif
