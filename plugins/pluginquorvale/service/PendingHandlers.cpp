// Operations whose work is not built yet: each is registered so the table
// keeps its full order, and answers nothing yet. Remove a body here when its
// real handler lands.
#include "service/QuorvalePlugin.h"

namespace Mavrin {
namespace Quorvale {

// No pre-cache job can exist before "startcaching" is built.
void QuorvalePlugin::stopCacheActivity(long) {}

void QuorvalePlugin::onClearCache(const void*, MessagePtr&) {}
void QuorvalePlugin::onStartCaching(const void*, MessagePtr&) {}
void QuorvalePlugin::onCancelCaching(const void*, MessagePtr&) {}
void QuorvalePlugin::onImagePreCache(const void*, MessagePtr&) {}
void QuorvalePlugin::onGetCachingStatus(const void*, MessagePtr&) {}
void QuorvalePlugin::onCancelSync(const void*, MessagePtr&) {}

void QuorvalePlugin::onGetShare(const void*, MessagePtr&) {}
void QuorvalePlugin::onSendFileComplete(const void*, MessagePtr&) {}
void QuorvalePlugin::onTimer(const void*, MessagePtr&) {}
void QuorvalePlugin::onStartUpload(const void*, MessagePtr&) {}
void QuorvalePlugin::onFinishUpload(const void*, MessagePtr&) {}
void QuorvalePlugin::onStartWebDAVReq(const void*, MessagePtr&) {}

void QuorvalePlugin::onGetGuestShares(const void*, MessagePtr&) {}
void QuorvalePlugin::onGetFileList(const void*, MessagePtr&) {}
void QuorvalePlugin::onGetDirectoryList(const void*, MessagePtr&) {}
void QuorvalePlugin::onGetFSThumbImage(const void*, MessagePtr&) {}
void QuorvalePlugin::onGetFile(const void*, MessagePtr&) {}
void QuorvalePlugin::onDownloadFile(const void*, MessagePtr&) {}
void QuorvalePlugin::onStartGuestUpload(const void*, MessagePtr&) {}
void QuorvalePlugin::onCreateFolder(const void*, MessagePtr&) {}
void QuorvalePlugin::onRenameFile(const void*, MessagePtr&) {}
void QuorvalePlugin::onDeleteFile(const void*, MessagePtr&) {}
void QuorvalePlugin::onCopyFile(const void*, MessagePtr&) {}
void QuorvalePlugin::onRenameOrMove(const void*, MessagePtr&) {}

} // namespace Quorvale
} // namespace Mavrin
