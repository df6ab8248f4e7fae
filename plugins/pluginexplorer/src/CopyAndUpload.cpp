#include "ExplorerPlugin.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>

#include "HandlerSupport.h"
#include "Mavrin/System/MessageDispatcher.h"
#include "Mavrin/Util/FolderCopyActivity.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/MessageUtil.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Explorer {

using Mavrin::Util::HTTP::getXMLResult;
using namespace Mavrin::Explorer::HandlerSupport;

void ExplorerPlugin::onCopyFile(const void*, MessagePtr& message)
{
    if (!passGate(message, "copyfile", true))
        return;
    if (copyJob && copyJob->activity().isRunning())
    {
        // One copy at a time; the running one is left alone.
        answer(message, "copyfile", false, "");
        return;
    }
    releaseCopyJob();

    Poco::LogStream ls(Poco::Logger::get("Explorer"), Poco::Message::PRIO_INFORMATION);
    Poco::Net::HTMLForm form;
    loadForm(form, bodyText(*message));
    std::string result = getXMLResult("copyfile", false, "");
    guarded(ls, "onCopyFile", [&]() {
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
            result = getXMLResult("copyfile", false, tr("Target location already exists. Delete Target first."));
            return;
        }
        if (!Mavrin::Util::isAllowedPath(destinationFolder, true, true) || isCoreOwnedItem(target))
        {
            result = getXMLResult("copyfile", false, tr("Copy into the destination directory is not permitted."));
            return;
        }
        // The job refuses such a source only once it runs, when the answer
        // has long been sent; a missing one is left to the folder test below.
        if (entryExists(source) && !isCopyableSource(source))
        {
            result = getXMLResult("copyfile", false, tr("Copy from this location is not permitted."));
            return;
        }
        // Judged by real paths: a sibling whose name merely begins like the
        // source is no part of it, a link into the source tree is.
        if (Poco::File(source).isDirectory() && resolvesWithin(destinationFolder, source))
        {
            result = getXMLResult("copyfile", false, tr("Copy into the destination directory will be recursive"));
            return;
        }
        Poco::File destinationItem(destination);
        if (Poco::File(folder).exists() && destinationItem.exists() && destinationItem.isDirectory())
        {
            // Kept before the start, so that a start the pool refuses leaves
            // a finished job for the next copy to free.
            copyJob = new Mavrin::Util::FolderCopyActivity(source, destination);
            copyJob->activity().start();
            result = getXMLResult("copyfile", true, "");
        }
    });
    sendSyncResponse(message, result);
}

void ExplorerPlugin::onCopyFileStatus(const void*, MessagePtr& message)
{
    if (!passGate(message, "copyfilestatus", false))
        return;
    const bool running = copyJob && copyJob->activity().isRunning();
    answer(message, "copyfilestatus", running, "");
}

void ExplorerPlugin::onUploadFile(const void*, MessagePtr& message)
{
    if (!passGate(message, "START_UPLOAD", true))
        return;
    Poco::Net::HTMLForm form;
    loadForm(form, queryText(*message));

    std::string text;
    std::string folder;
    bool allow = false;
    try
    {
        const std::string formed =
            Mavrin::Util::addEndingSeparator(Mavrin::Util::translatePath(form.get("path")));
        if (hasNulByte(formed))
            throw Poco::InvalidArgumentException("path");
        folder = formed;
        Poco::File directory(folder);
        if (directory.exists() && directory.isDirectory())
        {
            allow = Mavrin::Util::isAllowedPath(folder, true, true);
            text = allow ? "Upload Succeeded" : "Upload into this directory not permitted";
        }
        else
        {
            allow = false;
            text = "Upload into this directory not permitted";
        }
    }
    catch (...)
    {
        text = "Upload Failed: Bad Params";
        allow = false;
    }

    sendUploadAnswer(message, allow, text, folder);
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
