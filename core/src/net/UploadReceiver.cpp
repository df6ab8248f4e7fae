/*
 * Receives multipart uploads in two steps that must run in order. First, admit asks the plug-in
 * named in the path with a waited "START_UPLOAD" before any body byte is read, and fills an
 * Admission with the key, the answer, a copy of the request row and the allowed folder. Then serve
 * reads the body part by part from the connection. Each file part goes to StoringPartHandler,
 * which judges the sent name with judgeName, streams the bytes through a DurableFileWriter and
 * reports each stored file with a waited "FINISH_UPLOAD" built from the Admission. Refused names
 * are gathered into one plain-text answer; write failures and malformed bodies end the request
 * with a closed connection.
 */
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
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/PartHandler.h>

#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/System/PoManager.h"
#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/WriteLocks.h"
#include "net/AnswerWriter.h"
#include "util/DurableFileWriter.h"
#include "net/ErrnoStatus.h"
#include "net/FrontContext.h"
#include "net/MultipartReader.h"
#include "net/RequestBody.h"
#include "net/RequestContext.h"
#include "net/RequestMapper.h"

namespace Mavrin {
namespace Net {

using Mavrin::Data::Message;
using Mavrin::Util::DurableFileException;
using Mavrin::Util::DurableFileWriter;

namespace {

// Applied to the base name after the folder part is cut off, and passed to freeName, so clash
// names such as "stem (1).ext" keep to the same limit.
const std::size_t MAX_NAME_BYTES = 255;

// A sent name as it may be shown in a reason: control bytes and bytes that
// are not UTF-8 become "?".
std::string shownName(const std::string& name)
{
    std::string shown;
    // Walks one UTF-8 sequence at a time; an invalid sequence or a control byte becomes one "?"
    // and moves on a single byte, so "a\nb" shows as "a?b" and a lone 0xFF byte as "?".
    for (std::size_t i = 0; i < name.size();)
    {
        const std::size_t length = Mavrin::Util::utf8SequenceLength(name, i);
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (length == 0 || byte < 0x20 || byte == 0x7f)
        {
            shown += '?';
            ++i;
            continue;
        }
        shown.append(name, i, length);
        i += length;
    }
    return shown;
}

// The translated reason, the name put in for "%s".
std::string reasonFor(const char* english, const std::string& name)
{
    std::string text = Mavrin::PoManager()->getTranslation(english);
    const std::string::size_type mark = text.find("%s");
    // Only the first "%s" is filled; a translation without one is returned as is and the name is
    // not shown.
    if (mark != std::string::npos)
        text.replace(mark, 2, shownName(name));
    return text;
}


// A failed write of an uploaded file, with the status it is answered with.
class UploadFailure : public std::runtime_error
{
public:
    // The status is chosen where the failure happens: 413 for the size limit, otherwise what
    // statusForErrno gives for the errno. serve answers with it and closes the connection.
    UploadFailure(int status, const std::string& what) : std::runtime_error(what), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};


// Handles the file parts of one request: serve calls handlePart for each part with a filename
// parameter, and afterwards the counts and lists kept here decide the answer.
class StoringPartHandler : public Poco::Net::PartHandler
{
public:
    typedef std::function<void(const std::string& path, long long size)> StoredCallback;

    StoringPartHandler(const std::string& folder, long long maxBytes, const MultipartReader& reader, StoredCallback stored)
        : m_folder(folder), m_maxBytes(maxBytes), m_reader(reader), m_stored(stored), m_total(0), m_refused(0)
    {
    }

