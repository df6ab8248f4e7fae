/*
 * The upload client of the share pages. It keeps the settings and the
 * handler calls of the SWFUpload interface that the pages are written for,
 * and does the work with a file input and XMLHttpRequest: the button place
 * gets an "Upload" button that opens the file chooser, every chosen file is
 * queued, and the queue is sent one file at a time as multipart/form-data to
 * upload_url.
 */
var SWFUpload = (function () {
    "use strict";

    function SWFUpload(settings) {
        this.settings = settings || {};
        this.customSettings = this.settings.custom_settings || {};
        this.queue = [];
        this.files = {};
        this.current = null;
        this.request = null;
        this.nextIndex = 0;
        this.stats = {
            in_progress: 0, files_queued: 0, successful_uploads: 0,
            upload_errors: 0, upload_cancelled: 0, queue_errors: 0
        };
        this.makeButton();
    }

    SWFUpload.FILE_STATUS = { QUEUED: -1, IN_PROGRESS: -2, ERROR: -3, COMPLETE: -4, CANCELLED: -5 };
    SWFUpload.QUEUE_ERROR = { QUEUE_LIMIT_EXCEEDED: -100, FILE_EXCEEDS_SIZE_LIMIT: -110, ZERO_BYTE_FILE: -120 };
    SWFUpload.UPLOAD_ERROR = { HTTP_ERROR: -200, IO_ERROR: -220, FILE_CANCELLED: -280, UPLOAD_STOPPED: -290 };

    SWFUpload.prototype.call = function (name, args) {
        var handler = this.settings[name];
        if (typeof handler === "function") {
            return handler.apply(this, args || []);
        }
        return undefined;
    };

    // Pages without an upload box have no button place: nothing to do there.
    SWFUpload.prototype.makeButton = function () {
        var place = document.getElementById(this.settings.button_placeholder_id);
        if (!place || !window.XMLHttpRequest || !window.FormData) {
            return;
        }
        var self = this;
        var label = document.createElement("label");
        label.className = "upload_choose";
        label.appendChild(document.createTextNode("Upload"));
        var input = document.createElement("input");
        input.type = "file";
        input.multiple = true;
        input.onchange = function () {
            self.select(input.files);
            input.value = "";
        };
        label.appendChild(input);
        place.parentNode.replaceChild(label, place);
    };

    SWFUpload.prototype.select = function (chosen) {
        var queued = 0;
        for (var i = 0; i < chosen.length; i++) {
            var file = {
                id: "SWFUpload_file_" + this.nextIndex,
                index: this.nextIndex,
                name: chosen[i].name,
                size: chosen[i].size,
                type: chosen[i].type,
                filestatus: SWFUpload.FILE_STATUS.QUEUED,
                blob: chosen[i]
            };
            this.nextIndex++;
            this.files[file.id] = file;
            if (file.size === 0) {
                file.filestatus = SWFUpload.FILE_STATUS.ERROR;
                this.stats.queue_errors++;
                this.call("file_queue_error_handler", [file, SWFUpload.QUEUE_ERROR.ZERO_BYTE_FILE, "File is empty"]);
                continue;
            }
            this.queue.push(file);
            this.stats.files_queued++;
            queued++;
            this.call("file_queued_handler", [file]);
        }
        this.call("file_dialog_complete_handler", [chosen.length, queued, this.stats.files_queued]);
    };

    SWFUpload.prototype.getStats = function () {
        return this.stats;
    };

    SWFUpload.prototype.getFile = function (id) {
        return this.files[id] || null;
    };

    SWFUpload.prototype.startUpload = function () {
        if (this.current || this.queue.length === 0) {
            return;
        }
        var file = this.queue.shift();
        this.stats.files_queued--;
        if (this.call("upload_start_handler", [file]) === false) {
            file.filestatus = SWFUpload.FILE_STATUS.CANCELLED;
            this.stats.upload_cancelled++;
            this.finish(file);
            return;
        }
        this.current = file;
        this.stats.in_progress = 1;
        file.filestatus = SWFUpload.FILE_STATUS.IN_PROGRESS;

        var self = this;
        var request = new XMLHttpRequest();
        this.request = request;
        request.open("POST", this.settings.upload_url, true);
        request.upload.onprogress = function (event) {
            self.call("upload_progress_handler", [file, event.loaded, event.lengthComputable ? event.total : file.size]);
        };
        request.onload = function () {
            if (request.status >= 200 && request.status < 300) {
                file.filestatus = SWFUpload.FILE_STATUS.COMPLETE;
                // The name the server stored the file under, when it had to change it.
                var stored = request.getResponseHeader("X-Stored-Name");
                if (stored) {
                    try {
                        file.storedName = decodeURIComponent(stored);
                    } catch (ignored) {
                        file.storedName = "";
                    }
                }
                self.stats.successful_uploads++;
                self.call("upload_success_handler", [file, request.responseText, true]);
            } else {
                file.filestatus = SWFUpload.FILE_STATUS.ERROR;
                self.stats.upload_errors++;
                // A plain-text answer is the server's reason, shown as it is.
                var type = request.getResponseHeader("Content-Type") || "";
                var reason = type.indexOf("text/plain") === 0 ? request.responseText : "";
                self.call("upload_error_handler", [file, SWFUpload.UPLOAD_ERROR.HTTP_ERROR, String(request.status), reason]);
            }
            self.finish(file);
        };
        request.onerror = function () {
            file.filestatus = SWFUpload.FILE_STATUS.ERROR;
            self.stats.upload_errors++;
            self.call("upload_error_handler", [file, SWFUpload.UPLOAD_ERROR.IO_ERROR, "Network error"]);
            self.finish(file);
        };
        request.onabort = function () {
            file.filestatus = SWFUpload.FILE_STATUS.CANCELLED;
            self.stats.upload_cancelled++;
            self.call("upload_error_handler", [file, SWFUpload.UPLOAD_ERROR.FILE_CANCELLED, "Cancelled"]);
            self.finish(file);
        };
        var body = new FormData();
        body.append("Filedata", file.blob, file.name);
        request.send(body);
    };

    SWFUpload.prototype.finish = function (file) {
        if (this.current === file) {
            this.current = null;
            this.request = null;
            this.stats.in_progress = 0;
        }
        this.call("upload_complete_handler", [file]);
    };

    // Without an id the running upload is cancelled; a queued file leaves the queue.
    SWFUpload.prototype.cancelUpload = function (id) {
        if (this.current && (!id || this.current.id === id)) {
            this.request.abort();
            return;
        }
        for (var i = 0; i < this.queue.length; i++) {
            if (this.queue[i].id === id) {
                var file = this.queue.splice(i, 1)[0];
                this.stats.files_queued--;
                file.filestatus = SWFUpload.FILE_STATUS.CANCELLED;
                this.stats.upload_cancelled++;
                this.call("upload_error_handler", [file, SWFUpload.UPLOAD_ERROR.FILE_CANCELLED, "Cancelled"]);
                this.call("upload_complete_handler", [file]);
                return;
            }
        }
    };

    return SWFUpload;
}());
