#include "ExplorerPlugin.h"

#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/IPAddress.h>

#include "HandlerSupport.h"
#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Util/HTTP.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Explorer {

using Mavrin::Util::HTTP::getXMLResult;
using namespace Mavrin::Explorer::HandlerSupport;

namespace {

std::string folderOf(const std::string& requestPath)
{
    return Mavrin::Util::addEndingSeparator(Mavrin::Util::translatePath(requestPath));
}

bool isAllowedFolder(const std::string& folder)
{
    return Mavrin::Util::isAllowedPath(folder, true, true);
}

} // namespace

void ExplorerPlugin::onCreateFolder(const void*, MessagePtr& message)
{
    if (!passGate(message, "createfolder", true))
        return;
    Poco::LogStream ls(Poco::Logger::get("Explorer"), Poco::Message::PRIO_INFORMATION);
    Poco::Net::HTMLForm form;
    loadForm(form, bodyText(*message));
    std::string result = getXMLResult("createfolder", false, "");
    guarded(ls, "onCreateFolder", [&]() {
        const std::string folder = folderOf(form.get("path"));
        const std::string name = form.get("name");
        if (hasNulByte(folder) || !isNewName(name))
            return;
        const std::string refusal = getXMLResult("createfolder", false,
                                                 tr("New directory creation is not permitted in this folder"));
        if (!isAllowedFolder(folder))
        {
            result = refusal;
            return;
        }
        if (!Poco::File(folder).exists())
            return;
        const std::string target = folder + name;
        if (entryExists(target))
            return;
        Poco::File created(target);
        if (isCoreOwnedItem(target))
        {
            result = refusal;
            return;
        }
        created.createDirectories();
        if (created.exists())
        {
            Mavrin::Util::setCustomPermissions(target, true);
            result = getXMLResult("createfolder", true, "");
        }
        else
            Poco::Logger::get("Explorer").error("Failed creating Folder: " + folder + name);
    });
    sendSyncResponse(message, result);
}

void ExplorerPlugin::onFileExists(const void*, MessagePtr& message)
{
    if (!passGate(message, "fileexists", true))
        return;
    Poco::LogStream ls(Poco::Logger::get("Explorer"), Poco::Message::PRIO_INFORMATION);
    Poco::Net::HTMLForm form;
    loadForm(form, bodyText(*message));
    std::string result = getXMLResult("fileexists", false, "");
    guarded(ls, "onFileExists", [&]() {
        const std::string file = form.get("file");
        const bool exists = !hasNulByte(file) && Poco::File(file).exists();
        result = getXMLResult("fileexists", true, exists ? "1" : "0");
    });
    sendSyncResponse(message, result);
}

void ExplorerPlugin::onRenameFile(const void*, MessagePtr& message)
{
    if (!passGate(message, "renamefile", true))
        return;
    Poco::LogStream ls(Poco::Logger::get("Explorer"), Poco::Message::PRIO_INFORMATION);
    Poco::Net::HTMLForm form;
    loadForm(form, bodyText(*message));
    std::string result = getXMLResult("renamefile", false, "");
    guarded(ls, "onRenameFile", [&]() {
        const std::string folder = folderOf(form.get("path"));
        const std::string name = form.get("name");
        if (hasNulByte(folder) || !isPathComponent(name))
            return;
        const std::string old = folder + name;
        const std::string newName = form.get("newname");
        if (!isNewName(newName))
            return;
        const std::string refusal =
            getXMLResult("renamefile", false, tr("Rename is not permitted in this directory"));
        if (!isAllowedFolder(folder))
        {
            result = refusal;
            return;
        }
        const std::string target = folder + newName;
        if (!entryExists(old) || entryExists(target))
            return;
        Poco::File item(old);
        if (isCoreOwnedItem(old) || isCoreOwnedItem(target))
        {
            result = refusal;
            return;
        }
        item.renameTo(target, Poco::File::OPT_FAIL_ON_OVERWRITE);
        Mavrin::Util::setCustomPermissions(target, true);
        result = getXMLResult("renamefile", true, "");
    });
    sendSyncResponse(message, result);
}

