/* Fades for the gallery viewer. The query of the address (load=...) names
   the parts a page wants; both parts are always here. */
var Gallery = window.Gallery || {};
Gallery.fade = function (element, show, done) {
    element.style.transition = 'opacity 0.25s';
    if (show)
        element.style.display = '';
    // The display change must be laid out before the opacity moves.
    window.getComputedStyle(element).opacity;
    element.style.opacity = show ? '1' : '0';
    setTimeout(function () {
        if (!show)
            element.style.display = 'none';
        if (done)
            done();
    }, 260);
};
window.Gallery = Gallery;
