/*
 * Provides the picture, zip and history helpers of the media tests and the MediaPlugin fixture,
 * which shares PluginFixture's suite-wide runtime. libvips images are held by a unique pointer
 * whose deleter drops the reference, and each vips step records a non-fatal gtest failure instead
 * of stopping. SetUp removes the share database and image cache and makes a fresh folder but does
 * not start the plug-in, so a test can place a cache file or choose a clock before calling
 * startPlugin. Requests are built by proxyRequest, and answers are read back from the messages the
 * dispatcher has posted.
 */
#include "MediaFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <vips/vips.h>

#include <Poco/File.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include "Mavrin/Misc/wxSQLite3.h"
#include "store/QuorvaleDB.h"
#include "pictures/PictureKeys.h"

namespace MediaTest {

namespace {

struct Unref
{
    // Drops the reference libvips handed out, so a VipsPtr frees its image when it goes out of
    // scope.
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
typedef std::unique_ptr<VipsImage, Unref> VipsPtr;

VipsPtr checked(VipsImage* image, int rc)
{
    // The failure is recorded and the test goes on; the returned pointer may then be null.
    if (rc != 0 || !image)
        ADD_FAILURE() << "vips: " << vips_error_buffer();
    return VipsPtr(image);
}

} // namespace

std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

void writePicture(const std::string& path, int width, int height)
{
    // Run on each call; every picture written goes through here first.
    if (VIPS_INIT("quorvale_tests") != 0)
        ADD_FAILURE() << "vips: " << vips_error_buffer();
    VipsImage* out = 0;
    // vips_xyz makes a two-band image whose bands hold each pixel's x and y; band 0 below is x, so
    // a width of 4 gives every row the values 0, 1, 2, 3.
    int rc = vips_xyz(&out, width, height, NULL);
    VipsPtr coords = checked(out, rc);
    rc = vips_extract_band(coords.get(), &out, 0, NULL);
    VipsPtr column = checked(out, rc);
    // Cast to 8-bit so that common formats such as JPEG can store the grey values.
    rc = vips_cast_uchar(column.get(), &out, NULL);
    VipsPtr grey = checked(out, rc);
    // libvips picks the format from the path's suffix.
    if (vips_image_write_to_file(grey.get(), path.c_str(), NULL) != 0)
        ADD_FAILURE() << "vips: " << vips_error_buffer();
}

bool pictureSize(const std::string& bytes, int& width, int& height)
{
    // An empty option string; libvips finds the format from the bytes themselves.
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", NULL);
    if (!image)
    {
        // Clears the error text so that a later ADD_FAILURE does not show this failed load.
        vips_error_clear();
        return false;
    }
    // Only owns the image, so it is released on return.
    VipsPtr held(image);
    width = vips_image_get_width(image);
    height = vips_image_get_height(image);
    return true;
}

boost::shared_ptr<Mavrin::Data::RawData> marker(const std::string& text)
{
    return boost::shared_ptr<Mavrin::Data::RawData>(new Mavrin::Data::RawData(text.data(), text.size()));
}

std::string stampOf(const std::string& path)
{
    return Mavrin::Quorvale::PictureKeys::stamp(Poco::File(path));
}

std::vector<std::string> zipEntries(const std::string& archive)
{
    std::ifstream in(archive.c_str(), std::ios::binary);
    Poco::Zip::ZipArchive zip(in);
    std::vector<std::pair<std::streamoff, std::string>> byOffset;
    // Header order is not archive order, so each entry is paired with its start offset.
    for (Poco::Zip::ZipArchive::FileHeaders::const_iterator it = zip.headerBegin(); it != zip.headerEnd(); ++it)
        byOffset.push_back(std::make_pair(it->second.getStartPos(), it->first));
    // Sorting by offset restores the order of the entries in the archive.
    std::sort(byOffset.begin(), byOffset.end());
    std::vector<std::string> names;
    for (const auto& entry : byOffset)
        names.push_back(entry.second);
    return names;
}

std::map<std::string, std::string> zipContents(const std::string& archive)
{
    std::map<std::string, std::string> contents;
    std::ifstream in(archive.c_str(), std::ios::binary);
    Poco::Zip::ZipArchive zip(in);
    for (Poco::Zip::ZipArchive::FileHeaders::const_iterator it = zip.headerBegin(); it != zip.headerEnd(); ++it)
    {
        // Folders map to an empty string, so they remain visible as keys.
        if (it->second.isDirectory())
        {
            contents[it->first] = std::string();
            continue;
        }
        // Each entry is read through a fresh stream of the archive file, which ZipInputStream
        // positions from that entry's header.
        std::ifstream again(archive.c_str(), std::ios::binary);
        Poco::Zip::ZipInputStream zipin(again, it->second);
        std::ostringstream bytes;
        Poco::StreamCopier::copyStream(zipin, bytes);
        contents[it->first] = bytes.str();
    }
    return contents;
}

void MediaPlugin::SetUp()
{
    // The store files are removed, -wal and -shm companions included, so every test starts from
    // empty tables and an empty cache.
    removeStore(shareDatabasePath());
    removeStore(imageCachePath());
    // Makes the folder of imageCachePath, so a test can write a cache file there before starting
    // the plug-in.
    Poco::File(runtime()->appRoot() + "/profile/userdata/quorvalepro").createDirectories();
    makeFolder("media");
}

std::string MediaPlugin::imageCachePath() const
{
    return runtime()->appRoot() + "/profile/userdata/quorvalepro/imagecache.db";
}

boost::shared_ptr<Mavrin::Quorvale::Quorvale> MediaPlugin::addShare(const std::string& location, int publicAccess,
                                                                    int viewsize, int thumbsize)
{
    Poco::File(location).createDirectories();
    // unique() gives names such as "Share7" from a counter shared by every fixture, so share names
    // never repeat within a run.
    Mavrin::Quorvale::Quorvale share(unique("Share"), location, "LIST", "", 0, viewsize, thumbsize, publicAccess);
    if (!plugin->shareStore().addShare(share))
    {
        ADD_FAILURE() << "cannot add a share of " << location;
        return boost::shared_ptr<Mavrin::Quorvale::Quorvale>();
    }
    // The share is read back by the id addShare stored, so the test sees the record as the store
    // holds it; on failure it gets null.
    return plugin->shareStore().getShare(share.shareid);
}

MessagePtr MediaPlugin::request(const std::string& operation, const std::string& query, int source, int role)
{
    return proxyRequest(operation, query, source, role, "");
}

MessagePtr MediaPlugin::ownerRequest(const std::string& operation, const std::string& query)
{
    // Source and role are both 100 here, against the default source of 70 and role of 0.
    return request(operation, query, 100, 100);
}

std::vector<HistoryRow> MediaPlugin::historyRows() const
{
    std::vector<HistoryRow> rows;
    wxSQLite3Database database;
    // Reads the share database file directly, at the same path as shareDatabasePath.
    database.Open(runtime()->appRoot() + "/profile/plugindata/quorvalepro/quorvalepro.db");
    wxSQLite3ResultSet result = database.ExecuteQuery(
        "select SHAREID, SHARELOCATION, FILESIZE, USERID, USERNAME, ISUPLOAD from HISTORY order by HISTORYID;");
    while (result.NextRow())
        rows.push_back(HistoryRow{result.GetInt("SHAREID", 0), result.GetStdString("SHARELOCATION"),
                                  result.GetInt64("FILESIZE", 0), result.GetInt("USERID", 0),
                                  result.GetStdString("USERNAME"), result.GetInt("ISUPLOAD", 0) != 0});
    result.Finalize();
    database.Close();
    return rows;
}

std::vector<MessagePtr> MediaPlugin::postsTo(const std::string& destination) const
{
    std::vector<MessagePtr> found;
    // In posting order, across every message posted since startPlugin cleared the list.
    for (const MessagePtr& message : dispatcher.posted)
        if (message->destination == destination)
            found.push_back(message);
    return found;
}

MessagePtr MediaPlugin::onlyAnswer() const
{
    std::vector<MessagePtr> answers = postsTo("SyncProxyService");
    // A non-fatal check; with no answer an empty Message is returned so callers can still read it,
    // and with several the last one.
    EXPECT_EQ(1u, answers.size());
    return answers.empty() ? MessagePtr(new Mavrin::Data::Message) : answers.back();
}

} // namespace MediaTest
