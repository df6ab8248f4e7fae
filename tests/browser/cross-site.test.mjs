// A page of another site, opened in the owner's browser while the browser
// holds the owner's credentials, tries owner operations with an image, a
// form and fetch: nothing changes. Runs against MAVRIN_URL when set (the
// suite's runner started the server), else starts MAVRIN_APP's mavrinrun on
// free ports; skipped when MAVRIN_APP is not set.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';

const APP = process.env.MAVRIN_APP;
const CHROMIUM = process.env.MAVRIN_CHROMIUM || '/usr/bin/chromium';
const skip = APP ? false : 'MAVRIN_APP names no installed app root';

let base = (process.env.MAVRIN_URL || '').replace(/\/$/, '');
let server = null;
let attacker = null;
let attackerBase = '';
let browser = null;

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

async function eventually(fn, what, timeout = 30000) {
    const deadline = Date.now() + timeout;
    for (;;) {
        try {
            if (await fn())
                return;
        } catch {
            // Not yet.
        }
        if (Date.now() > deadline)
            throw new Error('timed out waiting for ' + what);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

function ownerPassword() {
    return fs.readFileSync(path.join(APP, 'initial-owner-password'), 'utf8').trim();
}

function ownerAuthorization() {
    return 'Basic ' + Buffer.from('owner:' + ownerPassword()).toString('base64');
}

// The owner's own call, as a script makes it (no Origin, no Referer).
async function ownerCall(address, form) {
    const options = { method: form ? 'POST' : 'GET', headers: { Authorization: ownerAuthorization() } };
    if (form) {
        options.body = new URLSearchParams(form).toString();
        options.headers['Content-Type'] = 'application/x-www-form-urlencoded';
    }
    const response = await fetch(base + address, options);
    const text = await response.text();
    assert.ok(response.ok, `${address} answered ${response.status}: ${text}`);
    return text;
}

function values(xml, tag) {
    return [...xml.matchAll(new RegExp('<' + tag + '>([^<]*)</' + tag + '>', 'g'))].map((match) => match[1]);
}

async function shareList() {
    const xml = await ownerCall('/app/quorvalepro/getshares');
    return values(xml, 'shareid').map((id, index) => id + ':' + values(xml, 'sharename')[index]).sort();
}

async function guestList() {
    return values(await ownerCall('/core/guestusers'), 'username').sort();
}

async function startServer() {
    const httpPort = await freePort();
    const udpPort = await freePort();
    fs.mkdirSync(path.join(APP, 'storage'), { recursive: true });
    server = spawn(path.join(APP, 'bin', 'mavrinrun'), [APP, String(httpPort), String(udpPort)], {
        cwd: APP,
        stdio: 'ignore',
        env: { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0' },
    });
    base = 'http://127.0.0.1:' + httpPort;
    await eventually(async () => fs.existsSync(path.join(APP, 'initial-owner-password')) &&
        (await fetch(base + '/app/quorvalepro/quorvalepro.css')).ok, 'the server to start');
}

// The other site: one page that fires every kind of request a page can send
// without the user's help, then says so in its title.
function attackerPage(shareId, folder) {
    const target = base + '/app/quorvalepro';
    return `<!doctype html><html><head><title>loading</title></head><body>
<iframe name="sink" style="display:none"></iframe>
<img id="img" src="${target}/deleteshare?shareid=${shareId}">
<form id="form" method="POST" action="${target}/addshare" target="sink">
  <input name="sharename" value="ByForm"><input name="sharelocation" value="${folder}">
  <input name="viewmode" value="list"><input name="thumbsize" value="1">
</form>
<form id="guest" method="POST" action="${base}/core/guestusers/add" target="sink">
  <input name="name" value="byform"><input name="password" value="byform-password">
</form>
<script>
(async () => {
  const settle = (promise) => promise.then(() => 'answered', () => 'failed');
  document.getElementById('form').submit();
  document.getElementById('guest').submit();
  const body = new URLSearchParams({ sharename: 'ByFetch', sharelocation: ${JSON.stringify(folder)},
                                     viewmode: 'list', thumbsize: '1' });
  const results = await Promise.all([
    settle(fetch('${target}/deleteshare?shareid=${shareId}', { credentials: 'include', mode: 'no-cors' })),
    settle(fetch('${target}/addshare', { method: 'POST', body, credentials: 'include', mode: 'no-cors' })),
    settle(fetch('${base}/core/guestusers/add', { method: 'POST', credentials: 'include', mode: 'no-cors',
                                                  body: new URLSearchParams({ name: 'byfetch', password: 'x-password' }) })),
  ]);
  document.title = 'done ' + results.join(',');
})();
</script></body></html>`;
}

before(async () => {
    if (skip)
        return;
    if (!base)
        await startServer();
    const { chromium } = await import('playwright-core');
    browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
});

after(async () => {
    if (browser)
        await browser.close();
    if (attacker)
        await new Promise((resolve) => attacker.close(resolve));
    if (server) {
        const ended = new Promise((resolve) => server.once('exit', resolve));
        server.kill('SIGTERM');
        await ended;
    }
});

test('a page of another site changes no share and no guest with the owner\'s credentials', { skip }, async () => {
    const folder = path.join(APP, 'storage', 'crosssite-' + process.pid);
    fs.mkdirSync(folder, { recursive: true });
    const made = await ownerCall('/app/quorvalepro/addshare',
        { sharename: 'Victim' + process.pid, sharelocation: folder, viewmode: 'list', thumbsize: '1' });
    const shareId = values(made, 'shareid')[0];
    assert.ok(shareId, 'addshare made no share: ' + made);
    const sharesBefore = await shareList();
    const guestsBefore = await guestList();
    assert.ok(sharesBefore.includes(shareId + ':Victim' + process.pid));

    const page = attackerPage(shareId, folder);
    attacker = http.createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(page);
    });
    await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));
    attackerBase = 'http://127.0.0.1:' + attacker.address().port;

    // The browser holds the owner's credentials and sends them with every
    // request, as it does once the owner has logged in.
    const context = await browser.newContext({ extraHTTPHeaders: { Authorization: ownerAuthorization() } });
    try {
        const sent = [];
        const done = new Set();
        context.on('request', (request) => {
            if (request.url().startsWith(base))
                sent.push(request.method() + ' ' + request.url().slice(base.length));
        });
        const finish = (request) => {
            if (request.url().startsWith(base))
                done.add(request.method() + ' ' + request.url().slice(base.length));
        };
        context.on('requestfinished', finish);
        context.on('requestfailed', finish);

        // The credentials do reach the server: a page of its own origin lists the shares.
        const own = await context.newPage();
        const listing = await own.goto(base + '/app/quorvalepro/getshares');
        assert.equal(listing.status(), 200);
        assert.match(await own.content(), new RegExp('Victim' + process.pid));
        await own.close();

        const tab = await context.newPage();
        await tab.goto(attackerBase + '/');
        await eventually(async () => (await tab.title()).startsWith('done'), 'the other site\'s requests');
        const expected = [
            'GET /app/quorvalepro/deleteshare?shareid=' + shareId,
            'POST /app/quorvalepro/addshare',
            'POST /core/guestusers/add',
        ];
        await eventually(() => expected.every((request) => done.has(request)), 'every request to end');
        for (const request of expected)
            assert.ok(sent.includes(request), request + ' was never sent: ' + JSON.stringify(sent));
    } finally {
        await context.close();
    }

    assert.deepEqual(await shareList(), sharesBefore);
    assert.deepEqual(await guestList(), guestsBefore);
});
