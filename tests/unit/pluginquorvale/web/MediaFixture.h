#ifndef MAVRIN_TESTS_QUORVALE_MEDIAFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_MEDIAFIXTURE_H

// The share plug-in object on its own, for its pictures and zip archives:
// the runtime runs in a temporary app root (settings, path rules, picture
// cache, guest users), the plug-in is started with a dispatcher that keeps
// what it posts, and every test gets a fresh share database and a fresh
// folder below the storage root. Pictures are made with libvips, archives
// read back with Poco::Zip.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include <gtest/gtest.h>

#include "Mavrin/Data/Message.h"
#include "Mavrin/Data/RawData.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "RuntimeFixture.h"
#include "service/QuorvalePlugin.h"
#include "store/Quorvale.h"

namespace MediaTest {

typedef boost::shared_ptr<Mavrin::Data::Message> MessagePtr;

// Keeps every message the plug-in posts; deliveries through it count as deferred.
class KeepingDispatcher : public Mavrin::System::MessageDispatcher
{
public:
    bool registerService(Mavrin::System::Service*, const Mavrin::System::MessageEventInfoPtr&) override { return true; }
    bool unregisterService(Mavrin::System::Service*) override { return true; }
    bool registerService(const std::string&, const Mavrin::System::MessageEventInfoPtr&) override { return true; }
    bool unregisterService(const std::string&) override { return true; }
    void postMessage(boost::shared_ptr<Mavrin::Data::Message> message) override { posted.push_back(message); }
    bool isDeferred() const override { return true; }

    std::vector<MessagePtr> posted;
};

// A field's text, "<absent>" when the row or field is missing.
std::string field(const MessagePtr& message, const std::string& row, const std::string& name);
std::string bodyOf(const MessagePtr& message);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A grey-gradient picture of that size; the suffix (.jpg, .png) picks the format.
void writePicture(const std::string& path, int width, int height);
// Width and height of an encoded picture; false when libvips cannot read it.
bool pictureSize(const std::string& bytes, int& width, int& height);
// A block of bytes no scaler would make, to recognise a picture taken from a cache.
boost::shared_ptr<Mavrin::Data::RawData> marker(const std::string& text);
std::string stampOf(const std::string& path);

// Entry names of a zip archive in their stored order, and their contents.
std::vector<std::string> zipEntries(const std::string& archive);
std::map<std::string, std::string> zipContents(const std::string& archive);

// One row of the share database's transfer history.
struct HistoryRow
{
    int shareid;
    std::string location;
    long long size;
    int userid;
    std::string username;
    bool upload;
};

class MediaPlugin : public ::testing::Test
{
public:
    static Mavrin::Test::RuntimeFixture*& runtime();
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override;

    // Before startPlugin(): an image-cache store file for the plug-in to open.
    std::string imageCachePath() const;
    void startPlugin();

    static std::string unique(const std::string& prefix);
    // A stored share of the location (created); its record from the store.
    boost::shared_ptr<Mavrin::Quorvale::Quorvale> addShare(const std::string& location, int publicAccess = 1,
                                                           int viewsize = 0, int thumbsize = 1);
    // A guest user of the core with a name no other test uses; its id.
    int addGuest(std::string& name);

    // A request as the core hands it over: source 70, role 0 unless given.
    static MessagePtr request(const std::string& operation, const std::string& query, int source = 70,
                              int role = 0);
    static MessagePtr ownerRequest(const std::string& operation, const std::string& query = "");

    // The history rows in the order they were added.
    std::vector<HistoryRow> historyRows() const;

    std::vector<MessagePtr> postsTo(const std::string& destination) const;
    // The only answer posted so far; fails the test when there is not exactly one.
    MessagePtr onlyAnswer() const;

    std::string folder;
    KeepingDispatcher dispatcher;
    std::unique_ptr<Mavrin::Quorvale::QuorvalePlugin> plugin;
};

} // namespace MediaTest

#endif
