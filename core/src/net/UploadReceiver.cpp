#include "net/UploadReceiver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Logger.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/UUIDGenerator.h>

#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/Util.h"
#include "net/AnswerWriter.h"
#include "net/DurableFileWriter.h"
#include "net/ErrnoStatus.h"
#include "net/FrontContext.h"
#include "net/FrontRequestHandler.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::Message;

namespace {

const std::size_t MAX_NAME_BYTES = 255;

// A failed write of an uploaded file, with the status it is answered with.
class UploadFailure : public std::runtime_error
{
public:
    UploadFailure(int status, const std::string& what) : std::runtime_error(what), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// The filename parameter as browsers send it. Old browsers send whole
// Windows paths with bare backslashes, so only \" is an escape here.
std::string fileNameOf(const std::string& disposition)
{
    std::string::size_type at = 0;
    while ((at = disposition.find("filename", at)) != std::string::npos)
    {
        const bool parameterStart = at == 0 || disposition[at - 1] == ';' || disposition[at - 1] == ' ';
        at += 8;
        std::string::size_type pos = disposition.find_first_not_of(' ', at);
        if (!parameterStart || pos == std::string::npos || disposition[pos] != '=')
            continue;
        pos = disposition.find_first_not_of(' ', pos + 1);
        if (pos == std::string::npos)
            return std::string();
        std::string name;
        if (disposition[pos] != '"')
        {
            const std::string::size_type end = disposition.find(';', pos);
            name = disposition.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            while (!name.empty() && name[name.size() - 1] == ' ')
                name.erase(name.size() - 1);
            return name;
        }
        for (++pos; pos < disposition.size() && disposition[pos] != '"'; ++pos)
        {
            if (disposition[pos] == '\\' && pos + 1 < disposition.size() && disposition[pos + 1] == '"')
                ++pos;
            name += disposition[pos];
        }
        return name;
    }
    return std::string();
}

// The parts of a multipart/form-data body, read from the request stream in
// large blocks: each part's content is served through this stream buffer up
// to the next delimiter ("\r\n--" boundary), found with memmem, so that a
// large file passes through in blocks instead of byte by byte.
class PartReader : public std::streambuf
{
public:
    PartReader(std::istream& source, const std::string& boundary)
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
        header.clear();
        std::istringstream headerStream(block + "\r\n");
        header.read(headerStream);
        m_inPart = true;
        return true;
    }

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
};

class StoringPartHandler : public Poco::Net::PartHandler
{
public:
    typedef std::function<void(const std::string& path, long long size)> StoredCallback;

    StoringPartHandler(const std::string& folder, long long maxBytes, const PartReader& reader, StoredCallback stored)
        : m_folder(folder), m_maxBytes(maxBytes), m_reader(reader), m_stored(stored), m_total(0), m_refused(0)
    {
    }

    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override
    {
        const std::string sentName = fileNameOf(header.get("Content-Disposition", ""));
        const std::string name = UploadReceiver::storedName(sentName);
        if (name.empty())
        {
            // An empty file input sends filename="" and no bytes: nothing to refuse.
            if (!sentName.empty())
                ++m_refused;
            return;
        }

        std::unique_ptr<DurableFileWriter> file;
        try
        {
            file.reset(new DurableFileWriter(m_folder));
        }
        catch (const DurableFileException& failure)
        {
            throw UploadFailure(statusForErrno(failure.error()), std::string("upload open failed: ") + failure.message());
        }
        char buffer[65536];
        long long size = 0;
        while (stream)
        {
            stream.read(buffer, sizeof(buffer));
            const std::streamsize got = stream.gcount();
            if (got <= 0)
                break;
            size += got;
            m_total += got;
            if (m_maxBytes > 0 && m_total > m_maxBytes)
                throw UploadFailure(413, "upload larger than MaxUploadBytes");
            if (const int error = file->write(buffer, static_cast<std::size_t>(got)))
                throw UploadFailure(statusForErrno(error), std::string("upload write failed: ") + std::strerror(error));
        }
        // A part also ends when the body does (client gone, short body).
        if (stream.bad() || m_reader.truncated())
            throw Poco::IOException("upload body ended inside a file");
        if (const int error = file->commit(name, false))
            throw UploadFailure(statusForErrno(error), std::string("upload store failed: ") + std::strerror(error));
        const std::string stored = file->finalPath();
        try
        {
            Mavrin::Util::setCustomPermissions(stored, false);
        }
        catch (...)
        {
            // The file is stored; its mode stays as created.
        }
        m_stored(stored, size);
    }

    int refused() const { return m_refused; }

private:
    const std::string m_folder;
    const long long m_maxBytes;
    const PartReader& m_reader;
    StoredCallback m_stored;
    long long m_total;
    int m_refused;
};

} // namespace

std::string UploadReceiver::storedName(const std::string& sentName)
{
    std::string clean;
    for (char c : sentName)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f)
            clean += c;
    }
    const std::string::size_type separator = clean.find_last_of("/\\");
    if (separator != std::string::npos)
        clean.erase(0, separator + 1);
    if (clean.empty() || clean == "." || clean == ".." || clean.size() > MAX_NAME_BYTES)
        return std::string();
    return clean;
}

std::string UploadReceiver::candidateName(const std::string& name, int n)
{
    return DurableFileWriter::freeName(name, n, MAX_NAME_BYTES);
}

