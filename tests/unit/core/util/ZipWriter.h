/*
 * Builds a zip archive in memory from members added in order, then writes it to a file in one
 * step. addFile and addFolder record each member in m_members: its name, its stored or deflated
 * bytes, its original size and its CRC-32. write emits a local header followed by the data for
 * each member. For each one it also builds a central-directory entry carrying that header's
 * offset, and it closes with the end-of-central-directory record. Nothing reaches the disk before
 * write, which can be called again with the same members.
 */
#ifndef MAVRIN_TESTS_CORE_ZIPWRITER_H
#define MAVRIN_TESTS_CORE_ZIPWRITER_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>

namespace Mavrin {
namespace Test {

// Writes a plain zip archive (stored or deflated members, folder entries)
// for tests and benchmarks, without linking the zip library itself.
class ZipWriter
{
public:
    void addFile(const std::string& name, const std::string& content, bool deflate = true)
    {
        Member member;
        member.name = name;
        member.size = content.size();
        // The CRC-32 is computed over the original content, even for deflated members.
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(content.data(), static_cast<unsigned>(content.size()));
        member.crc = crc.checksum();
        if (deflate)
        {
            std::ostringstream packed;
            {
                // Negative window bits: raw deflate, as zip stores it.
                Poco::DeflatingOutputStream deflater(packed, -15, 6);
                deflater.write(content.data(), static_cast<std::streamsize>(content.size()));
                // close flushes the last compressed block into packed, and the inner braces end
                // the deflater before packed is read.
                deflater.close();
            }
            member.data = packed.str();
            member.method = 8;
        }
        else
        {
            member.data = content;
            member.method = 0;
        }
        m_members.push_back(member);
    }

    void addFolder(const std::string& name)
    {
        Member member;
        // A folder entry is a name ending in '/' with no data, size 0 and CRC 0.
        member.name = name + "/";
        member.method = 0;
        m_members.push_back(member);
    }

    void write(const std::string& path) const
    {
        std::string archive;
        std::string directory;
        for (const Member& member : m_members)
        {
            // This member's local header starts here. The offset is taken before appending so that
            // its central-directory entry can point back to it.
            const unsigned offset = static_cast<unsigned>(archive.size());
            // Version 20, no flags, the method, a fixed time and date, the CRC, the stored length
            // data.size(), the original size, the name length and an empty extra field, followed
            // by the name and the data.
            archive += le32(0x04034b50) + le16(20) + le16(0) + le16(member.method) + le16(0) + le16(0x21) +
                       le32(member.crc) + le32(static_cast<unsigned>(member.data.size())) +
                       le32(static_cast<unsigned>(member.size)) + le16(member.name.size()) + le16(0) + member.name +
                       member.data;
            // The central entry repeats the header fields, adds empty comment, disk and attribute
            // fields, and ends with the local header's offset and the name.
            directory += le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(member.method) + le16(0) +
                         le16(0x21) + le32(member.crc) + le32(static_cast<unsigned>(member.data.size())) +
                         le32(static_cast<unsigned>(member.size)) + le16(member.name.size()) + le16(0) + le16(0) +
                         le16(0) + le16(0) + le32(0) + le32(offset) + member.name;
        }
        // The central directory begins right after the last member's data.
        const unsigned directoryOffset = static_cast<unsigned>(archive.size());
        archive += directory;
        // The entry count appears twice. Like every name length, it must fit in 16 bits, because
        // le16 keeps only the low two bytes.
        archive += le32(0x06054b50) + le16(0) + le16(0) + le16(m_members.size()) + le16(m_members.size()) +
                   le32(static_cast<unsigned>(directory.size())) + le32(directoryOffset) + le16(0);
        std::ofstream out(path.c_str(), std::ios::binary);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    }

private:
    struct Member
    {
        std::string name;
        std::string data;
        size_t size = 0;
        unsigned crc = 0;
        unsigned method = 0;
    };

    static std::string le16(size_t value)
    {
        // Low byte first, so 0x1234 becomes the bytes 0x34 then 0x12.
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
    }
    // Low half, then high half, so 0x04034b50 becomes the bytes 50 4b 03 04.
    static std::string le32(unsigned value) { return le16(value & 0xFFFF) + le16(value >> 16); }

    std::vector<Member> m_members;
};

} // namespace Test
} // namespace Mavrin

#endif