    void handlePart(const Poco::Net::MessageHeader&, std::istream& stream) override
    {
        // Read from the header as sent: a line feed in the name must not cut it short.
        const std::string sentName = MultipartReader::fileNameOf(m_reader.disposition());
        std::string name;
        // A refused name returns without reading the part's bytes and without ending the request,
        // so later parts are still stored; serve answers with the reasons only after the whole
        // body has been read.
        const UploadReceiver::NameVerdict verdict = UploadReceiver::judgeName(sentName, name);
        if (verdict != UploadReceiver::NAME_KEPT)
        {
            // An empty file input sends filename="" and no bytes: nothing to refuse.
            if (sentName.empty())
                return;
            ++m_refused;
            if (verdict == UploadReceiver::NAME_ALTERED)
                m_reasons.push_back(reasonFor("The name \"%s\" cannot be stored as sent: it holds a backslash, a "
                                              "control character or bytes that are not UTF-8.",
                                              sentName));
            else if (verdict == UploadReceiver::NAME_HIDDEN)
            {
                // Only hidden-name refusals are counted here; onlyHidden compares this count with
                // m_refused to choose 403 over 400.
                ++m_hidden;
                m_reasons.push_back(
                    reasonFor("The name \"%s\" begins with \".\": such names are hidden and cannot be uploaded.", sentName));
            }
            else if (verdict == UploadReceiver::NAME_TOO_LONG)
                m_reasons.push_back(
                    reasonFor("The name \"%s\" is too long: a name may be at most 255 bytes.", sentName));
            else
                m_reasons.push_back("A file name was refused: names must not be empty, \".\" or \"..\".");
            return;
        }

        std::unique_ptr<DurableFileWriter> file;
        try
        {
            // The writer is created in the allowed folder before any byte of the part is read; if
            // that fails, the errno's status is answered.
            file.reset(new DurableFileWriter(m_folder));
        }
        catch (const DurableFileException& failure)
        {
            throw UploadFailure(statusForErrno(failure.error()), std::string("upload open failed: ") + failure.message());
        }
        // 64 KiB at a time, so a part is never held in memory whole.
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
            // Checked before the chunk is written, so the crossing chunk is never stored. With
            // MaxUploadBytes 1000000 and two parts of 600000 bytes, the second part throws on the
            // chunk that takes the sum from 993216 to 1058752, after 393216 of its bytes were
            // written. A limit of 0 or less turns the check off.
            if (m_maxBytes > 0 && m_total > m_maxBytes)
                throw UploadFailure(413, "upload larger than MaxUploadBytes");
            if (const int error = file->write(buffer, static_cast<std::size_t>(got)))
                throw UploadFailure(statusForErrno(error), std::string("upload write failed: ") + std::strerror(error));
        }
        // A part also ends when the body does (client gone, short body).
        if (stream.bad() || m_reader.truncated())
            throw Poco::IOException("upload body ended inside a file");
        // Only a part read to its end is committed; the final name can differ from the kept one
        // after a clash, so it is read back from finalPath.
        if (const int error = file->commit(name, false))
            throw UploadFailure(statusForErrno(error), std::string("upload store failed: ") + std::strerror(error));
        const std::string stored = file->finalPath();
        try
        {
            // A failure here is swallowed, so the stored file is still reported and listed.
            Mavrin::Util::setCustomPermissions(stored, false);
        }
        catch (...)
        {
            // The file is stored; its mode stays as created.
        }
        // The callback sends FINISH_UPLOAD and waits for its delivery, so each file is reported
        // before the next part is read; the name kept for X-Stored-Name is the last part of the
        // final path.
        m_stored(stored, size);
        m_storedNames.push_back(stored.substr(stored.rfind('/') + 1));
    }

    // The names the files were stored under, a clash's " (1)" included.
    const std::vector<std::string>& storedNames() const { return m_storedNames; }

