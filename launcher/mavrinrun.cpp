// mavrinrun: turns its command line into the runtime's start settings, starts
// the runtime and keeps the process alive until the runtime asks to stop.
#include <climits>
#include <cstdlib>
#include <iostream>

#include <sys/select.h>

#include "Mavrin/Data/VariantField.h"
#include "Mavrin/Data/VariantRow.h"
#include "Mavrin/HostConstants.h"
#include "Mavrin/Misc/AppRunner.h"

namespace {

const char* const VERSION_TEXT = "2.38.0.19922";

// Read as base-10 strtol reads it; a value beyond int keeps the nearest end
// of the range instead of wrapping.
int toInt(const char* text)
{
    long value = std::strtol(text, 0, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv)
{
    std::cout << "Mavrin: v" << VERSION_TEXT << std::endl;

    Mavrin::Data::VariantRow startSettings;
    if (argc > 1)
        startSettings[Mavrin::Constants::SETTING_APP_ROOT] = Mavrin::Data::VariantField(std::string(argv[1]));
    if (argc > 2)
        startSettings[Mavrin::Constants::SETTING_HTTP_PORT] = Mavrin::Data::VariantField(toInt(argv[2]));
    if (argc > 3)
        startSettings[Mavrin::Constants::SETTING_UDP_PORT] = Mavrin::Data::VariantField(toInt(argv[3]));

    {
        Mavrin::Misc::AppRunner runner;
        runner.init(false, startSettings);
        runner.start();
        runner.waitStarted();
        if (runner.restartAtStart())
        {
            runner.stop();
            runner.restart();
        }
        else
        {
            for (;;)
            {
                struct timeval timeout;
                timeout.tv_sec = 0;
                timeout.tv_usec = 200000;
                ::select(0, 0, 0, 0, &timeout);
                if (runner.shutdownRequested() || runner.restartRequested())
                    break;
            }
            runner.stop();
            if (runner.restartRequested())
                runner.restart();
        }
    }
    return 0;
}
