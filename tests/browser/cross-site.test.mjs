// A page of another site, opened in the owner's browser while the browser
// holds the owner's credentials, tries owner operations with an image, a
// form and fetch: nothing changes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
    URL_BASE as base, addShare, eventually, launchBrowser, makeFolder, otherSite, ownerAuthorization, ownerCall,
} from './support.mjs';

let attacker = null;
let browser = null;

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
    browser = await launchBrowser();
});

after(async () => {
    if (browser)
        await browser.close();
    if (attacker)
        await attacker.close();
});

test('a page of another site changes no share and no guest with the owner\'s credentials', async () => {
    const folder = makeFolder('crosssite-' + process.pid);
    const shareId = (await addShare('Victim' + process.pid, folder)).id;
    const sharesBefore = await shareList();
    const guestsBefore = await guestList();
    assert.ok(sharesBefore.includes(shareId + ':Victim' + process.pid));

    attacker = await otherSite(attackerPage(shareId, folder));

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
        await tab.goto(attacker.url);
        await eventually(async () => (await tab.title()).startsWith('done'),
            { timeout: 30000, message: 'the other site\'s requests' });
        const expected = [
            'GET /app/quorvalepro/deleteshare?shareid=' + shareId,
            'POST /app/quorvalepro/addshare',
            'POST /core/guestusers/add',
        ];
        await eventually(() => expected.every((request) => done.has(request)),
            { timeout: 30000, message: 'every request to end' });
        for (const request of expected)
            assert.ok(sent.includes(request), request + ' was never sent: ' + JSON.stringify(sent));
    } finally {
        await context.close();
    }

    assert.deepEqual(await shareList(), sharesBefore);
    assert.deepEqual(await guestList(), guestsBefore);
});
