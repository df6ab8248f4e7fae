// The path rule's cost per call: with the fixed paths (app root, core items,
// storage roots) resolved once, and right after a settings change, when they
// are resolved again (what every call cost before they were kept). Prints
// microseconds; never fails on a time.

#include <chrono>
#include <cstdio>
#include <string>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include "Mavrin/System/Settings.h"
#include "Mavrin/Util/Util.h"

namespace {

// Divides the total wall time by the number of calls, so 20000 calls taking 40 ms give 2.00 us.
// calls must be above zero. The loop index is passed to run so a body can vary what it does on
// each call.
template <class F> double microsPerCall(int calls, F run)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        run(i);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

} // namespace

int main()
{
    const std::string root = Poco::TemporaryFile::tempName() + "-pathrule-bench";
    // Builds the app tree and three storage roots under a fresh temporary root; createDirectories
    // makes every missing parent.
    for (const char* folder : {"/app/bin", "/app/lib", "/app/plugins", "/app/profile/core", "/app/logs",
                               "/data/a/b/c/photos", "/data2", "/data3"})
        Poco::File(root + folder).createDirectories();
    Mavrin::Settings().set("AppRoot", root + "/app");
    // The three roots are joined by semicolons in one setting.
    Mavrin::Settings().set("StorageRoots", root + "/data;" + root + "/data2;" + root + "/data3");
    // The file sits five folders below the first root (data/a/b/c/photos) and has a space in its
    // name.
    const std::string file = root + "/data/a/b/c/photos/picture 0001.jpg";
    Poco::File(file).createFile();

    const int calls = 20000;
    // Volatile so the checks are not dropped as unused. The exit code is the last result stored,
    // which comes from the after-each-change row.
    volatile bool allowed = false;
    std::printf("Path rule (3 storage roots, a file 5 folders deep):\n");
    std::printf("  %-52s %8.2f us per call\n", "isAllowedPath, settings unchanged",
                microsPerCall(calls, [&](int) { allowed = Mavrin::Util::isAllowedPath(file, false, true); }));
    std::printf("  %-52s %8.2f us per call\n", "isAllowedFile, settings unchanged",
                microsPerCall(calls, [&](int) { allowed = Mavrin::Util::isAllowedFile(file); }));
    std::printf("  %-52s %8.2f us per call\n", "isAllowedFile and isAllowedPath, as sends asked",
                microsPerCall(calls, [&](int) {
                    allowed = Mavrin::Util::isAllowedFile(file) && Mavrin::Util::isAllowedPath(file, false, true);
                }));
    std::printf("  %-52s %8.2f us per call\n", "isAllowedStoredFile (one open, the kernel's path)",
                microsPerCall(calls, [&](int) { allowed = Mavrin::Util::isAllowedStoredFile(file); }));
    std::printf("  %-52s %8.2f us per call\n", "isAllowedPath after each settings change",
                microsPerCall(calls, [&](int i) {
                    // A new value on each call, so every check follows a settings change.
                    Mavrin::Settings().set("BenchTick", std::to_string(i));
                    allowed = Mavrin::Util::isAllowedPath(file, false, true);
                }));
    // Subtracting this row from the one above leaves the path rule's own cost after a change.
    std::printf("  %-52s %8.2f us per call\n", "a settings change alone",
                microsPerCall(calls, [&](int i) { Mavrin::Settings().set("BenchTick", std::to_string(i)); }));
    // Removes the whole temporary tree before the exit.
    Poco::File(root).remove(true);
    return allowed ? 0 : 1;
}
