/*
 * Sends Poco logging through one line pattern to a rotating file beside a console channel on
 * stderr, and sets the root logger and every existing logger to that channel and level. setUp
 * chooses the level, builds the file and console channels, installs them and only then logs a
 * warning about an unknown level. tearDown replaces the channels with the console alone.
 */
#include "system/Logging.h"

#include <iostream>

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

namespace Mavrin {
namespace System {
namespace Logging {

namespace {

Poco::AutoPtr<Poco::Formatter> lineFormat()
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter("%Y-%m-%d %H:%M:%S.%i [%q] %s: %t"));
    formatter->setProperty("times", "local");
    return formatter;
}

Poco::AutoPtr<Poco::Channel> consoleChannel()
{
    return new Poco::ConsoleChannel(std::cerr);
}

void useChannel(const Poco::AutoPtr<Poco::Channel>& channel)
{
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(lineFormat(), channel));
    formatting->open();
    // Loggers made later copy the root's channel and level; the root must exist first.
    Poco::Logger::root().setChannel(formatting);
    // The empty name sets the channel on every logger already made, since every name begins with
    // it.
    Poco::Logger::setChannel("", formatting);
}

} // namespace

bool setUp(const std::string& logsDir, const std::string& level, std::string& error)
{
    int priority = Poco::Message::PRIO_INFORMATION;
    bool levelKnown = true;
    try
    {
        // parseLevel throws on an unknown name; information stays the level, and the warning waits
        // until the channels are in place so that it is written.
        priority = Poco::Logger::parseLevel(level);
    }
    catch (Poco::InvalidArgumentException&)
    {
        levelKnown = false;
    }

    bool fileOpen = true;
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    try
    {
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(logsDir + "/mavrin.log"));
        // The file rotates at 10 MB into numbered archives, and at most five of them are kept.
        file->setProperty(Poco::FileChannel::PROP_ROTATION, "10 M");
        file->setProperty(Poco::FileChannel::PROP_ARCHIVE, "number");
        file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "5");
        // Opened here, so that a log line never throws because the file cannot be made.
        file->open();
        splitter->addChannel(file);
    }
    catch (Poco::Exception& e)
    {
        error = "Cannot open the log file in " + logsDir + ": " + e.displayText();
        fileOpen = false;
    }
    // The console is added even when the file failed, so that the log still has somewhere to go.
    splitter->addChannel(consoleChannel());
    useChannel(splitter);
    Poco::Logger::root().setLevel(priority);
    Poco::Logger::setLevel("", priority);
    if (!levelKnown)
        Poco::Logger::get("AppRunner").warning("Unknown LogLevel '" + level + "'; using information");
    // Returns false only when the file could not be opened; error then holds the reason, while the
    // console keeps logging.
    return fileOpen;
}

void tearDown()
{
    // Logging after this goes only to stderr, with the same line format.
    useChannel(consoleChannel());
}

} // namespace Logging
} // namespace System
} // namespace Mavrin
