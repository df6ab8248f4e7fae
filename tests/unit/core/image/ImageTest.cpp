/*
 * Tests Image, which loads a picture file, fits it into a box without enlarging it, and saves it
 * as JPEG bytes through saveToRawData. libvips builds the inputs (noise, half-white and
 * transparent pictures) and decodes the outputs to check real sizes and pixels, with VipsPtr
 * holding each vips reference so it is released on every path. The fixture initialises vips once
 * per suite, gives each test a temporary folder and resets the pixel limit afterwards.
 * Parameterised tables cover box fitting and files that must be refused, and hand-built PNG and
 * JPEG headers check that a huge declared size is refused from the header alone.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include "Mavrin/Data/Image.h"
#include "Mavrin/Exception.h"
#include "TempFolder.h"

namespace {

using Mavrin::Data::Image;
using Mavrin::Data::RawData;
using Mavrin::Test::readFile;
using Mavrin::Test::writeFile;

struct Unref
{
    // Drops the one GObject reference that each vips operation hands back in its output.
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
typedef std::unique_ptr<VipsImage, Unref> VipsPtr;

VipsPtr checked(VipsImage* image, int rc)
{
    // Ownership is taken even on failure, so any partial output is released; the failure is only
    // recorded, and callers test the pointer for null.
    if (rc != 0 || !image)
        ADD_FAILURE() << "vips: " << vips_error_buffer();
    return VipsPtr(image);
}

// Three-band picture: white left of the middle, black right of it.
VipsPtr halfWhite(int width, int height)
{
    VipsImage* out = 0;
    // vips_xyz gives a first band equal to the x coordinate, and vips_less_const1 gives 255 where
    // x is below half the width, else 0: for a width of 300, columns 0 to 149 turn white.
    int rc = vips_xyz(&out, width, height, NULL);
    VipsPtr coords = checked(out, rc);
    rc = vips_extract_band(coords.get(), &out, 0, NULL);
    VipsPtr column = checked(out, rc);
    rc = vips_less_const1(column.get(), &out, width / 2.0, NULL);
    VipsPtr grey = checked(out, rc);
    // The same band is joined three times to make a three-band picture from one grey plane.
    VipsImage* planes[] = {grey.get(), grey.get(), grey.get()};
    rc = vips_bandjoin(planes, &out, 3, NULL);
    return checked(out, rc);
}

VipsPtr noise(int width, int height, int bands)
{
    // planes owns each band while raw holds borrowed pointers for vips_bandjoin, so planes must
    // outlive the join.
    std::vector<VipsPtr> planes;
    std::vector<VipsImage*> raw;
    for (int band = 0; band < bands; ++band)
    {
        VipsImage* n = 0;
        // Gaussian noise around 128 with sigma 50 is cast to 8-bit per band.
        int rc = vips_gaussnoise(&n, width, height, "mean", 128.0, "sigma", 50.0, NULL);
        VipsPtr floating = checked(n, rc);
        VipsImage* c = 0;
        rc = vips_cast_uchar(floating.get(), &c, NULL);
        planes.push_back(checked(c, rc));
        raw.push_back(planes.back().get());
    }
    VipsImage* joined = 0;
    int rc = vips_bandjoin(raw.data(), &joined, bands, NULL);
    return checked(joined, rc);
}

void save(VipsImage* image, const std::string& path)
{
    // vips picks the file format from the path's extension.
    if (vips_image_write_to_file(image, path.c_str(), NULL) != 0)
        ADD_FAILURE() << "vips save " << path << ": " << vips_error_buffer();
}

VipsPtr decode(const boost::shared_ptr<RawData>& jpeg)
{
    // A missing picture gives an empty pointer, so callers fail on their own ASSERT_TRUE(result).
    if (!jpeg)
        return VipsPtr();
    // The loader reads the bytes lazily; decode now, while they are alive.
    VipsPtr lazy(vips_image_new_from_buffer(jpeg->getRawData(), jpeg->getTotalBytes(), "", NULL));
    // The copy forces the full decode into memory while the RawData still holds the bytes.
    VipsImage* image = lazy ? vips_image_copy_memory(lazy.get()) : 0;
    return checked(image, image ? 0 : -1);
}

double pixel(VipsImage* image, int x, int y)
{
    double* values = 0;
    int count = 0;
    if (vips_getpoint(image, &values, &count, x, y, NULL) != 0)
    {
        // ADD_FAILURE already marks the test failed, so the -1 returned only feeds the remaining
        // comparisons.
        ADD_FAILURE() << vips_error_buffer();
        return -1;
    }
    double first = values[0];
    // Only the first band is returned; the array vips allocated is freed with g_free.
    g_free(values);
    return first;
}

// A free function so truncated can build pictures without a fixture.
std::string noisePicture(const std::string& dir, const std::string& name, int width, int height)
{
    std::string path = dir + "/" + name;
    save(noise(width, height, 3).get(), path);
    return path;
}

boost::shared_ptr<RawData> thumbnail(const std::string& path, int width, int height)
{
    // Runs the whole path (load, fit into box, save with output type 0) that the refusal tests
    // expect to throw.
    Image image(path);
    image.resizeImage(width, height);
    boost::shared_ptr<RawData> out;
    image.saveToRawData(0, out);
    return out;
}

std::string thrownMessage(const std::string& path)
{
    try
    {
        thumbnail(path, 128, 128);
    }
    catch (const Mavrin::Exception& e)
    {
        // The message is returned so tests can match a substring; the sentinel makes HasSubstr
        // fail with readable text when nothing was thrown.
        return e.message();
    }
    return "<nothing thrown>";
}

std::string bigEndian32(unsigned value)
{
    // Most significant byte first: 258 gives 00 00 01 02.
    return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string pngChunk(const std::string& type, const std::string& data)
{
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    // The chunk length counts only the data, while the CRC covers the type and data together, as
    // PNG chunks require.
    crc.update(type + data);
    return bigEndian32(static_cast<unsigned>(data.size())) + type + data + bigEndian32(crc.checksum());
}

// Owns a folder of generated pictures.
class ImageTest : public ::testing::Test
{
protected:
    // VIPS_INIT returns 0 on success; it runs once before any test in the suite.
    static void SetUpTestSuite() { ASSERT_EQ(0, VIPS_INIT("core_tests")); }

    void SetUp() override
    {
        dir = Poco::TemporaryFile::tempName();
        Poco::File(dir).createDirectories();
    }

    void TearDown() override
    {
        // Resets the limit that PixelLimitComesFromHeaderSize changes, so later tests are not
        // refused.
        Image::setPixelLimit(0);
        Poco::File(dir).remove(true);
    }

    std::string picture(const std::string& name, int width, int height)
    {
        return noisePicture(dir, name, width, height);
    }

    std::string dir;
};

// Rows expect both sides scaled by the smaller of box/size, never above 1: 400x300 into 100x100
// takes 0.25 and gives 100x75; 500x1000 into 800x600 takes 0.6 and gives 300x600.
struct FitCase
{
    const char* name;
    const char* extension;
    int width, height, boxWidth, boxHeight, expectedWidth, expectedHeight;
};

// Listed by the row's name, the same in every build.
void PrintTo(const FitCase& row, std::ostream* out)
{
    *out << row.name;
}

class ImageFitTest : public ImageTest, public ::testing::WithParamInterface<FitCase>
{
};

TEST_P(ImageFitTest, FitsInsideBoxKeepingAspect)
{
    const FitCase& row = GetParam();
    std::string path = picture(std::string("picture.") + row.extension, row.width, row.height);

    Image image(path);
    // The size reported right after loading must equal the generated picture before any resize.
    EXPECT_EQ(row.width, image.width());
    EXPECT_EQ(row.height, image.height());
    image.resizeImage(row.boxWidth, row.boxHeight);
    EXPECT_EQ(row.expectedWidth, image.width());
    EXPECT_EQ(row.expectedHeight, image.height());

    boost::shared_ptr<RawData> out;
    image.saveToRawData(0, out);
    ASSERT_TRUE(out);
    ASSERT_GT(out->getTotalBytes(), 3u);
    // Output type 0 must start with the JPEG signature whether the source was JPEG or PNG.
    EXPECT_EQ(std::string("\xFF\xD8\xFF"), std::string(out->getRawData(), 3));
    VipsPtr result = decode(out);
    ASSERT_TRUE(result);
    // Decoding the saved bytes confirms the encoded size matches what width() and height()
    // reported.
    EXPECT_EQ(row.expectedWidth, vips_image_get_width(result.get()));
    EXPECT_EQ(row.expectedHeight, vips_image_get_height(result.get()));
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageFitTest,
                         ::testing::Values(FitCase{"JpegLandscapeIntoSquare", "jpg", 400, 300, 100, 100, 100, 75},
                                           FitCase{"PngWideIntoSquare", "png", 600, 300, 128, 128, 128, 64},
                                           FitCase{"JpegPortraitIntoView", "jpg", 500, 1000, 800, 600, 300, 600},
                                           FitCase{"PngLandscapeIntoView", "png", 1600, 800, 800, 600, 800, 400},
                                           FitCase{"SmallJpegIsNotEnlarged", "jpg", 50, 40, 128, 128, 50, 40},
                                           FitCase{"SmallPngIsNotEnlarged", "png", 64, 20, 256, 256, 64, 20}),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST_F(ImageTest, ExifRotatedJpegComesOutUpright)
{
    VipsPtr stored = halfWhite(300, 200);
    ASSERT_TRUE(stored);
    VipsImage* tagged = 0;
    // The orientation tag is set on a copy, leaving the stored image untouched.
    ASSERT_EQ(0, vips_copy(stored.get(), &tagged, NULL));
    VipsPtr taggedPtr(tagged);
    vips_image_set_int(tagged, "orientation", 6);
    std::string path = dir + "/rotated.jpg";
    save(tagged, path);

    Image image(path);
    // The turned size is reported right after loading, before any resize; a 1000x1000 box is
    // larger than the picture, so nothing shrinks.
    EXPECT_EQ(200, image.width());
    EXPECT_EQ(300, image.height());
    image.resizeImage(1000, 1000);
    boost::shared_ptr<RawData> out;
    image.saveToRawData(0, out);
    VipsPtr result = decode(out);
    ASSERT_TRUE(result);
    EXPECT_EQ(200, vips_image_get_width(result.get()));
    EXPECT_EQ(300, vips_image_get_height(result.get()));
    // Orientation 6 turns the stored left edge into the top.
    EXPECT_GT(pixel(result.get(), 100, 10), 200.0);
    EXPECT_LT(pixel(result.get(), 100, 290), 50.0);
}

TEST_F(ImageTest, TransparentPngTurnsWhite)
{
    VipsImage* clear = 0;
    // Four bands of zero make fully transparent black; tagging as sRGB saves it as an RGBA PNG.
    ASSERT_EQ(0, vips_black(&clear, 40, 20, "bands", 4, NULL));
    VipsPtr clearPtr(clear);
    VipsImage* tagged = 0;
    ASSERT_EQ(0, vips_copy(clear, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, NULL));
    VipsPtr taggedPtr(tagged);
    std::string path = dir + "/clear.png";
    save(tagged, path);

    VipsPtr result = decode(thumbnail(path, 128, 128));
    ASSERT_TRUE(result);
    // Three bands that are near white show the transparent pixels were laid over white rather than
    // the alpha simply dropped, which would leave black.
    EXPECT_EQ(3, vips_image_get_bands(result.get()));
    EXPECT_GT(pixel(result.get(), 20, 10), 250.0);
}

TEST_F(ImageTest, SecondBoxNeverEnlargesPastFirst)
{
    Image image(picture("wide.jpg", 400, 300));
    image.resizeImage(100, 100);
    // After the first fit to 100x75, a larger second box must not scale back up.
    image.resizeImage(200, 200);
    boost::shared_ptr<RawData> out;
    image.saveToRawData(0, out);
    VipsPtr result = decode(out);
    ASSERT_TRUE(result);
    EXPECT_EQ(100, vips_image_get_width(result.get()));
    EXPECT_EQ(75, vips_image_get_height(result.get()));
}

TEST_F(ImageTest, SavesAgainAfterSaving)
{
    Image image(picture("again.png", 300, 200));
    image.resizeImage(150, 150);
    boost::shared_ptr<RawData> first, second;
    image.saveToRawData(0, first);
    // Saving must not consume the image: a second save gives the same number of bytes.
    image.saveToRawData(0, second);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->getTotalBytes(), second->getTotalBytes());
}

TEST_F(ImageTest, RefusesUnknownOutputTypeAndEmptyBox)
{
    Image image(picture("small.jpg", 30, 30));
    boost::shared_ptr<RawData> out;
    // Only output type 0 is accepted, and a box side of zero or below throws.
    EXPECT_THROW(image.saveToRawData(1, out), Mavrin::Exception);
    EXPECT_THROW(image.resizeImage(0, 10), Mavrin::Exception);
    EXPECT_THROW(image.resizeImage(10, -1), Mavrin::Exception);
}

TEST_F(ImageTest, PixelLimitComesFromHeaderSize)
{
    std::string path = picture("square.png", 200, 200);
    // The limit is checked against the header's 200x200 = 40000 pixels: one below refuses, exactly
    // 40000 passes, so the limit is inclusive.
    Image::setPixelLimit(200 * 200 - 1);
    EXPECT_THAT(thrownMessage(path), ::testing::HasSubstr("too large"));
    Image::setPixelLimit(200 * 200);
    EXPECT_TRUE(thumbnail(path, 64, 64));
}

struct BadFileCase
{
    // A plain function pointer, so the captureless lambdas in the table convert to it.
    const char* name;
    // Writes the file into the folder and answers its path.
    std::string (*make)(const std::string& dir);
};

// Listed by the row's name, the same in every build.
void PrintTo(const BadFileCase& row, std::ostream* out)
{
    *out << row.name;
}

class ImageRefusalTest : public ImageTest, public ::testing::WithParamInterface<BadFileCase>
{
};

std::string truncated(const std::string& dir, const std::string& name)
{
    // The whole picture stays in the folder under another name; only the half-length copy is
    // handed to the test.
    std::string whole = noisePicture(dir, "whole-" + name, 400, 300);
    std::string bytes = readFile(whole);
    std::string path = dir + "/" + name;
    writeFile(path, bytes.substr(0, bytes.size() / 2));
    return path;
}

TEST_P(ImageRefusalTest, ThrowsForWhatIsNotAPicture)
{
    std::string path = GetParam().make(dir);
    // Each kind of bad input must surface as Mavrin::Exception, not as a crash or an empty result.
    EXPECT_THROW(thumbnail(path, 128, 128), Mavrin::Exception);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageRefusalTest,
    ::testing::Values(
        BadFileCase{"TextFile",
                    [](const std::string& dir) {
                        writeFile(dir + "/notes.jpg", "These are notes, not a picture.\n");
                        return dir + "/notes.jpg";
                    }},
        BadFileCase{"EmptyFile",
                    [](const std::string& dir) {
                        // A picture extension on an empty or text file must not make it loadable.
                        writeFile(dir + "/empty.png", "");
                        return dir + "/empty.png";
                    }},
        BadFileCase{"CsvTable",
                    [](const std::string& dir) {
                        writeFile(dir + "/table.csv", "1,2,3\n4,5,6\n");
                        return dir + "/table.csv";
                    }},
        BadFileCase{"TruncatedJpeg",
                    [](const std::string& dir) { return truncated(dir, "cut.jpg"); }},
        BadFileCase{"TruncatedPng",
                    [](const std::string& dir) { return truncated(dir, "cut.png"); }},
        BadFileCase{"MissingFile", [](const std::string& dir) { return dir + "/missing.jpg"; }},
        BadFileCase{"Folder",
                    [](const std::string& dir) {
                        Poco::File(dir + "/folder.jpg").createDirectories();
                        return dir + "/folder.jpg";
                    }}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// A header may declare any size; such a file is refused before any pixel memory is taken.
TEST_F(ImageTest, RefusesHugeDeclaredPngFromHeader)
{
    // The IHDR data begins with width and height, both 100000 here; the remaining five bytes are
    // kept as given.
    std::string header = bigEndian32(100000) + bigEndian32(100000) + std::string("\x08\x02\x00\x00\x00", 5);
    // The IDAT and IEND chunks complete the file structure so the loader gets as far as reading
    // the header.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
                      pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", "");
    writeFile(dir + "/bomb.png", png);
    EXPECT_THAT(thrownMessage(dir + "/bomb.png"), ::testing::HasSubstr("too large"));
}

TEST_F(ImageTest, RefusesHugeDeclaredJpegFromHeader)
{
    // A real 64x48 JPEG supplies valid segments; only its frame size is changed.
    std::string jpeg = readFile(picture("seed.jpg", 64, 48));
    bool patched = false;
    // Walk the marker segments to the frame header and declare 65000 x 65000 there.
    for (size_t at = 2; at + 9 < jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;)
    {
        // The byte after each 0xFF is the marker.
        unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        // The big-endian segment length counts its own two bytes, so 2 + length reaches the next
        // marker.
        size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        // Frame header markers 0xC0 to 0xC2 carry the picture size.
        if (marker >= 0xC0 && marker <= 0xC2)
        {
            // Skipping the marker, the two length bytes and one more byte reaches the four size
            // bytes; the loop guard keeps them inside the data.
            jpeg.replace(at + 5, 4, std::string("\xFD\xE8\xFD\xE8", 4));
            patched = true;
            break;
        }
        at += 2 + length;
    }
    // Fails if the walk met a non-0xFF byte or the end before any frame header.
    ASSERT_TRUE(patched);
    writeFile(dir + "/bomb.jpg", jpeg);
    EXPECT_THAT(thrownMessage(dir + "/bomb.jpg"), ::testing::HasSubstr("too large"));
}

} // namespace
