/* The gallery viewer: a link with rel="lightbox[set]" opens its picture in
   an overlay with the other pictures of the same set; arrows and the keys
   Left, Right and Escape move and close. Lightbox.start(link) opens at a
   link, Lightbox.startSlideShow() steps through the set every few seconds.
   While it is open the keyboard focus stays on its controls; closing gives
   the focus back to where it was. A picture is shown as large as the window
   allows: the share's view size when that fills the window, else a larger
   view or the picture itself. */
var Lightbox = (function () {
    var SLIDE_MS = 4000;
    var overlay, picture, caption, counter;
    var controls = [];
    var returnFocus = null;
    var items = [];
    var current = 0;
    var timer = null;
    var playPause = null;

    // The pause/play control says what pressing it does.
    function showPlaying(playing) {
        if (!playPause)
            return;
        playPause.textContent = playing ? '\u275a\u275a' : '\u25b6';
        playPause.setAttribute('aria-label', playing ? 'Pause slideshow' : 'Play slideshow');
        playPause.setAttribute('title', playing ? 'Pause slideshow' : 'Play slideshow');
    }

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
        var box = Gallery.make('div', { id: 'lightbox_box', role: 'dialog', 'aria-modal': 'true',
                                        'aria-labelledby': 'lightbox_caption' }, overlay);
        picture = Gallery.make('img', { id: 'lightbox_image', alt: '' }, box);
        var bar = Gallery.make('div', { id: 'lightbox_bar' }, box);
        var previous = Gallery.make('a', { href: '#', id: 'lightbox_prev', 'aria-label': 'Previous', title: 'Previous' }, bar);
        previous.textContent = '\u2039';
        caption = Gallery.make('span', { id: 'lightbox_caption' }, bar);
        counter = Gallery.make('span', { id: 'lightbox_counter' }, bar);
        var next = Gallery.make('a', { href: '#', id: 'lightbox_next', 'aria-label': 'Next', title: 'Next' }, bar);
        next.textContent = '\u203a';
        playPause = Gallery.make('button', { type: 'button', id: 'lightbox_play' }, bar);
        var close = Gallery.make('a', { href: '#', id: 'lightbox_close', 'aria-label': 'Close', title: 'Close' }, bar);
        close.textContent = '\u00d7';
        controls = [previous, next, playPause, close];
        showPlaying(false);
        Gallery.on(playPause, 'click', function (e) {
            e.preventDefault();
            e.stopPropagation();
            if (timer)
                stopShow();
            else
                startSlideShow();
        });
        Gallery.on(previous, 'click', function (e) { e.preventDefault(); e.stopPropagation(); stopShow(); show(current - 1); });
        Gallery.on(next, 'click', function (e) { e.preventDefault(); e.stopPropagation(); stopShow(); show(current + 1); });
        Gallery.on(close, 'click', function (e) { e.preventDefault(); end(); });
        Gallery.on(overlay, 'click', function (e) { if (e.target === overlay) end(); });
        Gallery.on(document, 'keydown', function (e) {
            if (overlay.style.display === 'none')
                return;
            if (e.key === 'Tab') { keepFocus(e); return; }
            if (e.key === 'Escape') end();
            else if (e.key === 'ArrowLeft') { stopShow(); show(current - 1); }
            else if (e.key === 'ArrowRight') { stopShow(); show(current + 1); }
        });
    }

    // Tab and Shift+Tab go round the viewer's controls.
    function keepFocus(e) {
        var at = controls.indexOf(document.activeElement);
        var step = e.shiftKey ? -1 : 1;
        var to = at < 0 ? (e.shiftKey ? controls.length - 1 : 0) : (at + step + controls.length) % controls.length;
        e.preventDefault();
        controls[to].focus();
    }

    // The view size code 0 is 800 x 600 and code 1 1024 x 768 pixels: a view
    // fills the viewer's room (92% of the window's width, 80% of its height,
    // less the frame) when it reaches the room's width or height in screen
    // pixels. The picture itself is only for a window larger than the
    // largest view in CSS pixels (for the types a browser shows): a dense
    // phone screen gets a view, never the original.
    function sourceOf(link) {
        var address = link.getAttribute('href');
        var query = address.indexOf('?');
        var path = query < 0 ? address : address.substring(0, query);
        var ratio = window.devicePixelRatio || 1;
        var cssWidth = window.innerWidth * 0.92 - 12;
        var cssHeight = window.innerHeight * 0.8 - 12;
        var width = cssWidth * ratio;
        var height = cssHeight * ratio;
        if (800 >= width || 600 >= height)
            return address;
        if (1024 >= cssWidth || 768 >= cssHeight)
            return path + '?viewsize=1';
        return /\.(jpe?g|png)$/i.test(path) ? path : path + '?viewsize=1';
    }

    function show(index) {
        if (!items.length)
            return;
        current = (index + items.length) % items.length;
        var link = items[current];
        picture.src = sourceOf(link);
        caption.textContent = link.getAttribute('title') || '';
        picture.alt = caption.textContent;
        counter.textContent = ' ' + (current + 1) + ' / ' + items.length + ' ';
    }

    function stopShow() {
        if (timer) {
            clearInterval(timer);
            timer = null;
        }
        showPlaying(false);
    }

    function end() {
        stopShow();
        Gallery.fade(overlay, false);
        if (returnFocus && returnFocus.focus)
            returnFocus.focus();
        returnFocus = null;
    }

    function start(link) {
        if (!link)
            return;
        build();
        if (overlay.style.display === 'none')
            returnFocus = document.activeElement;
        items = setOf(link);
        var index = items.indexOf(link);
        show(index < 0 ? 0 : index);
        overlay.style.opacity = '0';
        Gallery.fade(overlay, true);
        controls[2].focus();
    }

    function startSlideShow() {
        if (!overlay || overlay.style.display === 'none' || !items.length)
            return;
        stopShow();
        timer = setInterval(function () { show(current + 1); }, SLIDE_MS);
        showPlaying(true);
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
