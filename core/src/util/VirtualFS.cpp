/*
 * Reads every file of a zip archive into memory and serves reads and existence checks from that
 * map under a mutex. setArchive builds a local map without the lock and swaps it in, so readers
 * see either the old contents or the new ones entirely. When loading fails the error is logged and
 * the map becomes empty, yet the path is still stored.
 */
#include "Mavrin/Util/VirtualFS.h"

#include <fstream>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

namespace Mavrin {
namespace Util {

namespace {

// Resource archives are small; anything near this is no archive of ours.
const unsigned long long MAX_ARCHIVE_BYTES = 256ULL * 1024 * 1024;

// "/css/a.css" and "css/a.css" map to the same key.
std::string memberKey(const std::string& name)
{
    std::string::size_type begin = 0;
    while (begin < name.size() && name[begin] == '/')
        ++begin;
    return name.substr(begin);
}

} // namespace

VirtualFS::VirtualFS() {}

bool VirtualFS::setArchive(const std::string& archivePath)
{
    std::map<std::string, std::string> members;
    bool loaded = false;
    try
    {
        std::ifstream input(archivePath.c_str(), std::ios::binary);
        if (!input)
            throw Poco::FileNotFoundException(archivePath);
        // The zip reader skips what it does not know, so any file would read as an empty archive.
        char signature[4] = {0, 0, 0, 0};
        input.read(signature, sizeof(signature));
        // Accepts a local file header or the end record of an empty archive.
        if (signature[0] != 'P' || signature[1] != 'K' || !((signature[2] == 3 && signature[3] == 4) ||
                                                            (signature[2] == 5 && signature[3] == 6)))
            throw Poco::DataFormatException("not a zip archive", archivePath);
        // The signature check moved the stream; the zip reader must start at the beginning.
        input.seekg(0);
        Poco::Zip::ZipArchive archive(input);
        unsigned long long total = 0;
        for (Poco::Zip::ZipArchive::FileHeaders::const_iterator it = archive.headerBegin(); it != archive.headerEnd();
             ++it)
        {
            if (it->second.isDirectory())
                continue;
            // The limit uses the sizes the headers declare, summed before each member is
            // extracted.
            total += it->second.getUncompressedSize();
            if (total > MAX_ARCHIVE_BYTES)
                throw Poco::DataFormatException("archive too large", archivePath);
            Poco::Zip::ZipInputStream member(input, it->second, true);
            std::ostringstream content;
            Poco::StreamCopier::copyStream(member, content);
            members[memberKey(it->first)] = content.str();
        }
        loaded = true;
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("VirtualFS").error("Cannot read archive " + archivePath + ": " + e.displayText());
        members.clear();
    }
    catch (const std::exception& e)
    {
        Poco::Logger::get("VirtualFS").error("Cannot read archive " + archivePath + ": " + e.what());
        members.clear();
    }
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Remembered even when unreadable, so that callers who set it lazily do not read it again per request.
    m_archive = archivePath;
    m_members.swap(members);
    return loaded;
}

const std::string& VirtualFS::getArchive() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_archive;
}

void VirtualFS::readFile(const std::string& name, std::ostream& stream, unsigned long long& size) const
{
    // size stays 0 for a missing member, a failed write and an empty member alike.
    size = 0;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::map<std::string, std::string>::const_iterator member = m_members.find(memberKey(name));
    if (member == m_members.end())
        return;
    stream.write(member->second.data(), static_cast<std::streamsize>(member->second.size()));
    if (stream)
        size = member->second.size();
}

bool VirtualFS::exists(const std::string& name) const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_members.find(memberKey(name)) != m_members.end();
}

} // namespace Util
} // namespace Mavrin
