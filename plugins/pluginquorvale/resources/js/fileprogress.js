/*
 * One line of the upload progress area per file: name, state text and a bar.
 * FileProgress(file, targetId) finds the file's line or makes it.
 */
function FileProgress(file, targetId) {
    "use strict";
    this.id = file.id;
    this.wrapper = document.getElementById(this.id);
    if (!this.wrapper) {
        this.wrapper = document.createElement("div");
        this.wrapper.className = "progressWrapper";
        this.wrapper.id = this.id;

        this.container = document.createElement("div");
        this.container.className = "progressContainer";

        this.cancel = document.createElement("a");
        this.cancel.className = "progressCancel";
        this.cancel.href = "#";
        this.cancel.style.visibility = "hidden";
        this.cancel.appendChild(document.createTextNode("Cancel"));

        this.name = document.createElement("div");
        this.name.className = "progressName";
        this.name.appendChild(document.createTextNode(file.name));

        this.bar = document.createElement("div");
        this.bar.className = "progressBarInProgress";

        this.status = document.createElement("div");
        this.status.className = "progressBarStatus";
        this.status.appendChild(document.createTextNode("\u00a0"));

        this.container.appendChild(this.cancel);
        this.container.appendChild(this.name);
        this.container.appendChild(this.bar);
        this.container.appendChild(this.status);
        this.wrapper.appendChild(this.container);
        var target = document.getElementById(targetId);
        if (target) {
            target.appendChild(this.wrapper);
        }
    } else {
        this.container = this.wrapper.firstChild;
        this.cancel = this.container.childNodes[0];
        this.name = this.container.childNodes[1];
        this.bar = this.container.childNodes[2];
        this.status = this.container.childNodes[3];
    }
}

FileProgress.prototype.setProgress = function (percent) {
    "use strict";
    this.container.className = "progressContainer";
    this.bar.className = "progressBarInProgress";
    this.bar.style.width = percent + "%";
};

FileProgress.prototype.setComplete = function () {
    "use strict";
    this.container.className = "progressContainer green";
    this.bar.className = "progressBarComplete";
    this.bar.style.width = "";
};

FileProgress.prototype.setError = function () {
    "use strict";
    this.container.className = "progressContainer red";
    this.bar.className = "progressBarError";
    this.bar.style.width = "";
};

FileProgress.prototype.setCancelled = function () {
    "use strict";
    this.container.className = "progressContainer";
    this.bar.className = "progressBarError";
    this.bar.style.width = "";
};

FileProgress.prototype.setStatus = function (text) {
    "use strict";
    this.status.textContent = text;
};

// With a client the link cancels this file's upload.
FileProgress.prototype.toggleCancel = function (show, client) {
    "use strict";
    this.cancel.style.visibility = show ? "visible" : "hidden";
    if (client) {
        var id = this.id;
        this.cancel.onclick = function () {
            client.cancelUpload(id);
            return false;
        };
    }
};