void UploadReceiver::serve(FrontContext& context, Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response, const RequestTarget& target,
                           const Credentials& credentials, const Mavrin::Data::AuthKey& key, ResponseRecord& record)
{
    if (!FrontRequestHandler::hasBody(request))
    {
        AnswerWriter::sendText(context, response, 411, "An upload needs a Content-Length or chunked body.", record);
        return;
    }
    boost::shared_ptr<Message> check(new Message(target.plugin, "START_UPLOAD"));
    check->source = "SyncProxyService";
    check->setAuthKey(key);
    RequestMapper::fillRequestRow(check, request, target, credentials);
    const Mavrin::Data::VariantRow requestRow = (*check)["HTTPRequest"];

    boost::shared_ptr<Message> answer;
    const Exchange::Outcome outcome = context.run(check, answer);
    if (outcome != Exchange::ANSWERED)
    {
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::writeOutcome(context, request, response, outcome, answer, record);
        return;
    }
    if (!AnswerWriter::responseField(answer, "AUTHENTICATION_REALM").empty())
    {
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::writeAnswer(context, request, response, answer, record);
        return;
    }

    const std::string page = answer->getRawData()
                                 ? std::string(answer->getRawData(), static_cast<std::size_t>(answer->getRawDataLen()))
                                 : std::string();
    std::string contentType = AnswerWriter::headerSafe(AnswerWriter::responseField(answer, "Content-Type"));
    if (contentType.empty())
        contentType = "text/html; charset=utf-8";
    if (AnswerWriter::responseField(answer, "ALLOW") != "1")
    {
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::sendText(context, response, 403, page, record, contentType);
        return;
    }
    std::string folder = AnswerWriter::responseField(answer, "DIRNAME");
    while (folder.size() > 1 && folder[folder.size() - 1] == '/')
        folder.erase(folder.size() - 1);
    struct stat info;
    if (folder.empty() || !Mavrin::Util::isAllowedPath(folder, true, true) || ::stat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
    {
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::sendText(context, response, 403, "The upload folder is not permitted.", record);
        return;
    }

    const std::string shareName = RequestMapper::queryValue(target.query, "sharename");
    const std::string plugin = target.plugin;
    std::string boundary;
    try
    {
        boundary = Poco::Net::MediaType(request.getContentType()).getParameter("boundary");
    }
    catch (const Poco::Exception&)
    {
    }
    if (boundary.empty() || boundary.size() > 200)
    {
        FrontRequestHandler::discardBody(request, response);
        AnswerWriter::sendText(context, response, 400, "The upload was incomplete or malformed.", record);
        return;
    }
    PartReader reader(request.stream(), boundary);
    StoringPartHandler handler(folder, context.config.maxUploadBytes, reader,
                               [&](const std::string& path, long long size) {
                                   boost::shared_ptr<Message> finished(new Message(plugin, "FINISH_UPLOAD"));
                                   finished->source = "SyncProxyService";
                                   finished->setAuthKey(key);
                                   Mavrin::Data::VariantRow& row = (*finished)["HTTPRequest"];
                                   row = requestRow;
                                   row["UPLOADFILEPATH"] = Mavrin::Data::VariantField(path);
                                   row["UPLOADFILESIZE"] = Mavrin::Data::VariantField(size);
                                   row["SHARENAME"] = Mavrin::Data::VariantField(shareName);
                                   // A token of its own: nothing waits for a reply to the report.
                                   (*finished)["SyncProxyService"]["Token"] = Mavrin::Data::VariantField(
                                       Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
                                   Mavrin::Dispatcher()->postMessage(finished);
                               });
    try
    {
        std::istream part(&reader);
        Poco::Net::MessageHeader header;
        int fields = 0;
        while (reader.nextPart(header))
        {
            std::string disposition;
            Poco::Net::NameValueCollection parameters;
            Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition", ""), disposition, parameters);
            part.clear();
            if (parameters.has("filename"))
            {
                handler.handlePart(header, part);
                continue;
            }
            // Plain fields are not used; they are only bounded as a form's would be.
            if (++fields > 100)
                throw Poco::Net::HTMLFormException("Too many form fields");
            std::streamsize length = 0;
            char scrap[4096];
            while (part.read(scrap, sizeof(scrap)) || part.gcount() > 0)
                if ((length += part.gcount()) > 64 * 1024)
                    throw Poco::Net::HTMLFormException("Field value too long");
        }
        reader.drain();
    }
    catch (const UploadFailure& failure)
    {
        Poco::Logger::get("HTTPFront").error(std::string("Upload into ") + folder + " failed: " + failure.what());
        response.setKeepAlive(false);
        const std::string text = failure.status() == 507   ? "Not enough space to store the upload."
                                 : failure.status() == 413 ? "The upload is larger than allowed."
                                                           : "The upload could not be stored.";
        AnswerWriter::sendText(context, response, failure.status(), text, record);
        return;
    }
    catch (const Poco::Exception&)
    {
        response.setKeepAlive(false);
        AnswerWriter::sendText(context, response, 400, "The upload was incomplete or malformed.", record);
        return;
    }
    if (handler.refused() > 0)
    {
        AnswerWriter::sendText(context, response, 400,
                               "A file name was refused: names must not be empty, \".\" or \"..\".", record);
        return;
    }
    AnswerWriter::sendText(context, response, AnswerWriter::answerStatus(answer), page, record, contentType);
}

} // namespace Net
} // namespace Mavrin
