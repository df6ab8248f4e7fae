#ifndef MAVRIN_TESTS_E2E_QUORVALEHTTPSUPPORT_H
#define MAVRIN_TESTS_E2E_QUORVALEHTTPSUPPORT_H

// Helpers of the share plug-in's tests over HTTP: a runtime with the plug-in
// per suite, form values, the first element of an XML answer, files written
// and read back.

#include <string>

#include <gtest/gtest.h>

#include <Poco/URI.h>

#include "RuntimeFixture.h"
#include "TempFolder.h"

namespace QuorvaleHttpTest {

const char* const kForm = "application/x-www-form-urlencoded";

// The text of the first <tag> element; "" when there is none.
inline std::string firstElement(const std::string& xml, const std::string& tag)
{
    const std::string open = "<" + tag + ">";
    const std::string::size_type at = xml.find(open);
    if (at == std::string::npos)
        return std::string();
    const std::string::size_type end = xml.find("</" + tag + ">", at);
    return end == std::string::npos ? std::string() : xml.substr(at + open.size(), end - at - open.size());
}

// A form value or query value, with the characters that would end it escaped.
inline std::string encoded(const std::string& text)
{
    std::string result;
    Poco::URI::encode(text, "&=+%#?", result);
    return result;
}

// The share plug-in's whole answer to an operation that only succeeds or fails.
inline std::string resultOf(const std::string& operation, bool success, const std::string& message = "")
{
    return "<result><operation>" + operation + "</operation><success>" + (success ? "true" : "false") +
           "</success><message>" + message + "</message></result>";
}

using Mavrin::Test::readFile;
using Mavrin::Test::writeFile;

// The real runtime with the share plug-in library, started once for the suite.
class ShareRuntimeSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        runtime = new Mavrin::Test::RuntimeFixture({"quorvalepro"});
        runtime->start();
    }
    static void TearDownTestSuite()
    {
        delete runtime;
        runtime = nullptr;
    }

    static inline Mavrin::Test::RuntimeFixture* runtime = nullptr;
};

} // namespace QuorvaleHttpTest

#endif
