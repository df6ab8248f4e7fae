/*
 * Queue behaviour of the upload client: once a file is done the next one
 * starts, queue_complete_handler is told when the queue has run empty, and
 * cancelQueue() drops every queued file and stops the running one.
 */
(function () {
    "use strict";
    if (typeof SWFUpload !== "function") {
        return;
    }
    var finish = SWFUpload.prototype.finish;
    SWFUpload.prototype.finish = function (file) {
        finish.call(this, file);
        if (this.cancelling) {
            return;
        }
        if (this.queue.length > 0) {
            this.startUpload();
        } else if (!this.current) {
            this.call("queue_complete_handler", [this.stats.successful_uploads]);
        }
    };

    SWFUpload.prototype.cancelQueue = function () {
        this.cancelling = true;
        while (this.queue.length > 0) {
            this.cancelUpload(this.queue[0].id);
        }
        this.cancelling = false;
        if (this.current) {
            this.cancelUpload();
        } else {
            this.call("queue_complete_handler", [this.stats.successful_uploads]);
        }
    };
}());
