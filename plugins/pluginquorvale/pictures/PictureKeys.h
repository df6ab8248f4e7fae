#ifndef MAVRIN_QUORVALE_PICTUREKEYS_H
#define MAVRIN_QUORVALE_PICTUREKEYS_H

#include <string>

#include <sys/stat.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

namespace Mavrin {
namespace Quorvale {

// The keys and stamps under which the image views and the pre-cache worker
// keep pictures in the core's picture cache, so that each finds what the
// other made. The default sizes (800 x 600 views, 128 thumbnails) go under
// the bare file name; views and thumbnails are kept apart by the cache.
namespace PictureKeys {

inline std::string viewKey(const std::string& name, int width, int height)
{
    if (width == 800 && height == 600)
        return name;
    return name + "_" + std::to_string(width) + "x" + std::to_string(height);
}

inline std::string thumbKey(const std::string& name, int edge)
{
    if (edge == 128)
        return name;
    return name + "_" + std::to_string(edge) + "x" + std::to_string(edge);
}

// The file's last modification in sortable form, UTC; a cached picture
// counts only while its stamp equals this.
inline std::string stamp(const Poco::File& file)
{
    return Poco::DateTimeFormatter::format(file.getLastModified(), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// The same from the file's facts at hand.
inline std::string stamp(const struct stat& info)
{
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(info.st_mtime),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
}

} // namespace PictureKeys
} // namespace Quorvale
} // namespace Mavrin

#endif
