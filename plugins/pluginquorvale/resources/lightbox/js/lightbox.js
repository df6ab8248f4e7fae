/* The gallery viewer: a link with rel="lightbox[set]" opens its picture in
   an overlay with the other pictures of the same set; arrows and the keys
   Left, Right and Escape move and close. Lightbox.start(link) opens at a
   link, Lightbox.startSlideShow() steps through the set every few seconds. */
var Lightbox = (function () {
    var SLIDE_MS = 4000;
    var overlay, picture, caption, counter;
    var items = [];
    var current = 0;
    var timer = null;

    function setOf(link) {
        var rel = link.getAttribute('rel') || '';
        var found = [];
        var links = document.getElementsByTagName('a');
        for (var i = 0; i < links.length; i++)
            if (links[i].getAttribute('rel') === rel)
                found.push(links[i]);
        return found;
    }

    function build() {
        if (overlay)
            return;
        overlay = Gallery.make('div', { id: 'lightbox_overlay' }, document.body);
        overlay.style.display = 'none';
        var box = Gallery.make('div', { id: 'lightbox_box' }, overlay);
        picture = Gallery.make('img', { id: 'lightbox_image', alt: '' }, box);
        var bar = Gallery.make('div', { id: 'lightbox_bar' }, box);
        var previous = Gallery.make('a', { href: '#', id: 'lightbox_prev' }, bar);
        previous.textContent = '\u2039';
        caption = Gallery.make('span', { id: 'lightbox_caption' }, bar);
        counter = Gallery.make('span', { id: 'lightbox_counter' }, bar);
        var next = Gallery.make('a', { href: '#', id: 'lightbox_next' }, bar);
        next.textContent = '\u203a';
        var close = Gallery.make('a', { href: '#', id: 'lightbox_close' }, bar);
        close.textContent = '\u00d7';
        Gallery.on(previous, 'click', function (e) { e.preventDefault(); e.stopPropagation(); stopShow(); show(current - 1); });
        Gallery.on(next, 'click', function (e) { e.preventDefault(); e.stopPropagation(); stopShow(); show(current + 1); });
        Gallery.on(close, 'click', function (e) { e.preventDefault(); end(); });
        Gallery.on(overlay, 'click', function (e) { if (e.target === overlay) end(); });
        Gallery.on(document, 'keydown', function (e) {
            if (overlay.style.display === 'none')
                return;
            if (e.key === 'Escape') end();
            else if (e.key === 'ArrowLeft') { stopShow(); show(current - 1); }
            else if (e.key === 'ArrowRight') { stopShow(); show(current + 1); }
        });
    }

    function show(index) {
        if (!items.length)
            return;
        current = (index + items.length) % items.length;
        var link = items[current];
        picture.src = link.getAttribute('href');
        caption.textContent = link.getAttribute('title') || '';
        counter.textContent = ' ' + (current + 1) + ' / ' + items.length + ' ';
    }

    function stopShow() {
        if (timer) {
            clearInterval(timer);
            timer = null;
        }
    }

    function end() {
        stopShow();
        Gallery.fade(overlay, false);
    }

    function start(link) {
        if (!link)
            return;
        build();
        items = setOf(link);
        var index = items.indexOf(link);
        show(index < 0 ? 0 : index);
        overlay.style.opacity = '0';
        Gallery.fade(overlay, true);
    }

    function startSlideShow() {
        if (!overlay || overlay.style.display === 'none' || !items.length)
            return;
        stopShow();
        timer = setInterval(function () { show(current + 1); }, SLIDE_MS);
    }

    Gallery.ready(function () {
        var links = document.getElementsByTagName('a');
        for (var i = 0; i < links.length; i++) {
            if ((links[i].getAttribute('rel') || '').indexOf('lightbox') !== 0)
                continue;
            Gallery.on(links[i], 'click', function (e) {
                e.preventDefault();
                stopShow();
                start(this);
            });
        }
    });

    return { start: start, startSlideShow: startSlideShow, end: end };
})();
