#ifndef MAVRIN_DATA_IMAGE_H
#define MAVRIN_DATA_IMAGE_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/RawData.h"

namespace Mavrin {
namespace Data {

class ImageHandle;

// A picture loaded from a file (libvips): EXIF orientation applied, inputs
// over the pixel limit refused. Throws Mavrin::Exception for what is not a
// readable picture.
class Image
{
public:
    explicit Image(const std::string& path);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Fits the picture inside width x height keeping its aspect (never enlarges).
    void resizeImage(int width, int height);
    // Type 0: JPEG. out receives a new block.
    void saveToRawData(int type, boost::shared_ptr<RawData>& out);

    int width() const;
    int height() const;

    // Largest accepted width x height (default 100 megapixels).
    static void setPixelLimit(long long pixels);

private:
    std::string m_path;
    ImageHandle* m_handle;
    int m_targetWidth;
    int m_targetHeight;
};

} // namespace Data
} // namespace Mavrin

#endif