    int refused() const { return m_refused; }
    // Every refusal was of a hidden name.
    bool onlyHidden() const { return m_refused > 0 && m_hidden == m_refused; }
    // One line per refused name.
    std::string reasons() const
    {
        std::string text;
        // One reason per line, in the order the parts came.
        for (const std::string& reason : m_reasons)
            text += (text.empty() ? "" : "\n") + reason;
        return text;
    }

private:
    const std::string m_folder;
    const long long m_maxBytes;
    // handlePart reads the part's Content-Disposition and the truncation flag from this reader, so
    // the reader must outlive the handler.
    const MultipartReader& m_reader;
    StoredCallback m_stored;
    // Bytes of all file parts so far: the limit holds for the whole request, not for each file.
    long long m_total;
    int m_refused;
    int m_hidden = 0;
    std::vector<std::string> m_reasons;
    std::vector<std::string> m_storedNames;
};

// A name as a header may carry it: bytes but letters, digits and "-._~ ()" as %XX.
std::string headerEncoded(const std::string& name)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    // Each byte is encoded on its own with upper-case hex, so "photo (1).jpg" becomes
    // "photo%20(1).jpg" and the two bytes of "é" become "%C3%A9".
    for (char c : name)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
            u == '_' || u == '~' || u == '(' || u == ')')
        {
            encoded += c;
        }
        else
        {
            encoded += '%';
            encoded += hex[u >> 4];
            encoded += hex[u & 15];
        }
    }
    return encoded;
}

} // namespace

UploadReceiver::NameVerdict UploadReceiver::judgeName(const std::string& sentName, std::string& stored)
{
    // stored stays empty for every verdict but NAME_KEPT.
    stored.clear();
    for (std::size_t i = 0; i < sentName.size();)
    {
        const unsigned char byte = static_cast<unsigned char>(sentName[i]);
        // The whole sent name is scanned before its folder part is cut off, so a bad byte even in
        // a dropped folder name, as in "a\b/c.txt", makes it NAME_ALTERED.
        const std::size_t length = Mavrin::Util::utf8SequenceLength(sentName, i);
        // The path rule reads "\" as "/": such a name could be listed but never opened.
        if (length == 0 || byte < 0x20 || byte == 0x7f || byte == '\\')
            return NAME_ALTERED;
        i += length;
    }
    std::string name = sentName;
    // Only the text after the last "/" is kept: "photos/cat.jpg" is stored as "cat.jpg", and
    // "dir/" leaves an empty name.
    const std::string::size_type separator = name.find_last_of('/');
    if (separator != std::string::npos)
        name.erase(0, separator + 1);
    // Tested before the hidden rule, so ".." is NAME_UNUSABLE, not NAME_HIDDEN.
    if (name.empty() || name == "." || name == "..")
        return NAME_UNUSABLE;
    // Counted in bytes of the base name only: a 300-byte path whose last name has 20 bytes passes.
    if (name.size() > MAX_NAME_BYTES)
        return NAME_TOO_LONG;
    if (name[0] == '.')
        return NAME_HIDDEN;
    stored = name;
    return NAME_KEPT;
}

std::string UploadReceiver::candidateName(const std::string& name, int n)
{
    return DurableFileWriter::freeName(name, n, MAX_NAME_BYTES);
}