void ExplorerPlugin::onRenameOrMove(const void*, MessagePtr& message)
{
    if (!passGate(message, "renameormove", true))
        return;
    Poco::LogStream ls(Poco::Logger::get("Explorer"), Poco::Message::PRIO_INFORMATION);
    Poco::Net::HTMLForm form;
    loadForm(form, bodyText(*message));
    std::string result = getXMLResult("renameormove", false, "");
    guarded(ls, "onRenameOrMove", [&]() {
        const std::string from = form.get("fromname");
        const std::string to = form.get("toname");
        if (hasNulByte(from) || hasNulByte(to))
            return;
        std::string fromName, fromFolder, toName, toFolder;
        Mavrin::Util::splitFolder(from, fromName, fromFolder);
        Mavrin::Util::splitFolder(to, toName, toFolder);
        const std::string refusal =
            getXMLResult("renameormove", false, tr("Rename or Move is not permitted in this directory"));
        if (!isAllowedFolder(fromFolder) || !isAllowedFolder(toFolder))
        {
            result = refusal;
            return;
        }
        // "x/.." or "x/" would rename a folder other than the one the
        // permitted parent holds.
        if (!isPathComponent(fromName) || !isNewName(toName))
            return;
        if (!entryExists(from) || entryExists(to))
            return;
        Poco::File item(from);
        if (isCoreOwnedItem(from) || isCoreOwnedItem(to))
        {
            result = refusal;
            return;
        }
        item.renameTo(to, Poco::File::OPT_FAIL_ON_OVERWRITE);
        Mavrin::Util::setCustomPermissions(to, true);
        result = getXMLResult("renameormove", true, "");
    });
    sendSyncResponse(message, result);
}

void ExplorerPlugin::onDeleteFile(const void*, MessagePtr& message)
{
    if (!passGate(message, "deletefile", true))
        return;
    Poco::LogStream ls(Poco::Logger::get("Explorer"), Poco::Message::PRIO_INFORMATION);
    Mavrin::Data::VariantRow& request = (*message)["HTTPRequest"];
    if (request.hasField("HTTPHostIP"))
    {
        const Poco::Net::IPAddress host(request["HTTPHostIP"].getString());
        const bool local = host.isSiteLocal() || host.isLoopback();
        if (!local && !Mavrin::API::ProfileManager::allowRemoteAdmin())
        {
            ls.error() << "onDeleteFile" << "Delete Files Not Allowed from remote locations " << std::endl;
            sendSyncResponse(message,
                             getXMLResult("deletefile", false,
                                          tr("Deletion is not permitted from remote locations and remote admin is "
                                             "not enabled")));
            return;
        }
    }
    Poco::Net::HTMLForm form;
    loadForm(form, bodyText(*message));
    std::string result = getXMLResult("deletefile", false, "");
    guarded(ls, "onDeleteFile", [&]() {
        const std::string folder = folderOf(form.get("path"));
        const std::string name = form.get("name");
        if (hasNulByte(folder) || !isPathComponent(name))
            return;
        const std::string refusal =
            getXMLResult("deletefile", false, tr("Deletion is not permitted in this directory"));
        if (!isAllowedFolder(folder))
        {
            result = refusal;
            return;
        }
        const std::string target = folder + name;
        if (!entryExists(target))
            return;
        Poco::File item(target);
        if (isCoreOwnedItem(target))
        {
            result = refusal;
            return;
        }
        // The recursive removal takes symbolic links away as links; what
        // they lead to stays.
        item.remove(true);
        result = getXMLResult("deletefile", true, "");
    });
    sendSyncResponse(message, result);
}

} // namespace Explorer
} // namespace Mavrin
