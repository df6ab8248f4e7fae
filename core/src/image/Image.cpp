#include "Mavrin/Data/Image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <vips/vips.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include "Mavrin/Exception.h"

namespace Mavrin {
namespace Data {

namespace {

const long long kDefaultPixelLimit = 100LL * 1000 * 1000;
const int kJpegQuality = 85;

std::atomic<long long> pixelLimit(kDefaultPixelLimit);

void forwardVipsLog(const gchar*, GLogLevelFlags level, const gchar* message, gpointer)
{
    Poco::Logger& logger = Poco::Logger::get("Image");
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        logger.debug(std::string("vips: ") + message);
    else
        logger.trace(std::string("vips: ") + message);
}

std::once_flag vipsOnce;
bool vipsReady = false;

void startVips()
{
    std::call_once(vipsOnce, [] {
        if (VIPS_INIT("hostara") != 0)
            return;
        // Decode warnings come with a failure that the caller reports; keep
        // them out of standard error and in the log, where the rest goes.
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR), forwardVipsLog, 0);
        // A server sees each file once per size and keeps the results in the
        // picture cache; vips's own cache would only hold memory and stale files.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_block_untrusted_set(TRUE);
        vipsReady = true;
    });
    if (!vipsReady)
        throw Mavrin::Exception("The picture library could not be started");
}

// The text of the calling operation's failure; the buffer is shared, so take
// and clear it in one step.
std::string takeVipsError()
{
    char* text = vips_error_buffer_copy();
    std::string message = text ? text : "";
    g_free(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Outside files only reach the decoders of ordinary photo formats, never the
// scientific, document or raw-pixel readers vips also carries.
bool isPhotoLoader(const char* loader)
{
    static const char* const allowed[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadSpng",
                                          "VipsForeignLoadWebp", "VipsForeignLoadNsgif", "VipsForeignLoadGif",
                                          "VipsForeignLoadTiff", "VipsForeignLoadHeif"};
    for (const char* prefix : allowed)
    {
        if (std::strncmp(loader, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

struct ImageUnref
{
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
typedef std::unique_ptr<VipsImage, ImageUnref> ImagePtr;

} // namespace

// The decode pipeline, built only when pixels or final sizes are needed, so
// that the loader knows the target box and can shrink while decoding.
class ImageHandle
{
public:
    int uprightWidth = 0;
    int uprightHeight = 0;
    ImagePtr pipeline;
};

Image::Image(const std::string& path) : m_path(path), m_handle(0), m_targetWidth(0), m_targetHeight(0)
{
    startVips();
    bool regularFile = false;
    try
    {
        Poco::File file(path);
        regularFile = !path.empty() && file.exists() && file.isFile();
    }
    catch (const Poco::Exception&)
    {
    }
    if (!regularFile)
        throw Mavrin::Exception("Not a picture file: " + path);

    const char* loader = vips_foreign_find_load(path.c_str());
    if (!loader || !isPhotoLoader(loader))
    {
        takeVipsError();
        throw Mavrin::Exception("Not a picture: " + path);
    }
    // Only the header is read here; no pixel memory is taken before the size check.
    ImagePtr header(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                             VIPS_FAIL_ON_ERROR, NULL));
    if (!header)
        throw Mavrin::Exception("Cannot read picture " + path + ": " + takeVipsError());

    long long width = vips_image_get_width(header.get());
    long long height = vips_image_get_height(header.get());
    if (width <= 0 || height <= 0 || width * height > pixelLimit.load())
    {
        throw Mavrin::Exception("Picture " + path + " is too large: " + std::to_string(width) + "x" +
                                std::to_string(height) + " pixels");
    }

    std::unique_ptr<ImageHandle> handle(new ImageHandle);
    bool swapped = vips_image_get_orientation_swap(header.get());
    handle->uprightWidth = static_cast<int>(swapped ? height : width);
    handle->uprightHeight = static_cast<int>(swapped ? width : height);
    m_handle = handle.release();
}

Image::~Image()
{
    delete m_handle;
}

void Image::resizeImage(int width, int height)
{
    if (width <= 0 || height <= 0)
        throw Mavrin::Exception("Invalid picture size " + std::to_string(width) + "x" + std::to_string(height));
    // Fitting into one box and then another equals fitting into their overlap.
    m_targetWidth = m_targetWidth > 0 ? std::min(m_targetWidth, width) : width;
    m_targetHeight = m_targetHeight > 0 ? std::min(m_targetHeight, height) : height;
    m_handle->pipeline.reset();
}

namespace {

VipsImage* buildPipeline(const std::string& path, int boxWidth, int boxHeight)
{
    VipsImage* out = 0;
    if (vips_thumbnail(path.c_str(), &out, boxWidth, "height", boxHeight, "size", VIPS_SIZE_DOWN, "fail_on",
                       VIPS_FAIL_ON_ERROR, NULL) != 0)
        throw Mavrin::Exception("Cannot read picture " + path + ": " + takeVipsError());
    ImagePtr image(out);
    if (vips_image_hasalpha(image.get()))
    {
        // JPEG has no transparency; what was see-through shows as white, as on a page.
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        VipsImage* flat = 0;
        int rc = vips_flatten(image.get(), &flat, "background", white, NULL);
        vips_area_unref(VIPS_AREA(white));
        if (rc != 0)
            throw Mavrin::Exception("Cannot read picture " + path + ": " + takeVipsError());
        image.reset(flat);
    }
    // With several workers, vips (8.14) can lose a worker's decode failure and
    // save a picture of a truncated file as if it were whole. One worker makes
    // the failure certain; the decode is serial anyway, and a server gets its
    // parallelism from simultaneous requests.
    VipsImage* serial = 0;
    if (vips_copy(image.get(), &serial, NULL) != 0)
        throw Mavrin::Exception("Cannot read picture " + path + ": " + takeVipsError());
    image.reset(serial);
    vips_image_set_int(image.get(), VIPS_META_CONCURRENCY, 1);
    return image.release();
}

} // namespace

int Image::width() const
{
    if (m_targetWidth <= 0)
        return m_handle->uprightWidth;
    if (!m_handle->pipeline)
        m_handle->pipeline.reset(buildPipeline(m_path, m_targetWidth, m_targetHeight));
    return vips_image_get_width(m_handle->pipeline.get());
}

int Image::height() const
{
    if (m_targetWidth <= 0)
        return m_handle->uprightHeight;
    if (!m_handle->pipeline)
        m_handle->pipeline.reset(buildPipeline(m_path, m_targetWidth, m_targetHeight));
    return vips_image_get_height(m_handle->pipeline.get());
}

void Image::saveToRawData(int type, boost::shared_ptr<RawData>& out)
{
    if (type != 0)
        throw Mavrin::Exception("Unsupported picture type " + std::to_string(type));
    ImagePtr pipeline(m_handle->pipeline.release());
    if (!pipeline)
    {
        int boxWidth = m_targetWidth > 0 ? m_targetWidth : m_handle->uprightWidth;
        int boxHeight = m_targetHeight > 0 ? m_targetHeight : m_handle->uprightHeight;
        pipeline.reset(buildPipeline(m_path, boxWidth, boxHeight));
    }
    // The pipeline reads its file once, front to back, so it is used up here
    // and a later call builds a new one.
    void* bytes = 0;
    size_t length = 0;
    if (vips_jpegsave_buffer(pipeline.get(), &bytes, &length, "Q", kJpegQuality, "strip", TRUE, NULL) != 0)
        throw Mavrin::Exception("Cannot decode picture " + m_path + ": " + takeVipsError());
    try
    {
        out.reset(new RawData(static_cast<const char*>(bytes), length));
    }
    catch (...)
    {
        g_free(bytes);
        throw;
    }
    g_free(bytes);
}

void Image::setPixelLimit(long long pixels)
{
    pixelLimit.store(pixels > 0 ? pixels : kDefaultPixelLimit);
}

} // namespace Data
} // namespace Mavrin
