/* A small DOM helper with the jQuery calls the share pages use:
   $(fn), $(document).ready(fn), $("#id"), $("#id tag"), $("<html>"),
   $(element), and on a set text, empty, append, addClass, removeClass,
   parent, click, blur, data. */
(function (window, document) {
    function Set(elements) {
        this.elements = elements;
        this.length = elements.length;
    }

    function select(selector) {
        var parts = selector.split(/\s+/);
        var found = [document];
        for (var i = 0; i < parts.length; i++) {
            var next = [];
            for (var j = 0; j < found.length; j++) {
                var part = parts[i];
                if (part.charAt(0) === '#') {
                    var byId = document.getElementById(part.substring(1));
                    if (byId && (found[j] === document || found[j].contains(byId)))
                        next.push(byId);
                } else {
                    var tags = found[j].getElementsByTagName(part);
                    for (var k = 0; k < tags.length; k++)
                        next.push(tags[k]);
                }
            }
            found = next;
        }
        return found;
    }

    // Handlers run once the document is parsed, with $ as their argument.
    function whenReady(fn) {
        if (document.readyState === 'loading')
            document.addEventListener('DOMContentLoaded', function () { fn.call(document, $); });
        else
            fn.call(document, $);
    }

    function $(what) {
        if (typeof what === 'function') {
            whenReady(what);
            return new Set([document]);
        }
        if (typeof what === 'string') {
            if (what.charAt(0) === '<') {
                var holder = document.createElement('div');
                holder.innerHTML = what;
                return new Set(holder.firstChild ? [holder.firstChild] : []);
            }
            return new Set(select(what));
        }
        if (what instanceof Set)
            return what;
        return new Set(what ? [what] : []);
    }

    var store = [];
    function dataOf(element) {
        for (var i = 0; i < store.length; i++)
            if (store[i].element === element)
                return store[i].values;
        var entry = { element: element, values: {} };
        store.push(entry);
        return entry.values;
    }

    Set.prototype.ready = function (fn) {
        whenReady(fn);
        return this;
    };
    Set.prototype.each = function (fn) {
        for (var i = 0; i < this.elements.length; i++)
            fn.call(this.elements[i], i, this.elements[i]);
        return this;
    };
    Set.prototype.text = function (value) {
        if (value === undefined)
            return this.elements.length ? this.elements[0].textContent : '';
        return this.each(function () { this.textContent = String(value); });
    };
    Set.prototype.empty = function () {
        return this.each(function () { while (this.firstChild) this.removeChild(this.firstChild); });
    };
    Set.prototype.append = function (child) {
        var children = $(child).elements;
        return this.each(function () {
            for (var i = 0; i < children.length; i++)
                this.appendChild(children[i]);
        });
    };
    Set.prototype.addClass = function (name) {
        return this.each(function () { this.classList.add(name); });
    };
    Set.prototype.removeClass = function (name) {
        return this.each(function () { this.classList.remove(name); });
    };
    Set.prototype.parent = function () {
        var parents = [];
        this.each(function () { if (this.parentNode) parents.push(this.parentNode); });
        return new Set(parents);
    };
    Set.prototype.click = function (handler) {
        return this.each(function () {
            var element = this;
            element.addEventListener('click', function (event) {
                if (handler.call(element, event) === false)
                    event.preventDefault();
            });
        });
    };
    Set.prototype.blur = function () {
        return this.each(function () { if (this.blur) this.blur(); });
    };
    Set.prototype.data = function (key, value) {
        if (value === undefined)
            return this.elements.length ? dataOf(this.elements[0])[key] : undefined;
        return this.each(function () { dataOf(this)[key] = value; });
    };

    $.fn = Set.prototype;
    window.jQuery = window.$ = $;
})(window, document);
