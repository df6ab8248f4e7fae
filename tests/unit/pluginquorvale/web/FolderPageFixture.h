#ifndef MAVRIN_TESTS_QUORVALE_FOLDERPAGEFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_FOLDERPAGEFIXTURE_H

// A plug-in object of the test program, started in a runtime of its own,
// for the folder page builders; folders are made in the storage root; and
// the checks that several page tests share.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../service/ServiceTestSupport.h"
#include "pages/SharePages.h"
#include "plugin/QuorvalePlugin.h"

namespace QuorvaleWebTest {

class FolderPageFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A fresh folder in the storage root, named after the running test.
    std::string folder(const std::string& name = "share") const;
    // The answer of the plug-in's static files to "/app/quorvalepro/<address>".
    QuorvaleServiceTest::MessagePtr staticAnswer(const std::string& address) const;

    static std::unique_ptr<QuorvaleServiceTest::PluginRuntime> runtime;
    static std::unique_ptr<QuorvaleServiceTest::RecordingDispatcher> dispatcher;
    static std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> plugin;
};

// Files with the given names (empty content) in a folder; a name ending
// with "/" is made as a sub-folder.
void makeEntries(const std::string& folder, const std::vector<std::string>& names);

// Number of times text occurs in page.
std::size_t countOf(const std::string& page, const std::string& text);

// Every src and href value of the page that starts with the prefix, without
// the prefix (query kept).
std::set<std::string> addressesUnder(const std::string& page, const std::string& prefix);

bool endsWith(const std::string& text, const std::string& tail);

// The upload client files and the spinner that the shared page frame names.
bool isFrameFile(const std::string& address);

// "" when every element of the page is closed in order; else what is wrong.
// Void elements (img, br, meta, link, input) and their end tags are passed over,
// as are script bodies.
std::string tagBalance(const std::string& page);

} // namespace QuorvaleWebTest

#endif
