// What the browser tests share: the running server (MAVRIN_APP, MAVRIN_URL,
// set by run.sh), the owner's operations that make shares and guests, files
// made on disk, and a Chromium page that records every page error, console
// error and failed request.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const APP = process.env.MAVRIN_APP;
export const URL_BASE = (process.env.MAVRIN_URL || '').replace(/\/$/, '');
if (!APP || !URL_BASE)
    throw new Error('MAVRIN_APP and MAVRIN_URL must name the installed app root and the running server');

export const CHROMIUM = process.env.MAVRIN_CHROMIUM || '/usr/bin/chromium';
export const SHARE_PREFIX = '/app/quorvalepro/share/';

export function ownerPassword() {
    return fs.readFileSync(path.join(APP, 'initial-owner-password'), 'utf8').trim();
}

function basic(name, password) {
    return 'Basic ' + Buffer.from(name + ':' + password).toString('base64');
}

export function ownerAuthorization() {
    return basic('owner', ownerPassword());
}

// One call of the owner: GET with a query, or POST with a form body.
export async function ownerCall(address, { form, query, method } = {}) {
    let target = URL_BASE + address;
    if (query)
        target += '?' + new URLSearchParams(query).toString();
    const options = { method: method || (form ? 'POST' : 'GET'), headers: { Authorization: ownerAuthorization() } };
    if (form) {
        options.body = new URLSearchParams(form).toString();
        options.headers['Content-Type'] = 'application/x-www-form-urlencoded';
    }
    const response = await fetch(target, options);
    const text = await response.text();
    assert.ok(response.ok, `${address} answered ${response.status}: ${text}`);
    return text;
}

// A folder of the app's storage with a name of its own; files maps relative
// paths to contents (Buffer or string).
export function makeFolder(name, files = {}) {
    const folder = path.join(APP, 'storage', name);
    fs.mkdirSync(folder, { recursive: true });
    for (const [relative, content] of Object.entries(files)) {
        const file = path.join(folder, relative);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, content);
    }
    return folder;
}

export function uniqueName(stem) {
    return stem + '-' + randomBytes(4).toString('hex');
}

function xmlValue(xml, tag) {
    const match = new RegExp('<' + tag + '>([^<]*)</' + tag + '>').exec(xml);
    if (!match)
        return undefined;
    return match[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
        .replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}
export { xmlValue };

// A public share of folder, named after it.
export async function quickShare(folder) {
    const xml = await ownerCall('/app/quorvalepro/quickshare', { form: { sharelocation: folder } });
    const id = xmlValue(xml, 'shareid');
    assert.ok(id, 'quickshare made no share: ' + xml);
    return { id, name: xmlValue(xml, 'sharename'), xml };
}

// A private share (only its guests get in).
export async function addShare(name, folder, extra = {}) {
    const xml = await ownerCall('/app/quorvalepro/addshare',
        { form: { sharename: name, sharelocation: folder, viewmode: 'list', thumbsize: '1', ...extra } });
    const id = xmlValue(xml, 'shareid');
    assert.ok(id, 'addshare made no share: ' + xml);
    return { id, name, xml };
}

export async function addGuest(name, password) {
    const xml = await ownerCall('/core/guestusers/add', { form: { name, password } });
    const id = xmlValue(xml, 'message');
    assert.match(id || '', /^\d+$/, 'no guest id in ' + xml);
    return id;
}

export async function grant(share, guestId, { write = false } = {}) {
    await ownerCall('/app/quorvalepro/addusertoshare', { query: { shareid: share.id, userid: guestId } });
    if (write)
        await ownerCall('/app/quorvalepro/setuseraccessforshare',
            { query: { shareid: share.id, userid: guestId, write: '1' } });
}

// The address of a share folder: every path segment encoded.
export function shareAddress(shareName, ...segments) {
    const parts = [shareName, ...segments].map(encodeURIComponent);
    return URL_BASE + SHARE_PREFIX + parts.join('/') + '/';
}

export function sha256(bytes) {
    return createHash('sha256').update(bytes).digest('hex');
}

export function tempFolder() {
    return fs.mkdtempSync(path.join(os.tmpdir(), 'mavrin-browser-'));
}

// A short sound (sine wave) as mp3, made by ffmpeg.
export function makeMp3(file, seconds = 6) {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
        `sine=frequency=440:duration=${seconds}`, '-codec:a', 'libmp3lame', '-b:a', '64k', file]);
    return fs.readFileSync(file);
}

