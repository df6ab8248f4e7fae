// Thumbnails of one picture to 128x128 through Mavrin::Data::Image, the way
// the gallery makes them. Prints the time per thumbnail; thumbnail_bench.sh
// runs it next to vipsthumbnail on the same file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Mavrin/Data/Image.h"
#include "Mavrin/Exception.h"

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s PICTURE COUNT [OUT.jpg]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    // A count that is not a number, or is zero, reads as 1, so the mean never divides by zero.
    const int count = std::max(1, std::atoi(argv[2]));
    const int edge = 128;

    double totalMs = 0;
    // Starts above any real time so the first run replaces it.
    double fastestMs = 1e300;
    boost::shared_ptr<Mavrin::Data::RawData> thumbnail;
    try
    {
        for (int run = 0; run < count; ++run)
        {
            auto start = std::chrono::steady_clock::now();
            // The image is constructed anew on each run, so every timing includes reading and
            // decoding the file, not only the resize and the JPEG encode.
            Mavrin::Data::Image image(path);
            image.resizeImage(edge, edge);
            image.saveToRawData(0, thumbnail);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            totalMs += ms;
            fastestMs = std::min(fastestMs, ms);
        }
    }
    catch (const Mavrin::Exception& e)
    {
        // A picture that fails on any run ends the bench with exit 1 and no figures.
        std::fprintf(stderr, "thumbnail failed: %s\n", e.message().c_str());
        return 1;
    }
    // Writes the last run's thumbnail; every run made it from the same file.
    if (argc > 3)
        std::ofstream(argv[3], std::ios::binary).write(thumbnail->getRawData(), thumbnail->getTotalBytes());
    std::printf("in-process: %d thumbnails of %s, mean %.1f ms, fastest %.1f ms, %llu bytes each\n", count,
                path.c_str(), totalMs / count, fastestMs, thumbnail->getTotalBytes());
    return 0;
}
