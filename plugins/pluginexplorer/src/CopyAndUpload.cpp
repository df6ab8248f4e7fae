#include "ExplorerPlugin.h"

#include <cerrno>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>

#include "HandlerSupport.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/FolderCopyActivity.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Explorer {

using namespace Mavrin::Explorer::HandlerSupport;

namespace {

// Why the last copy failed, in the current language.
std::string copyFailureReason(int error)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return tr("The copy failed: there is not enough space at the destination.");
    return tr("The copy failed.");
}

} // namespace

void ExplorerPlugin::onCopyFile(const void*, MessagePtr& message)
{
    auto noJobRunning = [this](MessagePtr& request, Poco::LogStream&) {
        if (copyJob && copyJob->activity().isRunning())
        {
            // One copy at a time; the running one is left alone.
            answer(request, "copyfile", false, "");
            return false;
        }
        releaseCopyJob();
        return true;
    };
    const Steps steps{"copyfile", "onCopyFile", true, FormFrom::Body, noJobRunning};
    const std::string principal = Mavrin::Util::WriteLocks::principalOf(*message);
    runOperation(message, steps, [this, &principal](const Poco::Net::HTMLForm& form, Answer& result,
                                                    Poco::LogStream& ls) {
        const std::string folder =
            Mavrin::Util::addEndingSeparator(Mavrin::Util::translatePath(form.get("path")));
        const std::string name = form.get("name");
        if (!isPathComponent(name))
            return;
        const std::string source = folder + name;
        const std::string destination = Mavrin::Util::translatePath(form.get("copyto"));
        const std::string destinationFolder = Mavrin::Util::addEndingSeparator(destination);
        if (hasNulByte(folder) || hasNulByte(destinationFolder))
            return;
        ls.trace() << "Copy file: " << source << " to " << destinationFolder << name << std::endl;

        const std::string target = destinationFolder + name;
        if (entryExists(target))
        {
            result.set(false, tr("Target location already exists. Delete Target first."));
            return;
        }
        if (!Mavrin::Util::isAllowedPath(destinationFolder, true, true) || isCoreOwnedItem(target))
        {
            result.set(false, tr("Copy into the destination directory is not permitted."));
            return;
        }
        // The job refuses such a source only once it runs, when the answer
        // has long been sent; a missing one is left to the folder test below.
        if (entryExists(source) && !isCopyableSource(source))
        {
            result.set(false, tr("Copy from this location is not permitted."));
            return;
        }
        // Judged by real paths: a sibling whose name merely begins like the
        // source is no part of it, a link into the source tree is.
        if (Poco::File(source).isDirectory() && resolvesWithin(destinationFolder, source))
        {
            result.set(false, tr("Copy into the destination directory will be recursive"));
            return;
        }
        std::string locked;
        if (lockedAgainst(target, Mavrin::Util::WriteLocks::TREE, principal, locked))
        {
            result.set(false, locked);
            return;
        }
        Poco::File destinationItem(destination);
        if (Poco::File(folder).exists() && destinationItem.exists() && destinationItem.isDirectory())
        {
            // Kept before the start, so that a start the pool refuses leaves
            // a finished job for the next copy to free.
            copyJob.reset(new Mavrin::Util::FolderCopyActivity(source, destination));
            copyJob->activity().start();
            result.set(true);
        }
    });
}

void ExplorerPlugin::onCopyFileStatus(const void*, MessagePtr& message)
{
    const Steps steps{"copyfilestatus", "onCopyFileStatus", false, FormFrom::Nothing, nullptr};
    runOperation(message, steps, [this](const Poco::Net::HTMLForm&, Answer& result, Poco::LogStream&) {
        if (copyJob && copyJob->activity().isRunning())
            result.set(true);
        else if (copyJob && copyJob->failed())
            result.set(false, copyFailureReason(copyJob->error()));
        else
            result.set(false);
    });
}

void ExplorerPlugin::onUploadFile(const void*, MessagePtr& message)
{
    const Steps steps{"START_UPLOAD", "onUploadFile", true, FormFrom::Query, nullptr};
    runOperation(message, steps, [](const Poco::Net::HTMLForm& form, Answer& result, Poco::LogStream&) {
        // Every failure here is the caller's: it is answered, never logged.
        // A folder judged before the failure is still named in the answer.
        std::string folder;
        try
        {
            const std::string formed =
                Mavrin::Util::addEndingSeparator(Mavrin::Util::translatePath(form.get("path")));
            if (hasNulByte(formed))
                throw Poco::InvalidArgumentException("path");
            folder = formed;
            Poco::File directory(folder);
            const bool allow =
                directory.exists() && directory.isDirectory() && Mavrin::Util::isAllowedPath(folder, true, true);
            result = Answer::uploadCheck(allow, allow ? "Upload Succeeded" : "Upload into this directory not permitted",
                                         folder);
        }
        catch (...)
        {
            result = Answer::uploadCheck(false, "Upload Failed: Bad Params", folder);
        }
    });
}

void ExplorerPlugin::sendUploadAnswer(MessagePtr& message, bool allow, const std::string& text,
                                      const std::string& folder)
{
    MessagePtr reply = Mavrin::Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(text.data(), text.size());
    reply->source = pluginName;
    (*reply)["SyncProxyService"]["Token"] = (*message)["SyncProxyService"]["Token"];
    (*reply)["HTTPResponse"]["ALLOW"] = Mavrin::Data::VariantField(allow ? 1 : 0);
    (*reply)["HTTPResponse"]["DIRNAME"] = Mavrin::Data::VariantField(folder);
    Mavrin::Util::MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
    dispatcher->postMessage(reply);
}

} // namespace Explorer
} // namespace Mavrin