// A plain picture of one colour, made by ffmpeg.
export function makePicture(file, colour, width = 640, height = 480) {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
        `color=c=${colour}:s=${width}x${height}`, '-frames:v', '1', file]);
    return fs.readFileSync(file);
}

export async function launchBrowser() {
    return chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
    });
}

// A page in a context of its own that records what went wrong on it. Answers
// with one of allowStatus (e.g. an expected 401) do not count as failures.
export async function watchedPage(browser, { viewport = { width: 1280, height: 900 }, httpCredentials,
    allowStatus = [], acceptDownloads = true, isMobile = false, deviceScaleFactor = 1 } = {}) {
    const context = await browser.newContext({ viewport, httpCredentials, acceptDownloads, isMobile,
        hasTouch: isMobile, deviceScaleFactor });
    const problems = [];
    // Pop-ups (the zip window) are watched like the page itself.
    context.on('page', (opened) => watch(opened, problems, allowStatus));
    const page = await context.newPage();
    return {
        page, context, problems,
        // Fails with everything recorded so far.
        assertClean() {
            assert.deepEqual(problems, [], 'problems on the page');
        },
        async close() { await context.close(); },
    };
}

// Runs fn on a watched page; fails with what went wrong on the page, also
// when fn itself fails (a page error often is the cause).
export async function withPage(browser, options, fn) {
    const watched = await watchedPage(browser, options);
    try {
        await fn(watched.page, watched);
    } catch (error) {
        if (watched.problems.length)
            error.message += '\nrecorded on the page:\n  ' + watched.problems.join('\n  ');
        throw error;
    } finally {
        await watched.close();
    }
    watched.assertClean();
}

function watch(page, problems, allowStatus) {
    page.setDefaultTimeout(15000);
    page.on('pageerror', (error) => problems.push('page error: ' + error.message));
    page.on('console', (message) => {
        // The browser logs every answer it takes for an error, expected or not.
        const status = /^Failed to load resource: the server responded with a status of (\d+)/.exec(message.text());
        if (status && allowStatus.includes(Number(status[1])))
            return;
        if (message.type() === 'error')
            problems.push('console error: ' + message.text() + ' at ' + JSON.stringify(message.location()));
    });
    page.on('requestfailed', (request) => {
        const failure = request.failure();
        // A download ends its page request on purpose.
        if (failure && failure.errorText === 'net::ERR_ABORTED' && request.isNavigationRequest())
            return;
        problems.push('failed request: ' + request.url() + ' ' + (failure ? failure.errorText : ''));
    });
    page.on('response', (response) => {
        const status = response.status();
        if (status >= 400 && !allowStatus.includes(status))
            problems.push('answer ' + status + ': ' + response.url());
    });
}

// Polls fn until it returns true (or an object) or the deadline passes.
// The desktop and phone screens the pages are tried on.
export const SCREENS = [
    { label: 'desktop', viewport: { width: 1280, height: 800 } },
    { label: 'phone', viewport: { width: 390, height: 844 }, isMobile: true, deviceScaleFactor: 3 },
];

export async function eventually(fn, { timeout = 15000, interval = 100, message = 'condition' } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
        // A page that is loading anew may throw; that counts as not yet.
        try {
            last = await fn();
        } catch (error) {
            last = String(error.message || error);
        }
        if (last === true || (last && typeof last !== 'string'))
            return last;
        if (Date.now() > deadline)
            throw new Error('timed out waiting for ' + message + ' (last: ' + JSON.stringify(last) + ')');
        await new Promise((resolve) => setTimeout(resolve, interval));
    }
}

// Where screenshots go when MAVRIN_SCREENSHOTS names a folder.
export async function screenshot(page, name) {
    const folder = process.env.MAVRIN_SCREENSHOTS;
    if (!folder)
        return;
    fs.mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: path.join(folder, name + '.png'), fullPage: true });
}

// Clicks a link and waits until the page it leads to has loaded.
export async function follow(page, selector) {
    const before = page.url();
    await page.click(selector);
    await page.waitForURL((address) => address.href !== before);
    await page.waitForLoadState('load');
}

// A second web site on another port of this machine, for pages that must
// reach the server from elsewhere: answers every request with html.
export async function otherSite(html) {
    const { createServer } = await import('node:http');
    const server = createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(html);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}
