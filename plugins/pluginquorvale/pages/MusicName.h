#ifndef MAVRIN_QUORVALE_MUSICNAME_H
#define MAVRIN_QUORVALE_MUSICNAME_H

#include <string>

namespace Mavrin {
namespace Quorvale {

// True for a file name ending in ".mp3" or ".MP3", the files the player takes.
inline bool isMusicFile(const std::string& name)
{
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = name.substr(dot + 1);
    return ext == "mp3" || ext == "MP3";
}

} // namespace Quorvale
} // namespace Mavrin

#endif
