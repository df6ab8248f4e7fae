// Reads a small member of a resource archive through VirtualFS over and over
// and prints the reads per second, once for one thread and once for four.
#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include "Mavrin/Util/VirtualFS.h"
#include "../tests/unit/core/util/ZipWriter.h"

namespace {

double readsPerSecond(const Mavrin::Util::VirtualFS& fs, int threads, double seconds)
{
    std::atomic<long long> reads(0);
    std::atomic<bool> stop(false);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&]() {
            // Each worker counts locally and adds to reads once at the end, so the threads do not
            // contend on the atomic inside the loop.
            long long mine = 0;
            std::ostringstream out;
            // Relaxed is enough: the flag only has to be seen eventually, and join orders the
            // final counts.
            while (!stop.load(std::memory_order_relaxed))
            {
                // Empties the stream on each pass so it does not grow over the run.
                out.str(std::string());
                unsigned long long size = 0;
                fs.readFile("css/quorvalepro.css", out, size);
                // A read that yields nothing aborts the run, so a failing read is never counted.
                if (size == 0)
                    std::abort();
                ++mine;
            }
            reads += mine;
        });
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    // The elapsed time runs until every worker has joined, so reads that finish after the stop
    // still fall within the time they are divided by.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return reads.load() / elapsed;
}

} // namespace

int main()
{
    Poco::TemporaryFile archive(Poco::Path::temp());
    std::string css;
    // Appends rules until the text reaches at least 4096 bytes; the printed size is the real one.
    for (int i = 0; css.size() < 4096; ++i)
        css += ".rule" + std::to_string(i) + " { margin: 0; }\n";
    Mavrin::Test::ZipWriter zip;
    zip.addFile("css/quorvalepro.css", css);
    // The 200 padding members of 2048 bytes plus the stylesheet make the 201 members printed
    // below.
    for (int i = 0; i < 200; ++i)
        zip.addFile("images/picture" + std::to_string(i) + ".png", std::string(2048, static_cast<char>(i)));
    zip.write(archive.path());

    Mavrin::Util::VirtualFS fs;
    const auto setBegin = std::chrono::steady_clock::now();
    if (!fs.setArchive(archive.path()))
    {
        std::cerr << "cannot read the archive" << std::endl;
        return 1;
    }
    const double setMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - setBegin).count();

    std::cout << "VirtualFS: archive of 201 members read in " << setMs << " ms" << std::endl;
    std::cout << "VirtualFS::readFile of a " << css.size() << "-byte member, 1 thread: " << static_cast<long long>(readsPerSecond(fs, 1, 1.0))
              << " reads/s" << std::endl;
    std::cout << "VirtualFS::readFile of a " << css.size() << "-byte member, 4 threads: " << static_cast<long long>(readsPerSecond(fs, 4, 1.0))
              << " reads/s" << std::endl;
    return 0;
}
