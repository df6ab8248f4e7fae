/*
 * Handles folder creation, existence checks, rename, rename-or-move and delete. Each handler takes
 * the write-lock principal from the message and hands runOperation a body. The body checks in a
 * fixed order: NUL bytes and name shape, the folder rule, existence, core-owned items, write
 * locks, and only then the filesystem change. Malformed or impossible input returns without
 * calling set, so the default failure goes out with no text, while a refusal carries a translated
 * reason. A created or renamed item gets custom permissions before success is set. Delete adds an
 * admit step that judges the client's host before the form is read.
 */
#include "ExplorerPlugin.h"

#include <Poco/File.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/IPAddress.h>

#include "HandlerSupport.h"
#include "Mavrin/API/ProfileManager.h"
#include "Mavrin/Util/FolderCopyActivity.h"
#include "Mavrin/Util/Util.h"

namespace Mavrin {
namespace Explorer {

using namespace Mavrin::Explorer::HandlerSupport;

namespace {

std::string folderOf(const std::string& requestPath)
{
    // The ending separator lets folder + name join as one path.
    return Mavrin::Util::addEndingSeparator(Mavrin::Util::translatePath(requestPath));
}

bool isAllowedFolder(const std::string& folder)
{
    // One rule covers every folder these handlers write into, so all destinations are judged
    // alike.
    return Mavrin::Util::isAllowedPath(folder, true, true);
}

} // namespace

void ExplorerPlugin::onCreateFolder(const void*, MessagePtr& message)
{
    const Steps steps{"createfolder", "onCreateFolder", true, FormFrom::Body, nullptr};
    // The body runs within runOperation, so the lambda's reference to principal stays valid.
    const std::string principal = Mavrin::Util::WriteLocks::principalOf(*message);
    runOperation(message, steps, [&principal](const Poco::Net::HTMLForm& form, Answer& result, Poco::LogStream&) {
        const std::string folder = folderOf(form.get("path"));
        const std::string name = form.get("name");
        // A NUL would cut the path short at the C layer, so such input ends with the default
        // failure.
        if (hasNulByte(folder) || !isNewName(name))
            return;
        const std::string refusal = tr("New directory creation is not permitted in this folder");
        if (!isAllowedFolder(folder))
        {
            result.set(false, refusal);
            return;
        }
        // A missing parent folder is not a refusal; it gets the default failure with no text.
        if (!Poco::File(folder).exists())
            return;
        const std::string target = folder + name;
        // entryExists uses lstat, so even a dangling link blocks the name.
        if (entryExists(target))
            return;
        Poco::File created(target);
        if (isCoreOwnedItem(target))
        {
            result.set(false, refusal);
            return;
        }
        std::string locked;
        // The not-yet-existing name is tested with ITEM reach; the handlers that change an
        // existing item test it with TREE.
        if (lockedAgainst(target, Mavrin::Util::WriteLocks::ITEM, principal, locked))
        {
            result.set(false, locked);
            return;
        }
        // Success is judged by exists() afterwards; a failure is only logged, and the default
        // answer goes out.
        created.createDirectories();
        if (created.exists())
        {
            Mavrin::Util::setCustomPermissions(target, true);
            result.set(true);
        }
        else
            logger().error("Failed creating Folder: " + folder + name);
    });
}

void ExplorerPlugin::onFileExists(const void*, MessagePtr& message)
{
    const Steps steps{"fileexists", "onFileExists", true, FormFrom::Body, nullptr};
    runOperation(message, steps, [](const Poco::Net::HTMLForm& form, Answer& result, Poco::LogStream&) {
        const std::string file = form.get("file");
        // The path is used as given. Poco's exists follows links, so a dangling link reads as "0"
        // here; a path with a NUL also reads as "0".
        const bool exists = !hasNulByte(file) && Poco::File(file).exists();
        result.set(true, exists ? "1" : "0");
    });
}

void ExplorerPlugin::onRenameFile(const void*, MessagePtr& message)
{
    const Steps steps{"renamefile", "onRenameFile", true, FormFrom::Body, nullptr};
    const std::string principal = Mavrin::Util::WriteLocks::principalOf(*message);
    runOperation(message, steps, [&principal](const Poco::Net::HTMLForm& form, Answer& result, Poco::LogStream&) {
        const std::string folder = folderOf(form.get("path"));
        const std::string name = form.get("name");
        if (hasNulByte(folder) || !isPathComponent(name))
            return;
        const std::string old = folder + name;
        const std::string newName = form.get("newname");
        // The new name is held to the stricter new-name test, the old one only to component shape.
        if (!isNewName(newName))
            return;
        const std::string refusal = tr("Rename is not permitted in this directory");
        if (!isAllowedFolder(folder))
        {
            result.set(false, refusal);
            return;
        }
        const std::string target = folder + newName;
        // A missing source or a target that is already taken gives the default failure with no
        // text.
        if (!entryExists(old) || entryExists(target))
            return;
        Poco::File item(old);
        if (isCoreOwnedItem(old) || isCoreOwnedItem(target))
        {
            result.set(false, refusal);
            return;
        }
        std::string locked;
        // The item being moved is tested with TREE reach, because its contents move with it; the
        // new name is tested with ITEM reach.
        if (lockedAgainst(old, Mavrin::Util::WriteLocks::TREE, principal, locked) ||
            lockedAgainst(target, Mavrin::Util::WriteLocks::ITEM, principal, locked))
        {
            result.set(false, locked);
            return;
        }
        // With OPT_FAIL_ON_OVERWRITE the rename throws if the target appeared after the check; the
        // guard catches it, so permissions and success are never set.
        item.renameTo(target, Poco::File::OPT_FAIL_ON_OVERWRITE);
        Mavrin::Util::setCustomPermissions(target, true);
        result.set(true);
    });
}

void ExplorerPlugin::onRenameOrMove(const void*, MessagePtr& message)
{
    const Steps steps{"renameormove", "onRenameOrMove", true, FormFrom::Body, nullptr};
    const std::string principal = Mavrin::Util::WriteLocks::principalOf(*message);
    runOperation(message, steps, [&principal](const Poco::Net::HTMLForm& form, Answer& result, Poco::LogStream&) {
        // Both values are full paths used without translatePath.
        const std::string from = form.get("fromname");
        const std::string to = form.get("toname");
        if (hasNulByte(from) || hasNulByte(to))
            return;
        std::string fromName, fromFolder, toName, toFolder;
        // splitFolder yields each path's last component and its parent, and both parents must pass
        // the folder rule, so a move may cross folders.
        Mavrin::Util::splitFolder(from, fromName, fromFolder);
        Mavrin::Util::splitFolder(to, toName, toFolder);
        const std::string refusal = tr("Rename or Move is not permitted in this directory");
        if (!isAllowedFolder(fromFolder) || !isAllowedFolder(toFolder))
        {
            result.set(false, refusal);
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
            result.set(false, refusal);
            return;
        }
        std::string locked;
        if (lockedAgainst(from, Mavrin::Util::WriteLocks::TREE, principal, locked) ||
            lockedAgainst(to, Mavrin::Util::WriteLocks::ITEM, principal, locked))
        {
            result.set(false, locked);
            return;
        }
        item.renameTo(to, Poco::File::OPT_FAIL_ON_OVERWRITE);
        Mavrin::Util::setCustomPermissions(to, true);
        result.set(true);
    });
}

void ExplorerPlugin::onDeleteFile(const void*, MessagePtr& message)
{
    // Judged before the form is read: a remote request is refused whatever it carries.
    auto fromAllowedHost = [this](MessagePtr& request, Poco::LogStream& ls) {
        Mavrin::Data::VariantRow& row = (*request)["HTTPRequest"];
        if (!row.hasField("HTTPHostIP"))
            return true;
        // A string that does not parse as an address throws here, outside the guard, and ends the
        // request without an answer.
        const Poco::Net::IPAddress host(row["HTTPHostIP"].getString());
        const bool local = host.isSiteLocal() || host.isLoopback();
        if (local || Mavrin::API::ProfileManager::allowRemoteAdmin())
            return true;
        ls.error() << "onDeleteFile" << "Delete Files Not Allowed from remote locations " << std::endl;
        answer(request, "deletefile", false,
               tr("Deletion is not permitted from remote locations and remote admin is not enabled"));
        return false;
    };
    const Steps steps{"deletefile", "onDeleteFile", true, FormFrom::Body, fromAllowedHost};
    const std::string principal = Mavrin::Util::WriteLocks::principalOf(*message);
    runOperation(message, steps, [&principal](const Poco::Net::HTMLForm& form, Answer& result, Poco::LogStream&) {
        const std::string folder = folderOf(form.get("path"));
        const std::string name = form.get("name");
        if (hasNulByte(folder) || !isPathComponent(name))
            return;
        const std::string refusal = tr("Deletion is not permitted in this directory");
        if (!isAllowedFolder(folder))
        {
            result.set(false, refusal);
            return;
        }
        const std::string target = folder + name;
        if (!entryExists(target))
            return;
        if (isCoreOwnedItem(target))
        {
            result.set(false, refusal);
            return;
        }
        std::string locked;
        if (lockedAgainst(target, Mavrin::Util::WriteLocks::TREE, principal, locked))
        {
            result.set(false, locked);
            return;
        }
        // The removal takes symbolic links away as links; what they lead to
        // stays. It walks without recursion: a tree may be of any depth.
        const int error = Mavrin::Util::removeFolderTree(target);
        // A nonzero code becomes a FileException; the guard logs it, and the default failure
        // answer is sent.
        if (error != 0)
            throw Poco::FileException("Cannot remove", target, error);
        result.set(true);
    });
}

} // namespace Explorer
} // namespace Mavrin
