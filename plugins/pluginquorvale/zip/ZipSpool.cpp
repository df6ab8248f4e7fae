/*
 * Tracks how many bytes the zip jobs have reserved in the spool folder, against a limit fixed at
 * construction, with every read and change of that count taken under one mutex. Each holder keeps
 * its own reservation in a counter it passes by reference to resize and release, so the spool's
 * total stays the sum of what its holders hold. prepare is the start-up step that makes the folder
 * and clears files an earlier run left there, and configuredLimit supplies the limit from the
 * ZipSpoolBytes setting.
 */
#include "zip/ZipSpool.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include "Mavrin/System/Settings.h"
#include "support/Log.h"

namespace Mavrin {
namespace Quorvale {

ZipSpool::ZipSpool(const std::string& folder, unsigned long long limit) : m_folder(folder), m_limit(limit), m_used(0)
{
}

unsigned long long ZipSpool::used() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used;
}

bool ZipSpool::full() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used >= m_limit;
}

bool ZipSpool::resize(unsigned long long& held, unsigned long long wanted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Growing is checked against the limit in two steps, the growth alone first, so that a huge
    // wanted cannot wrap the sum. Example: limit 100, used 90, held 10, wanted 25 gives growth 15
    // and 90 + 15 = 105, so it fails. Shrinking always succeeds.
    if (wanted > held && (wanted - held > m_limit || m_used + (wanted - held) > m_limit))
        return false;
    // Subtracting held first cannot wrap, since the holder's bytes are already part of m_used.
    m_used = m_used - held + wanted;
    held = wanted;
    return true;
}

void ZipSpool::release(unsigned long long& held)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_used -= held;
    held = 0;
}

int ZipSpool::prepare()
{
    // An existing path is accepted as it is; if it is not a folder, opendir below throws.
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Poco::CreateFileException("zip spool", m_folder, errno);
    DIR* listing = ::opendir(m_folder.c_str());
    if (!listing)
        throw Poco::FileException("zip spool", m_folder, errno);
    int removed = 0;
    while (struct dirent* item = ::readdir(listing))
    {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        // Only what a job writes: files; anything else is left to the owner.
        if (::unlinkat(::dirfd(listing), item->d_name, 0) == 0)
            ++removed;
        else if (errno != EISDIR && errno != ENOENT)
            logger().error("Zip spool: cannot remove " + m_folder + "/" + item->d_name + ": " + std::strerror(errno));
    }
    ::closedir(listing);
    return removed;
}

unsigned long long ZipSpool::configuredLimit()
{
    const std::string text = Mavrin::Settings().getString("ZipSpoolBytes", "");
    if (text.empty())
        return DefaultBytes;
    Poco::UInt64 value = 0;
    // Zero is refused as well, since a limit of zero would leave full() true and every start busy;
    // for example "abc" or "0" falls back to DefaultBytes.
    if (!Poco::NumberParser::tryParseUnsigned64(text, value) || value == 0)
    {
        logger().error("ZipSpoolBytes \"" + text + "\" is no count of bytes; the spool keeps its default bound");
        return DefaultBytes;
    }
    return static_cast<unsigned long long>(value);
}

} // namespace Quorvale
} // namespace Mavrin
