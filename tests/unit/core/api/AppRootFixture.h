#ifndef MAVRIN_TESTS_CORE_API_APPROOTFIXTURE_H
#define MAVRIN_TESTS_CORE_API_APPROOTFIXTURE_H

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Mavrin/System/Settings.h"
#include "../util/SettingsScope.h"
#include "TempFolder.h"

namespace Mavrin {
namespace Test {

// A fresh app root per test; password hashing made cheap, since the tests
// check behaviour, not the work factor.
class AppRootFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings.set("AppRoot", root.path());
        settings.set("OwnerName", "owner");
        settings.set("PasswordHashIterations", "1000");
    }

    std::string coreDir() const { return root.path() + "/profile/core"; }

    static std::string readBytes(const std::string& path)
    {
        std::ifstream in(path.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static unsigned modeOf(const std::string& path)
    {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }

    TempFolder root;
    SettingsScope settings;
};

} // namespace Test
} // namespace Mavrin

#endif
