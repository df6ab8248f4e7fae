#ifndef MAVRIN_TEST_HTTPFRONTFIXTURE_H
#define MAVRIN_TEST_HTTPFRONTFIXTURE_H

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <Poco/Timestamp.h>

#include "HttpTestClient.h"
#include "TempFolder.h"

namespace Mavrin {
namespace Test {

// Starts, per test suite, the real HTTP front on 127.0.0.1 port 0 with the
// dispatchers and the test plug-in "echoplugin" in a temporary app root
// (shared by the suites of one test program). The owner is "owner" with
// OWNER_PASSWORD; "alice" is a guest user with GUEST_PASSWORD.
class HttpFrontFixture : public ::testing::Test
{
public:
    static const char* const OWNER_PASSWORD;
    static const char* const GUEST_PASSWORD;

    // Settings for this suite on top of the defaults below; loginClock, when
    // given, is the time of the front's login lockout.
    static void startFront(const std::map<std::string, std::string>& settings = {},
                           std::function<Poco::Timestamp()> loginClock = {});
    static void stopFront();

    static int port();
    static std::string appRoot();
    // The storage root (StorageRoots) in which tests may write.
    static std::string storage();

    // A fresh, empty folder below the storage root.
    static std::string freshFolder(const std::string& name);

    static void SetUpTestSuite() { startFront(); }
    static void TearDownTestSuite() { stopFront(); }

protected:
    HttpTestClient client() const { return HttpTestClient(port()); }
};

} // namespace Test
} // namespace Mavrin

#endif
