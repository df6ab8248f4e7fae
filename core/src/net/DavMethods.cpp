// The WebDAV methods that change or answer about one resource: OPTIONS,
// MKCOL, PUT, DELETE, COPY and MOVE (with the Destination they name).
#include "net/DavHandlerParts.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include <Poco/String.h>

#include "Mavrin/Util/Util.h"
#include "Mavrin/Util/XmlText.h"
#include "net/CrossSite.h"
#include "net/DavProperties.h"
#include "util/FileTree.h"
#include "util/DurableFileWriter.h"
#include "net/FrontContext.h"
#include "net/RequestMapper.h"
#include "util/ETag.h"

namespace Mavrin {
namespace Net {
namespace Dav {

using Mavrin::Data::Message;
using Mavrin::Util::DurableFileException;
using Mavrin::Util::DurableFileWriter;
namespace FileTree = Mavrin::Util::FileTree;

namespace {

// Host names compare case-blind; a Destination without a port names the host
// alone, and a Host without one is port 80.
bool sameHost(const std::string& destination, const std::string& host)
{
    Authority named;
    Authority own;
    if (!parseAuthority(destination, named) || !parseAuthority(host, own) || named.host != own.host)
        return false;
    // A Destination without a port matches whatever port the Host has; a Host without a port is
    // compared as "80". So Destination "h:80" with Host "h" matches, while "h:8080" with Host "h"
    // does not.
    return named.port.empty() || named.port == (own.port.empty() ? std::string("80") : own.port);
}

Reply multistatusOfFailures(const Job& job, const std::vector<FileTree::Failure>& failures)
{
    std::string out = MULTISTATUS_OPEN;
    for (const FileTree::Failure& failure : failures)
    {
        // ENOENT is reported as 404 here, instead of the 409 that treeStatus gives a missing path.
        // Each href is the failed native path mapped under the request's href, then
        // percent-encoded and XML-escaped.
        const int status = failure.error == ENOENT ? 404 : treeStatus(failure.error);
        out += "<D:response><D:href>" + Mavrin::Util::xmlEscape(encoded(hrefOfPath(job.path, job.href, failure.path))) +
               "</D:href><D:status>HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
               "</D:status></D:response>";
    }
    out += MULTISTATUS_CLOSE;
    return xml(207, out);
}

Reply copyOrMove(Job& job, bool move)
{
    // An absent Depth means infinity. COPY also accepts 0, but MOVE accepts only infinity, so MOVE
    // with Depth 0 gets a 400.
    const std::string depth = Poco::toLower(header(job.request, "depth"));
    bool infinite = true;
    if (depth == "0" && !move)
        infinite = false;
    else if (!depth.empty() && depth != "infinity")
        return text(400, move ? "A move takes the whole folder.\n" : "Depth must be 0 or infinity.\n");
    const std::string overwriteText = header(job.request, "overwrite");
    if (!overwriteText.empty() && overwriteText != "T" && overwriteText != "F")
        return text(400, "Overwrite must be T or F.\n");
    // An absent Overwrite counts as T.
    const bool overwrite = overwriteText != "F";
    struct stat info;
    // lstat is used, so a symbolic link at the source exists in its own right.
    if (::lstat(job.path.c_str(), &info) != 0)
        return text(404);
    const std::string& target = job.destination;
    // Refuses copying onto itself or into itself; a move is also refused into a folder above the
    // source. Moving /s/a/b to /s/a gives 403.
    if (target == job.path || DavLocks::inside(target, job.path, false) ||
        (move && DavLocks::inside(job.path, target, false)))
        return text(403, "The destination lies in the source or above it.\n");
    struct stat parentInfo;
    // stat follows links here, so a link to a folder serves as the destination's parent.
    if (::stat(parentOf(target).c_str(), &parentInfo) != 0 || !S_ISDIR(parentInfo.st_mode))
        return text(409, "The destination's folder does not exist.\n");
    struct stat targetInfo;
    const bool exists = ::lstat(target.c_str(), &targetInfo) == 0;
    if (exists && !overwrite)
        return text(412, "The destination exists.\n");
    std::string blocked;
    // A move takes the source out of its folder along with everything below it, so its locks are
    // checked as well. A blocked destination is answered with the destination's href, not with the
    // blocking lock's root.
    if (move && !mayChange(job, job.path, true, true, blocked))
        return locked(hrefOfPath(job.path, job.href, blocked));
    if (!mayChange(job, target, true, true, blocked))
        return locked(job.destinationHref);
    DavProperties& properties = DavProperties::instance();
    // A copy replaces the destination itself, once it is whole.
    if (exists && move)
    {
        // Only a move clears an existing destination beforehand, together with its dead properties
        // and locks. If that fails, the first failure's status is answered and the source is left
        // as it was.
        std::vector<FileTree::Failure> failures;
        if (!FileTree::removeTree(target, failures))
            return text(treeStatus(failures.front().error), "The destination could not be replaced.\n");
        properties.removeTree(target);
        DavLocks::instance().removeTree(target);
    }
    const int error =
        move ? FileTree::moveTree(job.path, target) : FileTree::copyTree(job.path, target, infinite, exists);
    if (error != 0)
    {
        logger().warning(job.request.method + " " + job.path + " to " + target + ": " + std::strerror(error));
        return text(treeStatus(error), move ? "The move failed.\n" : "The copy failed.\n");
    }
    if (move)
    {
        // After the move, properties follow the tree to the target, and locks rooted at the old
        // paths are dropped.
        properties.moveTree(job.path, target);
        DavLocks::instance().removeTree(job.path);
    }
    else
    {
        // Locks at a replaced destination go only after the copy succeeded; properties are copied
        // to the same depth as the files.
        if (exists)
            DavLocks::instance().removeTree(target);
        properties.copyTree(job.path, target, infinite);
    }
    // 204 answers a replaced destination, 201 a new one.
    return text(exists ? 204 : 201, "");
}

} // namespace

// The DAV header value "1, 2" advertises locking support alongside the basic methods.
Reply options(Job&)
{
    Reply response = text(200, "");
    response.set("DAV", "1, 2");
    response.set("MS-Author-Via", "DAV");
    response.set("Allow", "OPTIONS, GET, HEAD, POST, PUT, DELETE, PROPFIND, PROPPATCH, MKCOL, COPY, MOVE, LOCK, UNLOCK");
    return response;
}

Reply mkcol(Job& job)
{
    if (!conditionsHold(job))
        return text(412);
    // Any body at all is refused, whatever its type.
    if (job.body.present())
        return text(415, "A folder is made without a body.\n");
    struct stat info;
    // lstat is used, so even a dangling link makes the address taken.
    if (::lstat(job.path.c_str(), &info) == 0)
        return text(405, "The address exists.\n");
    std::string blocked;
    // Making a folder adds a new entry to its parent but changes nothing below it, hence
    // membership true and tree false.
    if (!mayChange(job, job.path, true, false, blocked))
        return locked(job.href);
    // The 0775 mode is still reduced by the process umask. An EEXIST arising after the lstat above
    // is still answered 405.
    if (::mkdir(job.path.c_str(), 0775) != 0)
    {
        const int error = errno;
        return text(error == EEXIST ? 405 : treeStatus(error), "The folder could not be made.\n");
    }
    return text(201, "");
}

// The body goes to a hidden exclusive file in the target's folder, synced and
// then renamed over the target: a broken or failed upload leaves nothing.
Reply put(Job& job)
{
    if (!conditionsHold(job))
        return text(412);
    struct stat info;
    // stat follows links, so a link to a folder is also refused. Overwriting a file that exists
    // does not change its folder's membership, so membership is passed as !existed.
    const bool existed = ::stat(job.path.c_str(), &info) == 0;
    if (existed && S_ISDIR(info.st_mode))
        return text(405, "A folder cannot take a body.\n");
    std::string blocked;
    if (!mayChange(job, job.path, !existed, false, blocked))
        return locked(job.href);
    const std::string folder = parentOf(job.path);
    struct stat folderInfo;
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return text(409, "The folder does not exist.\n");
    // A limit of 0 or less means no limit. Only a declared length can be refused here; a body of
    // unknown length is checked while it streams.
    const long long limit = job.context.config.maxUploadBytes;
    if (limit > 0 && job.body.length() > limit)
        return text(413);
    std::unique_ptr<DurableFileWriter> writer;
    try
    {
        // The temporary file is made in the target's own folder, so that the commit can rename it
        // into place.
        writer.reset(new DurableFileWriter(folder));
    }
    catch (const DurableFileException& e)
    {
        logger().warning("PUT " + job.path + ": " + e.displayText());
        return text(statusForErrno(e.error()), "The file could not be written.\n");
    }
    job.bodyRead = true;
    // The body is copied in 256 KiB pieces, and a running total is kept.
    const std::size_t chunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    long long total = 0;
    int status = 0;
    int error = 0;
    while (job.body.present())
    {
        const long got = job.body.read(buffer.get(), chunk);
        // A read of 0 ends the body, a negative read means it broke off (400), and going past the
        // limit gives 413 even when no length was declared.
        if (got == 0)
            break;
        if (got < 0)
        {
            status = 400;
            break;
        }
        total += got;
        if (limit > 0 && total > limit)
        {
            status = 413;
            break;
        }
        error = writer->write(buffer.get(), static_cast<std::size_t>(got));
        if (error != 0)
            break;
    }
    // When a length was declared, the bytes received must match it exactly: a declared 1000
    // followed by 600 bytes and then end gives 400.
    if (status == 0 && error == 0 && job.body.length() >= 0 && total != job.body.length())
        status = 400;
    if (status == 0 && error == 0)
        error = writer->commit(lastName(job.path), true);
    if (status != 0 || error != 0)
    {
        writer.reset(); // the temporary goes with it
        if (error != 0)
            logger().warning("PUT " + job.path + ": " + std::strerror(error));
        Reply response = text(status ? status : statusForErrno(error), "The file could not be stored.\n");
        // The connection is closed, since part of the body may still be unread.
        response.close = true;
        return response;
    }
    Reply response = text(existed ? 204 : 201, "");
    // The ETag comes from a fresh stat of the stored file; when that stat fails, no ETag is sent.
    if (::stat(job.path.c_str(), &info) == 0)
        response.set("ETag", Mavrin::Util::strongETag(info));
    return response;
}

Reply remove(Job& job)
{
    if (!conditionsHold(job))
        return text(412);
    const std::string depth = Poco::toLower(header(job.request, "depth"));
    // DELETE accepts only Depth infinity or no Depth at all.
    if (!depth.empty() && depth != "infinity")
        return text(400, "A folder is deleted with all its members.\n");
    struct stat info;
    if (::lstat(job.path.c_str(), &info) != 0)
        return text(404);
    std::string blocked;
    if (!mayChange(job, job.path, true, true, blocked))
        return locked(hrefOfPath(job.path, job.href, blocked));
    std::vector<FileTree::Failure> failures;
    const bool all = FileTree::removeTree(job.path, failures);
    // Properties and locks are dropped only when everything was removed; after a partial failure
    // they stay.
    if (all)
    {
        DavProperties::instance().removeTree(job.path);
        DavLocks::instance().removeTree(job.path);
        return text(204, "");
    }
    // A single failure on the requested path itself gets a plain status; any other failures are
    // listed in a 207 multistatus.
    if (failures.size() == 1 && failures.front().path == job.path)
        return text(treeStatus(failures.front().error), "The item could not be deleted.\n");
    return multistatusOfFailures(job, failures);
}

Reply copy(Job& job)
{
    if (!conditionsHold(job))
        return text(412);
    return copyOrMove(job, false);
}

Reply move(Job& job)
{
    if (!conditionsHold(job))
        return text(412);
    return copyOrMove(job, true);
}

bool resolveDestination(Job& job, Reply& refusal)
{
    const DavRequest& request = job.request;
    const auto refuse = [&refusal](const Reply& reply) {
        refusal = reply;
        return false;
    };
    if (!hasHeader(request, "destination"))
        return refuse(text(400, "COPY and MOVE need a Destination.\n"));
    std::string host;
    std::string path;
    if (!addressPath(header(request, "destination"), host, path))
        return refuse(text(400, "The Destination is not an address.\n"));
    // An empty host means the Destination was a bare path; a different host is answered with 502.
    if (!host.empty() && !sameHost(host, header(request, "host")))
        return refuse(text(502, "The Destination belongs to another server.\n"));
    // The destination must lie under the same plug-in's prefix. With plugin "files",
    // "/app/files/share/x/y" gives the operation "share/x/y".
    const std::string prefix = "/app/" + request.target.plugin + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return refuse(text(502, "The Destination is not a share address of this server.\n"));
    const std::string operation = path.substr(prefix.size());
    // Any "..", even inside a name such as "a..b", is refused.
    if (!RequestMapper::isShareAddress(operation) || operation.find("..") != std::string::npos)
        return refuse(text(403));
    std::string share;
    std::string rest;
    splitShareOperation(operation, share, rest);
    if (hasHiddenPart(rest))
        return refuse(text(403, HIDDEN_NAME));
    if (isShareRoot(operation))
        return refuse(text(403, "The share's folder cannot be replaced.\n"));
    if (isTooLongName(lastName(rest)))
        return refuse(text(400, LONG_NAME));
    if (!isAcceptedName(lastName(rest)))
        return refuse(refusedName());
    // The destination is judged like a request of its own.
    boost::shared_ptr<Message> check(new Message(*request.check));
    check->operation = operation;
    Mavrin::Data::VariantRow& row = (*check)["HTTPRequest"];
    row["HTTPFullURL"] = Mavrin::Data::VariantField(path);
    row["WEBDAV_OPERATION"] = Mavrin::Data::VariantField(request.method);
    row.fields().erase("DESTINATION");
    const Verdict verdict = ask(job.context, check);
    if (unanswered(request, verdict, refusal))
        return false;
    // The verdict must allow writing, name a native path, and that path must pass isAllowedPath.
    if (!verdict.allowWrite || verdict.path.empty() || !Mavrin::Util::isAllowedPath(verdict.path, true, true))
        return refuse(text(403));
    job.destination = verdict.path;
    // destinationHref holds the decoded Destination path, passed through trimmed.
    job.destinationHref = trimmed(path);
    return true;
}

} // namespace Dav
} // namespace Net
} // namespace Mavrin
