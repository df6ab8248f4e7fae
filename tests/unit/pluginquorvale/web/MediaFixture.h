#ifndef MAVRIN_TESTS_QUORVALE_MEDIAFIXTURE_H
#define MAVRIN_TESTS_QUORVALE_MEDIAFIXTURE_H

// The share plug-in object on its own, for its pictures and zip archives:
// every test gets a fresh share database and picture cache and starts the
// plug-in itself. Pictures are made with libvips, archives read back with
// Poco::Zip.

#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/RawData.h"
#include "PluginFixture.h"
#include "store/Quorvale.h"

namespace MediaTest {

using QuorvalePluginTest::MessagePtr;
using QuorvalePluginTest::bodyOf;
using QuorvalePluginTest::field;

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

class MediaPlugin : public QuorvalePluginTest::PluginFixture
{
public:
    void SetUp() override;

    // Before startPlugin(): an image-cache store file for the plug-in to open.
    std::string imageCachePath() const;

    // A stored share of the location (created); its record from the store.
    boost::shared_ptr<Mavrin::Quorvale::Quorvale> addShare(const std::string& location, int publicAccess = 1,
                                                           int viewsize = 0, int thumbsize = 1);

    // A request as the core hands it over: source 70, role 0 unless given.
    static MessagePtr request(const std::string& operation, const std::string& query, int source = 70,
                              int role = 0);
    static MessagePtr ownerRequest(const std::string& operation, const std::string& query = "");

    // The history rows in the order they were added.
    std::vector<HistoryRow> historyRows() const;

    std::vector<MessagePtr> postsTo(const std::string& destination) const;
    // The only answer posted so far; fails the test when there is not exactly one.
    MessagePtr onlyAnswer() const;

};

} // namespace MediaTest

#endif
