/* Small helpers the gallery scripts share: $id, element creation and
   event binding. */
var Gallery = window.Gallery || {};
Gallery.$id = function (id) { return document.getElementById(id); };
Gallery.make = function (tag, attributes, parent) {
    var element = document.createElement(tag);
    for (var name in attributes)
        element.setAttribute(name, attributes[name]);
    if (parent)
        parent.appendChild(element);
    return element;
};
Gallery.on = function (element, type, handler) { element.addEventListener(type, handler); };
Gallery.ready = function (handler) {
    if (document.readyState === 'loading')
        document.addEventListener('DOMContentLoaded', handler);
    else
        handler();
};
window.Gallery = Gallery;
