/*
 * The upload client's handlers named in the page's settings: they draw each
 * file's progress into the progress area, keep the status line and the
 * "Cancel All Uploads" button up to date, and reload the folder page once
 * files have arrived so that they show in the list.
 */
function setCancelButton(client, enabled) {
    "use strict";
    var button = document.getElementById(client.customSettings.cancelButtonId);
    if (button) {
        button.disabled = !enabled;
    }
}

function setStatusLine(text) {
    "use strict";
    var line = document.getElementById("divStatus");
    if (line) {
        line.textContent = text;
    }
}

function fileQueued(file) {
    "use strict";
    var progress = new FileProgress(file, this.customSettings.progressTarget);
    progress.setStatus("Pending...");
    progress.toggleCancel(true, this);
}

function fileQueueError(file, errorCode, message) {
    "use strict";
    var progress = new FileProgress(file, this.customSettings.progressTarget);
    progress.setError();
    progress.toggleCancel(false);
    progress.setStatus(errorCode === SWFUpload.QUEUE_ERROR.ZERO_BYTE_FILE ? "Cannot upload an empty file." : message);
}

function fileDialogComplete(selected, queued) {
    "use strict";
    if (queued > 0) {
        setCancelButton(this, true);
        this.startUpload();
    }
}

function uploadStart(file) {
    "use strict";
    var progress = new FileProgress(file, this.customSettings.progressTarget);
    progress.setStatus("Uploading...");
    progress.toggleCancel(true, this);
    return true;
}

function uploadProgress(file, bytesLoaded, bytesTotal) {
    "use strict";
    var percent = bytesTotal > 0 ? Math.ceil((bytesLoaded / bytesTotal) * 100) : 0;
    var progress = new FileProgress(file, this.customSettings.progressTarget);
    progress.setProgress(percent);
    progress.setStatus("Uploading... " + percent + "%");
}

function uploadSuccess(file) {
    "use strict";
    var progress = new FileProgress(file, this.customSettings.progressTarget);
    progress.setComplete();
    progress.setStatus("Complete.");
    progress.toggleCancel(false);
}

function uploadError(file, errorCode, message, reason) {
    "use strict";
    var progress = new FileProgress(file, this.customSettings.progressTarget);
    progress.toggleCancel(false);
    if (errorCode === SWFUpload.UPLOAD_ERROR.FILE_CANCELLED || errorCode === SWFUpload.UPLOAD_ERROR.UPLOAD_STOPPED) {
        progress.setCancelled();
        progress.setStatus("Cancelled");
        return;
    }
    progress.setError();
    if (errorCode === SWFUpload.UPLOAD_ERROR.HTTP_ERROR && reason) {
        progress.setStatus(reason);
    } else if (errorCode === SWFUpload.UPLOAD_ERROR.HTTP_ERROR && message === "403") {
        progress.setStatus("Upload refused.");
    } else if (errorCode === SWFUpload.UPLOAD_ERROR.HTTP_ERROR && message === "413") {
        progress.setStatus("The file is too large.");
    } else {
        progress.setStatus("Upload failed (" + message + ").");
    }
}

function uploadComplete() {
    "use strict";
    var uploaded = this.getStats().successful_uploads;
    setStatusLine(uploaded + (uploaded === 1 ? " File Uploaded" : " Files Uploaded"));
}

function queueComplete(uploaded) {
    "use strict";
    setCancelButton(this, false);
    if (uploaded > 0) {
        setStatusLine(uploaded + (uploaded === 1 ? " File Uploaded" : " Files Uploaded") + ", refreshing...");
        window.setTimeout(function () {
            window.location.reload();
        }, 800);
    }
}
