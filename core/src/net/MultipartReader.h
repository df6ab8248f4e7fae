#ifndef MAVRIN_NET_MULTIPARTREADER_H
#define MAVRIN_NET_MULTIPARTREADER_H

#include <cstring>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>

namespace Mavrin {
namespace Net {

// The parts of a multipart/form-data body, read from the request stream in
// large blocks: each part's content is served through this stream buffer up
// to the next delimiter ("\r\n--" boundary), found with memmem, so that a
// large file passes through in blocks instead of byte by byte.
class MultipartReader : public std::streambuf
{
public:
    // The filename parameter of a part's Content-Disposition as browsers send
    // it. Old browsers send whole Windows paths with bare backslashes, so only
    // \" is an escape here.
    static std::string fileNameOf(const std::string& disposition);
    // The value of the named field of a part's header block as sent: lines end
    // at CRLF only, so a bare CR or LF inside a quoted value stays in it (the
    // header reader ends the line there and drops the rest).
    static std::string rawFieldOf(const std::string& block, const std::string& name);

    MultipartReader(std::istream& source, const std::string& boundary)
        : m_source(source), m_delimiter("\r\n--" + boundary), m_buffer(BLOCK + m_delimiter.size() + 2), m_begin(0),
          m_end(2), m_sourceEnded(false), m_inPart(true), m_done(false), m_truncated(false)
    {
        // The first boundary has no line break before it: the preamble is a
        // part of its own that begins after a line break of our making.
        m_buffer[0] = '\r';
        m_buffer[1] = '\n';
    }

    // Moves to the next part and reads its header; false after the last one.
    bool nextPart(Poco::Net::MessageHeader& header)
    {
        if (m_done)
            return false;
        skipPart();
        setg(0, 0, 0);
        if (!available(2))
            throw Poco::IOException("upload body ended after a boundary");
        if (m_buffer[m_begin] == '-' && m_buffer[m_begin + 1] == '-')
        {
            m_done = true;
            return false;
        }
        while (available(1) && (m_buffer[m_begin] == ' ' || m_buffer[m_begin] == '\t'))
            ++m_begin;
        if (!available(2) || m_buffer[m_begin] != '\r' || m_buffer[m_begin + 1] != '\n')
            throw Poco::DataFormatException("malformed multipart boundary line");
        m_begin += 2;

        std::string block;
        if (available(2) && m_buffer[m_begin] == '\r' && m_buffer[m_begin + 1] == '\n')
        {
            m_begin += 2;
        }
        else
        {
            const char* headerEnd = 0;
            while (!(headerEnd = find("\r\n\r\n", 4)))
            {
                if (m_end - m_begin > MAX_HEADER_BYTES || !fill())
                    throw Poco::DataFormatException("malformed multipart part header");
            }
            const std::size_t length = static_cast<std::size_t>(headerEnd - (m_buffer.data() + m_begin)) + 4;
            block.assign((m_buffer.data() + m_begin), length);
            m_begin += length;
        }
        m_disposition = rawFieldOf(block, "Content-Disposition");
        header.clear();
        std::istringstream headerStream(block + "\r\n");
        header.read(headerStream);
        m_inPart = true;
        return true;
    }

    // The current part's Content-Disposition as sent (rawFieldOf).
    const std::string& disposition() const { return m_disposition; }

    // True when the body ended inside the current part.
    bool truncated() const { return m_truncated; }

    // Reads what the body holds after the last part, so that the
    // connection can carry the next request.
    void drain()
    {
        char scrap[16384];
        while (m_source.read(scrap, sizeof(scrap)) || m_source.gcount() > 0)
        {
        }
    }

protected:
    int_type underflow() override
    {
        while (m_inPart)
        {
            const char* found = find(m_delimiter.data(), m_delimiter.size());
            if (found == (m_buffer.data() + m_begin))
            {
                m_begin += m_delimiter.size();
                m_inPart = false;
                break;
            }
            // Bytes that cannot begin a delimiter go out now.
            std::size_t ready = found ? static_cast<std::size_t>(found - (m_buffer.data() + m_begin))
                                      : (m_end - m_begin >= m_delimiter.size() ? m_end - m_begin - (m_delimiter.size() - 1) : 0);
            if (ready > 0)
            {
                char* start = (m_buffer.data() + m_begin);
                m_begin += ready;
                setg(start, start, start + ready);
                return traits_type::to_int_type(*start);
            }
            if (!fill())
            {
                m_truncated = true;
                m_inPart = false;
            }
        }
        setg(0, 0, 0);
        return traits_type::eof();
    }

private:
    static const std::size_t BLOCK = 256 * 1024;
    static const std::size_t MAX_HEADER_BYTES = 16 * 1024;

    void skipPart()
    {
        while (m_inPart)
        {
            setg(0, 0, 0);
            underflow();
        }
        if (m_truncated)
            throw Poco::IOException("upload body ended inside a part");
    }

    bool available(std::size_t count)
    {
        while (m_end - m_begin < count)
            if (!fill())
                return false;
        return true;
    }

    const char* find(const char* text, std::size_t length) const
    {
        return static_cast<const char*>(::memmem((m_buffer.data() + m_begin), m_end - m_begin, text, length));
    }

    // Moves the unread bytes to the front and reads more; false at the body's end.
    bool fill()
    {
        if (m_sourceEnded)
            return false;
        if (m_begin > 0)
        {
            std::memmove(m_buffer.data(), (m_buffer.data() + m_begin), m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_end == m_buffer.size())
            m_buffer.resize(m_buffer.size() * 2);
        m_source.read((m_buffer.data() + m_end), static_cast<std::streamsize>(m_buffer.size() - m_end));
        const std::streamsize got = m_source.gcount();
        if (got <= 0)
        {
            m_sourceEnded = true;
            return false;
        }
        m_end += static_cast<std::size_t>(got);
        return true;
    }

    std::istream& m_source;
    const std::string m_delimiter;
    std::vector<char> m_buffer;
    std::size_t m_begin;
    std::size_t m_end;
    bool m_sourceEnded;
    bool m_inPart;
    bool m_done;
    bool m_truncated;
    std::string m_disposition;
};

} // namespace Net
} // namespace Mavrin

#endif