bool UploadReceiver::admit(FrontContext& context, const RequestContext& request, Admission& admission, Reply& refusal)
{
    // Nothing is asked; serve answers such a request with 411.
    if (!request.hasBody())
        return true;
    // Nothing of the body is read: the connection cannot carry another request.
    const auto refuse = [&refusal](Reply reply) {
        reply.close = true;
        refusal = std::move(reply);
        return false;
    };
    const RequestTarget& target = request.target;
    admission.key = request.key;
    // The request's key is the default. For an anonymous, same-site request whose query holds a
    // valid signed address, checkURLAuth may replace it with the guest's key.
    if (request.verdict == LoginGuard::ANONYMOUS && !request.crossSite)
    {
        const std::string guest = Mavrin::API::ProfileManager::verifyURLAuth(target.query);
        if (!guest.empty())
            context.logins.checkURLAuth(request.clientIP, guest, admission.key);
    }
    boost::shared_ptr<Message> check(new Message(target.plugin, "START_UPLOAD"));
    check->source = "SyncProxyService";
    check->setAuthKey(admission.key);
    request.fillRequestRow(check);
    // A copy taken before the run, so each later FINISH_UPLOAD carries the same request row as the
    // check.
    admission.requestRow = (*check)["HTTPRequest"];

    boost::shared_ptr<Message>& answer = admission.answer;
    // run waits for the answer. Any outcome but ANSWERED, or an answer that asks for
    // authentication, becomes the reply that AnswerWriter::outcome builds.
    const Exchange::Outcome outcome = context.run(check, answer);
    if (outcome != Exchange::ANSWERED || !AnswerWriter::responseField(answer, "AUTHENTICATION_REALM").empty())
        return refuse(AnswerWriter::outcome(request, outcome, answer));

    if (AnswerWriter::responseField(answer, "ALLOW") != "1")
    {
        // The plug-in's own page is the refusal body; an answer without raw data gives an empty
        // page.
        const std::string page = answer->getRawData() ? std::string(answer->getRawData(),
                                                                    static_cast<std::size_t>(answer->getRawDataLen()))
                                                      : std::string();
        std::string contentType = AnswerWriter::headerSafe(AnswerWriter::responseField(answer, "Content-Type"));
        if (contentType.empty())
            contentType = "text/html; charset=utf-8";
        // A refusal that names its own status (a folder name the rule refuses) keeps it.
        const int status = AnswerWriter::answerStatus(answer);
        // Only a 4xx status is kept: 409 stays 409, while 200 or 500 becomes 403.
        return refuse(AnswerWriter::text(status >= 400 && status < 500 ? status : 403, page, contentType));
    }
    std::string& folder = admission.folder;
    folder = AnswerWriter::responseField(answer, "DIRNAME");
    // Trailing slashes are cut but a lone "/" stays: "/data/up//" becomes "/data/up".
    while (folder.size() > 1 && folder[folder.size() - 1] == '/')
        folder.erase(folder.size() - 1);
    struct stat info;
    // The folder must pass the path rule and exist as a directory now; stat follows links, so a
    // link to a directory passes.
    if (folder.empty() || !Mavrin::Util::isAllowedPath(folder, true, true) || ::stat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return refuse(AnswerWriter::text(403, "The upload folder is not permitted."));
    // An upload carries no lock token: a folder another has locked takes no new files.
    if (Mavrin::Util::WriteLocks::lockedAgainst(folder, Mavrin::Util::WriteLocks::INTO,
                                                Mavrin::Util::WriteLocks::principalOf(*check)))
        return refuse(AnswerWriter::text(
            423, Mavrin::PoManager()->getTranslation("The folder is locked by another user; nothing was uploaded."),
            "text/plain; charset=utf-8"));
    return true;
}

Reply UploadReceiver::serve(FrontContext& context, const RequestContext& request, const Admission& admission,
                            BodyPipe& body)
{
    // Refusals read the unused body first, so that the client, still sending, reads the answer.
    const auto refuse = [&body](Reply reply) {
        // discardRest reads the rest of the body; when it cannot, the connection is closed
        // instead.
        if (!body.discardRest())
            reply.close = true;
        return reply;
    };
    if (!request.hasBody())
        return AnswerWriter::text(411, "An upload needs a Content-Length or chunked body.");
    const RequestTarget& target = request.target;
    const Mavrin::Data::AuthKey& key = admission.key;
    const boost::shared_ptr<Message>& answer = admission.answer;
    const std::string& folder = admission.folder;
    const Mavrin::Data::VariantRow& requestRow = admission.requestRow;
    // The success reply reuses the page, content type and status of the START_UPLOAD answer.
    const std::string page = answer->getRawData()
                                 ? std::string(answer->getRawData(), static_cast<std::size_t>(answer->getRawDataLen()))
                                 : std::string();
    std::string contentType = AnswerWriter::headerSafe(AnswerWriter::responseField(answer, "Content-Type"));
    if (contentType.empty())
        contentType = "text/html; charset=utf-8";

    // Passed on unchanged as SHARENAME in each report; empty when absent.
    const std::string shareName = RequestMapper::queryValue(target.query, "sharename");
    const std::string plugin = target.plugin;
    std::string boundary;
    try
    {
        // A malformed Content-Type throws and leaves the boundary empty, which is refused like a
        // missing one.
        boundary = Poco::Net::MediaType(request.header("content-type")).getParameter("boundary");
    }
    catch (const Poco::Exception&)
    {
    }
    if (boundary.empty() || boundary.size() > 200)
        return refuse(AnswerWriter::text(400, "The upload was incomplete or malformed."));
    std::istream source(&body);
    // The reader splits the body at the boundary; both the field reads below and the handler read
    // through it.
    MultipartReader reader(source, boundary);
    StoringPartHandler handler(folder, context.config.maxUploadBytes, reader,
                               [&](const std::string& path, long long size) {
                                   boost::shared_ptr<Message> finished(new Message(plugin, "FINISH_UPLOAD"));
                                   finished->source = "SyncProxyService";
                                   finished->setAuthKey(key);
                                   Mavrin::Data::VariantRow& row = (*finished)["HTTPRequest"];
                                   // Each report starts from the START_UPLOAD request row and adds
                                   // the stored path, size and share name. What the lambda
                                   // captures by reference lives until serve returns.
                                   row = requestRow;
                                   row["UPLOADFILEPATH"] = Mavrin::Data::VariantField(path);
                                   row["UPLOADFILESIZE"] = Mavrin::Data::VariantField(size);
                                   row["SHARENAME"] = Mavrin::Data::VariantField(shareName);
                                   // The report gets no reply; its delivery ends the exchange, after the
                                   // lane's turn, so the answer leaves once the stored file is recorded.
                                   boost::shared_ptr<Message> ignored;
                                   context.run(finished, ignored);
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
            Poco::Net::MessageHeader::splitParameters(reader.disposition(), disposition, parameters);
            // One istream serves every part; clear resets the end-of-file state the previous part
            // left, which would otherwise make this part read nothing.
            part.clear();
            // A filename parameter marks a file part even when empty; handlePart then skips it
            // silently.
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
            // The condition also takes the last short read, which fails but still sets gcount.
            while (part.read(scrap, sizeof(scrap)) || part.gcount() > 0)
                if ((length += part.gcount()) > 64 * 1024)
                    throw Poco::Net::HTMLFormException("Field value too long");
        }
        reader.drain();
    }
    catch (const UploadFailure& failure)
    {
        // Files stored by earlier parts stay on disk and have already been reported; only the
        // answer changes.
        Poco::Logger::get("HTTPFront").error(std::string("Upload into ") + folder + " failed: " + failure.what());
        const std::string text = failure.status() == 507   ? "Not enough space to store the upload."
                                 : failure.status() == 413 ? "The upload is larger than allowed."
                                                           : "The upload could not be stored.";
        Reply reply = AnswerWriter::text(failure.status(), text);
        // The body is left partly unread, so the connection cannot carry another request.
        reply.close = true;
        return reply;
    }
    catch (const Poco::Exception&)
    {
        // Covers the IOException for a body that ended inside a file and the form-field limits
        // above.
        Reply reply = AnswerWriter::text(400, "The upload was incomplete or malformed.");
        reply.close = true;
        return reply;
    }
    // Reached only after the body was read to its end, so the connection stays open; files with
    // kept names in the same request are already stored.
    if (handler.refused() > 0)
        return AnswerWriter::text(handler.onlyHidden() ? 403 : 400, handler.reasons(), "text/plain; charset=utf-8");
    Reply stored = AnswerWriter::text(AnswerWriter::answerStatus(answer), page, contentType);
    // The page tells the visitor under which name a file went in.
    if (handler.storedNames().size() == 1)
        stored.set("X-Stored-Name", headerEncoded(handler.storedNames().front()));
    return stored;
}

} // namespace Net
} // namespace Mavrin
