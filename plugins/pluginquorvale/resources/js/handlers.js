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
    if (file.storedName && file.storedName !== file.name) {
        progress.setStatus("Complete: stored as \"" + file.storedName + "\".");
    } else {
        progress.setStatus("Complete.");
    }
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
    var stats = this.getStats();
    // A refusal stays in the box until the visitor closes it (which refreshes the list).
    if (stats.upload_errors > 0 || stats.queue_errors > 0) {
        if (uploaded > 0) {
            setStatusLine(uploaded + (uploaded === 1 ? " File Uploaded" : " Files Uploaded") +
                ". Close the box to see them in the list.");
        }
        return;
    }
    if (uploaded > 0) {
        setStatusLine(uploaded + (uploaded === 1 ? " File Uploaded" : " Files Uploaded") + ", refreshing...");
        window.setTimeout(function () {
            window.location.reload();
        }, 800);
    }
}

/*
 * The upload box from the keyboard: opening it moves the focus to the file
 * chooser, Escape or "Close" closes it and gives the focus back to the
 * "Upload File" link. The list is refreshed on closing only when files
 * arrived, so that a refusal can be read for as long as the visitor likes.
 */
(function () {
    "use strict";
    function box() {
        return document.getElementById("swf_content");
    }
    function opener() {
        var link = document.getElementById("swfcontent_link");
        return link ? link.querySelector("a") : null;
    }
    function isOpen() {
        var layer = box();
        return !!layer && layer.style.display === "block";
    }
    function openBox() {
        var layer = box();
        var link = document.getElementById("swfcontent_link");
        if (!layer || !link) {
            return;
        }
        layer.style.display = "block";
        link.style.display = "none";
        var chooser = layer.querySelector(".upload_choose input") || document.getElementById("btnClose");
        if (chooser) {
            chooser.focus();
        }
    }
    function closeBox() {
        var layer = box();
        var link = document.getElementById("swfcontent_link");
        if (!layer || !link) {
            return;
        }
        layer.style.display = "none";
        link.style.display = "block";
        if (typeof swfu !== "undefined" && swfu && swfu.getStats().successful_uploads > 0) {
            window.location.reload();
            return;
        }
        var back = opener();
        if (back) {
            back.focus();
        }
    }
    function wire() {
        var link = opener();
        var close = document.getElementById("btnClose");
        if (!link || !box()) {
            return;
        }
        link.setAttribute("role", "button");
        link.setAttribute("aria-controls", "swf_content");
        link.addEventListener("click", function (event) {
            event.preventDefault();
            openBox();
        });
        if (close) {
            close.onclick = null;
            close.removeAttribute("onclick");
            close.addEventListener("click", closeBox);
        }
        document.addEventListener("keydown", function (event) {
            if ((event.key === "Escape" || event.key === "Esc") && isOpen()) {
                event.preventDefault();
                closeBox();
            }
        });
    }
    if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", wire);
    } else {
        wire();
    }
}());
